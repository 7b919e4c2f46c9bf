// Faults tried end to end on the real launcher in recorder mode, each run in
// a directory of its own: files and directories it may not write, a disk
// that fills up, a read-only file system, the model file taken away or
// replaced between the program's steps, and the host's signals in every
// phase of the run. Each case checks the exit code, the output and what is
// left on disk; the runs that get as far as the handlers also check, on the
// port trace, that the timer and the interrupt mask were given back.
//
// The moments between two steps of the program are reached by tracing the
// launcher's system calls (ptrace): the step that touches the model file by
// a given name is held at its system call while the fault is arranged.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/stored_model.h"
#include "tests/support/output_being_written.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kLauncher = UNCHAINED_BINARY_DIR "/host/unchained";
constexpr int kRunTimeoutSeconds = 120;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string StoredModelBytes() {
  return std::string(reinterpret_cast<const char*>(StoredModel), kStoredModelSize);
}

// Compared as files, without printing 14 KiB of bytes on a mismatch.
::testing::AssertionResult IsWholeModel(const std::string& file) {
  if (file == StoredModelBytes()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the file (" << file.size() << " bytes) is not the stored model";
}
::testing::AssertionResult IsModelPrefix(const std::string& file) {
  if (file.size() <= kStoredModelSize && file == StoredModelBytes().substr(0, file.size())) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "the file (" << file.size() << " bytes) is no prefix of the stored model";
}

// ---- Running the launcher ---------------------------------------------------

// Where the fault is arranged: at the system call with which the program
// first touches the model file in one of its steps.
enum class Step {
  kNone,
  kCreate,  // extraction: the create of "zov.3ds"
  kLoad,    // loading: the open of the model file for reading
  kErase,   // shutdown: the erase of "zov.3ds"
};

enum class Fault {
  kNone,
  kRemoveFile,
  kReplaceWithDirectory,
  kSignal,
};

struct Launch {
  std::vector<std::string> args;
  bool asNobody = false;  // when the test runs as root
  Step step = Step::kNone;
  Fault fault = Fault::kNone;
  int signo = 0;
  // A signal once the run has recorded this many bytes of GIF (the frame
  // loop is running then), instead of at a step.
  long signalAfterGifBytes = -1;
};

struct Outcome {
  bool exited = false;
  int exitCode = -1;
  int killedBy = 0;
  bool faultArranged = false;
  bool noPtrace = false;  // this machine does not let the test trace its child
  std::string out, err;
};

constexpr int kNoPtrace = 122;

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A NUL-terminated string from the traced process's memory.
std::string PeekString(pid_t pid, uint64_t address) {
  if (address == 0) return "";
  std::string path = "/proc/" + std::to_string(pid) + "/mem";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[4096];
  ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, static_cast<off_t>(address));
  ::close(fd);
  if (n <= 0) return "";
  buffer[n] = '\0';
  return std::string(buffer);
}

#if defined(__x86_64__)
// The path a file system call names, with whether it creates or erases.
bool PathOfCall(pid_t pid, const user_regs_struct& r, std::string& path, bool& creates,
                bool& erases) {
  creates = erases = false;
  switch (r.orig_rax) {
    case SYS_open:
      path = PeekString(pid, r.rdi);
      creates = (r.rsi & O_CREAT) != 0;
      return true;
    case SYS_openat:
      path = PeekString(pid, r.rsi);
      creates = (r.rdx & O_CREAT) != 0;
      return true;
    case SYS_stat:
    case SYS_lstat:
      path = PeekString(pid, r.rdi);
      return true;
    case SYS_newfstatat:
    case SYS_statx:
      path = PeekString(pid, r.rsi);
      return true;
    case SYS_unlink:
      path = PeekString(pid, r.rdi);
      erases = true;
      return true;
    case SYS_unlinkat:
      path = PeekString(pid, r.rsi);
      erases = true;
      return true;
    default:
      return false;
  }
}
#endif

class LauncherFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kLauncher)) GTEST_SKIP() << "the launcher is not built in this configuration";
    ASSERT_TRUE(base_.ok());
    runDir_ = base_.path() + "/run";
    outDir_ = base_.path() + "/out";
    fs::create_directory(runDir_);
    fs::create_directory(outDir_);
    // Reachable for a run as nobody: the recording goes to out/.
    fs::permissions(base_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(outDir_, fs::perms::all);
    fs::permissions(runDir_, fs::perms::all);
  }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  static bool Root() { return ::geteuid() == 0; }

  // Mounts a small tmpfs on the run directory; false (with a reason) when
  // this machine does not allow it.
  bool MountSmallTmpfs(const char* size, std::string& why) {
    std::string options = std::string("size=") + size + ",mode=0777";
    if (::mount("tmpfs", runDir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return false;
    }
    mounts_.push_back(runDir_);
    return true;
  }
  bool RemountReadOnly(std::string& why) {
    if (::mount("tmpfs", runDir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      why = std::string("cannot remount read-only: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  std::string RunPath(const std::string& name) const { return runDir_ + "/" + name; }
  std::string OutPath(const std::string& name) const { return outDir_ + "/" + name; }

  // The names left in the run directory.
  std::set<std::string> LeftInRunDir() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(runDir_)) {
      if (e.path().filename() != "lost+found") names.insert(e.path().filename().string());
    }
    return names;
  }

  Outcome Start(const Launch& run) {
    Outcome o;
    std::string outFile = OutPath("stdout.txt"), errFile = OutPath("stderr.txt");
    // Nothing of an earlier run in out/: the running phase watches the GIF grow.
    std::error_code ec;
    for (const char* name : {"out.gif", "trace.txt"}) fs::remove(OutPath(name), ec);
    bool traced = run.step != Step::kNone;
#if !defined(__x86_64__)
    if (traced) {
      ADD_FAILURE() << "stepping the launcher's system calls is written for x86-64 only";
      return o;
    }
#endif
    pid_t child = ::fork();
    if (child == 0) {
      if (::chdir(runDir_.c_str()) != 0) ::_exit(120);
      int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0) ::_exit(121);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<std::string> argv;
      // Root writes any file: the permission cases run as nobody then.
      if (run.asNobody && ::geteuid() == 0)
        argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
      argv.push_back(kLauncher);
      argv.insert(argv.end(), run.args.begin(), run.args.end());
      // The run directory is the program's DOS drive.
      argv.insert(argv.end(), {"--dos-dir", "."});
      std::vector<char*> cargv;
      for (std::string& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      if (traced) {
        // LeakSanitizer stops the process with ptrace of its own at the end,
        // which a traced process cannot: leaks are checked on untraced runs.
        std::string asan = ::getenv("ASAN_OPTIONS") != nullptr ? ::getenv("ASAN_OPTIONS") : "";
        asan += std::string(asan.empty() ? "" : ":") + "detect_leaks=0";
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kNoPtrace);
      }
      ::execvp(cargv[0], cargv.data());
      ::_exit(127);
    }
    int status = 0;
    if (traced) {
      status = Trace(child, run, o);
    } else {
      status = Wait(child, run, o);
    }
    if (WIFEXITED(status)) {
      o.exited = true;
      o.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      o.killedBy = WTERMSIG(status);
    }
    o.out = ReadAll(outFile);
    o.err = ReadAll(errFile);
    // Under the sanitizers every run is a sanitized whole run as well.
    EXPECT_EQ(o.err.find("ERROR: AddressSanitizer"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("LeakSanitizer"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("runtime error:"), std::string::npos) << o.err;
    return o;
  }

  // Waits for the run; a signal once the recording has grown enough.
  int Wait(pid_t child, const Launch& run, Outcome& o) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunTimeoutSeconds);
    int status = 0;
    for (;;) {
      pid_t w = ::waitpid(child, &status, WNOHANG);
      if (w == child) return status;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the run did not end within " << kRunTimeoutSeconds << " s";
        return status;
      }
      if (run.signalAfterGifBytes >= 0 && !o.faultArranged) {
        std::error_code ec;
        auto size = fs::file_size(support::OutputBeingWritten(OutPath("out.gif")), ec);
        if (!ec && static_cast<long>(size) >= run.signalAfterGifBytes) {
          ::kill(child, run.signo);
          o.faultArranged = true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Runs the traced launcher to its end, holding it at the step's system
  // call while the fault is arranged.
  int Trace(pid_t child, const Launch& run, Outcome& o) {
    int status = 0;
    ::waitpid(child, &status, 0);  // stopped after the exec
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoPtrace) {
      o.noPtrace = true;
      return status;
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL |
                                     PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC));
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    std::map<pid_t, bool> inCall;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunTimeoutSeconds);
    for (;;) {
      pid_t w = ::waitpid(-1, &status, __WALL);
      if (w < 0) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ADD_FAILURE() << "the traced run did not end within " << kRunTimeoutSeconds << " s";
      }
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        inCall.erase(w);
        if (w == child) return status;
        continue;
      }
      if (!WIFSTOPPED(status)) continue;
      int sig = WSTOPSIG(status);
      int inject = 0;
      if (sig == (SIGTRAP | 0x80)) {
        bool entering = !inCall[w];
        inCall[w] = entering;
#if defined(__x86_64__)
        if (entering && !o.faultArranged) OnCallEntry(w, child, run, o);
#endif
      } else if (status >> 16 != 0 || sig == SIGTRAP) {
        // A ptrace event (clone, exec) or the stop after an exec.
      } else if (sig == SIGSTOP && inCall.count(w) == 0) {
        inCall[w] = false;  // a new thread's first stop
      } else {
        inject = sig;  // a signal for the tracee: deliver it
      }
      ::ptrace(PTRACE_SYSCALL, w, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(inject)));
    }
    return status;
  }

#if defined(__x86_64__)
  void OnCallEntry(pid_t thread, pid_t process, const Launch& run, Outcome& o) {
    user_regs_struct r{};
    if (::ptrace(PTRACE_GETREGS, thread, nullptr, &r) != 0) return;
    std::string path;
    bool creates = false, erases = false;
    if (!PathOfCall(thread, r, path, creates, erases)) return;
    std::string name = BaseName(path);
    bool at = false;
    switch (run.step) {
      case Step::kCreate:
        at = creates && name == "zov.3ds";
        break;
      case Step::kLoad:
        at = (r.orig_rax == SYS_open || r.orig_rax == SYS_openat) && !creates && name == "zov.3ds";
        break;
      case Step::kErase:
        at = erases && name == "zov.3ds";
        break;
      case Step::kNone:
        break;
    }
    if (!at) return;
    o.faultArranged = true;
    std::error_code ec;
    switch (run.fault) {
      case Fault::kRemoveFile:
        fs::remove(RunPath("zov.3ds"), ec);
        break;
      case Fault::kReplaceWithDirectory:
        fs::remove(RunPath("zov.3ds"), ec);
        fs::create_directory(RunPath("zov.3ds"), ec);
        break;
      case Fault::kSignal:
        ::kill(process, run.signo);
        break;
      case Fault::kNone:
        break;
    }
  }
#endif

  // The port writes after the last timer programming: the standard rate
  // (control word 36h, divisor 0) and the mask 00h, with no write to the
  // timer or the mask after them.
  void ExpectTimerAndMaskGivenBack(const std::string& trace) {
    // Lines are "TIME out PPPP VV"; only the last writes to 43h, 40h, 21h matter.
    std::vector<std::pair<std::string, std::string>> timerWrites;  // port, value
    std::string lastMask;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string time, kind, port, value;
      if (!(words >> time >> kind >> port >> value) || kind != "out") continue;
      if (port == "0043" || port == "0040") timerWrites.emplace_back(port, value);
      if (port == "0021") lastMask = value;
    }
    ASSERT_GE(timerWrites.size(), 3u) << "the timer was never programmed";
    std::vector<std::pair<std::string, std::string>> last(timerWrites.end() - 3, timerWrites.end());
    std::vector<std::pair<std::string, std::string>> standardRate = {
        {"0043", "36"}, {"0040", "00"}, {"0040", "00"}};
    EXPECT_EQ(last, standardRate) << "the last timer writes do not put back the standard rate";
    EXPECT_EQ(lastMask, "00") << "the last interrupt mask written is not 00h";
  }

  void ExpectNoTimerProgrammed(const std::string& trace) {
    EXPECT_EQ(trace.find(" out 0043 "), std::string::npos) << "the timer was programmed";
  }

  support::ScratchDir base_{"faults"};
  std::string runDir_, outDir_;
  std::vector<std::string> mounts_;
};

// "Runtime error NNN at SSSS:OOOO." and CR LF, the digits of the code
// location upper-case hexadecimal; the number in number.
bool IsRuntimeErrorLine(const std::string& line, int& number) {
  const std::string head = "Runtime error ";
  if (line.size() != head.size() + 3 + 4 + 9 + 3 || line.compare(0, head.size(), head) != 0)
    return false;
  size_t i = head.size();
  auto decimal = [&](size_t at) { return line[at] >= '0' && line[at] <= '9'; };
  auto hex = [&](size_t at) { return decimal(at) || (line[at] >= 'A' && line[at] <= 'F'); };
  if (!decimal(i) || !decimal(i + 1) || !decimal(i + 2)) return false;
  number = std::stoi(line.substr(i, 3));
  i += 3;
  if (line.compare(i, 4, " at ") != 0) return false;
  i += 4;
  for (size_t k = 0; k < 9; ++k) {
    if (k == 4 ? line[i + k] != ':' : !hex(i + k)) return false;
  }
  return line.compare(i + 9, 3, ".\r\n") == 0;
}

void ExpectRuntimeError(const Outcome& o, int number) {
  int printed = -1;
  EXPECT_TRUE(IsRuntimeErrorLine(o.out, printed)) << "output: '" << o.out << "'";
  EXPECT_EQ(printed, number);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.exitCode, number);
}

// ---- Files the run may not write --------------------------------------------

TEST_F(LauncherFaults, AReadOnlyModelFileIsError5AndStaysAsItWas) {
  const std::string before = "an older file of another length\n";
  std::ofstream(RunPath("zov.3ds")) << before;
  fs::permissions(RunPath("zov.3ds"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Outcome o = Start({.args = {"--record", OutPath("out.gif"), "--frames", "4"}, .asNobody = true});
  ExpectRuntimeError(o, 5);
  EXPECT_EQ(ReadAll(RunPath("zov.3ds")), before);
  EXPECT_EQ(LeftInRunDir(), (std::set<std::string>{"zov.3ds"}));
}

TEST_F(LauncherFaults, ADirectoryWithoutWritePermissionIsError5) {
  fs::permissions(runDir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
  Outcome o = Start({.args = {"--record", OutPath("out.gif"), "--frames", "4"}, .asNobody = true});
  ExpectRuntimeError(o, 5);
  EXPECT_TRUE(LeftInRunDir().empty());
}

TEST_F(LauncherFaults, ADiskThatFillsDuringExtractionIsError101AndKeepsThePartialFile) {
  if (!Root()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  std::string why;
  if (!MountSmallTmpfs("8k", why)) GTEST_SKIP() << why;
  Outcome o = Start({.args = {"--record", OutPath("out.gif"), "--frames", "4"}});
  ExpectRuntimeError(o, 101);
  ASSERT_EQ(LeftInRunDir(), (std::set<std::string>{"zov.3ds"}));
  std::string partial = ReadAll(RunPath("zov.3ds"));
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), kStoredModelSize);
  EXPECT_TRUE(IsModelPrefix(partial));
}

TEST_F(LauncherFaults, AReadOnlyFileSystemIsError150) {
  if (!Root()) GTEST_SKIP() << "needs root to mount a tmpfs and remount it read-only";
  std::string why;
  if (!MountSmallTmpfs("64k", why) || !RemountReadOnly(why)) GTEST_SKIP() << why;
  Outcome o = Start({.args = {"--record", OutPath("out.gif"), "--frames", "4"}});
  ExpectRuntimeError(o, 150);
  EXPECT_TRUE(LeftInRunDir().empty());
}

// ---- The model file taken away between steps --------------------------------

// The program ends silently with 0; the recording asked for has no picture,
// which the launcher's 1 says.
TEST_F(LauncherFaults, AModelFileGoneBeforeLoadingEndsTheRunSilentlyWithNothingRecorded) {
  struct Case {
    const char* name;
    Fault fault;
    std::set<std::string> left;
  };
  const Case cases[] = {
      {"removed", Fault::kRemoveFile, {}},
      {"replaced by a directory", Fault::kReplaceWithDirectory, {"zov.3ds"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(RunPath("zov.3ds"));
    std::string trace = OutPath("trace.txt");
    Outcome o = Start({.args = {"--record", OutPath("out.gif"), "--frames", "4", "--trace", trace},
                       .step = Step::kLoad,
                       .fault = c.fault});
    if (o.noPtrace) GTEST_SKIP() << "ptrace is not allowed here";
    EXPECT_TRUE(o.faultArranged);
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(LeftInRunDir(), c.left);
    EXPECT_FALSE(fs::exists(OutPath("out.gif")));
    ExpectNoTimerProgrammed(ReadAll(trace));
  }
}

TEST_F(LauncherFaults, AFailedEraseIsError5AndTheHandlersAreRemovedAllTheSame) {
  std::string trace = OutPath("trace.txt");
  Outcome o = Start({.args = {"--record", OutPath("out.gif"), "--frames", "4", "--trace", trace},
                     .step = Step::kErase,
                     .fault = Fault::kReplaceWithDirectory});
  if (o.noPtrace) GTEST_SKIP() << "ptrace is not allowed here";
  EXPECT_TRUE(o.faultArranged);
  ExpectRuntimeError(o, 5);
  EXPECT_EQ(LeftInRunDir(), (std::set<std::string>{"zov.3ds"}));
  EXPECT_TRUE(fs::is_directory(RunPath("zov.3ds")));
  ExpectTimerAndMaskGivenBack(ReadAll(trace));
}

// ---- Signals ----------------------------------------------------------------

struct SignalCase {
  int signo;
  const char* name;
  int exitCode;  // 0: the process ends by the signal itself
};
const SignalCase kSignals[] = {
    {SIGINT, "SIGINT", 0},  // a break request, then the signal once all is given back
    {SIGTERM, "SIGTERM", 128 + SIGTERM},
    {SIGHUP, "SIGHUP", 128 + SIGHUP},
};

enum class Phase { kExtraction, kLoading, kRunning, kShutdown };

TEST_F(LauncherFaults, SignalsInEveryPhaseEndTheRunWithTheirCodeAfterTheExitHooks) {
  struct PhaseCase {
    Phase phase;
    const char* name;
  };
  const PhaseCase phases[] = {
      {Phase::kExtraction, "extraction"},
      {Phase::kLoading, "loading"},
      {Phase::kRunning, "running"},
      {Phase::kShutdown, "shutdown"},
  };
  for (const PhaseCase& p : phases) {
    for (const SignalCase& s : kSignals) {
      SCOPED_TRACE(std::string(s.name) + " during " + p.name);
      fs::remove_all(RunPath("zov.3ds"));
      std::string trace = OutPath("trace.txt");
      Launch run;
      // The running phase needs a run long enough to be caught in its frame
      // loop; the others end after a few pictures at most.
      run.args = {"--record", OutPath("out.gif"),
                  "--frames", p.phase == Phase::kRunning ? "1000000" : "4",
                  "--trace",  trace};
      run.signo = s.signo;
      switch (p.phase) {
        case Phase::kExtraction:
          run.step = Step::kCreate;
          break;
        case Phase::kLoading:
          run.step = Step::kLoad;
          break;
        case Phase::kShutdown:
          run.step = Step::kErase;
          break;
        case Phase::kRunning:
          run.signalAfterGifBytes = 64 * 1024;
          break;
      }
      if (run.step != Step::kNone) run.fault = Fault::kSignal;
      Outcome o = Start(run);
      if (o.noPtrace) GTEST_SKIP() << "ptrace is not allowed here";
      ASSERT_TRUE(o.faultArranged);
      if (s.exitCode != 0) {
        EXPECT_TRUE(o.exited) << "killed by signal " << o.killedBy;
        EXPECT_EQ(o.exitCode, s.exitCode);
      } else {
        EXPECT_FALSE(o.exited);
        EXPECT_EQ(o.killedBy, s.signo);
      }
      EXPECT_EQ(o.out, "");
      std::string traceText = ReadAll(trace);
      std::string model = ReadAll(RunPath("zov.3ds"));
      switch (p.phase) {
        case Phase::kExtraction:
          // The file stays as far as it was written: some prefix of the model.
          EXPECT_EQ(LeftInRunDir(), (std::set<std::string>{"zov.3ds"}));
          EXPECT_TRUE(IsModelPrefix(model));
          ExpectNoTimerProgrammed(traceText);
          break;
        case Phase::kLoading:
          EXPECT_EQ(LeftInRunDir(), (std::set<std::string>{"zov.3ds"}));
          EXPECT_TRUE(IsWholeModel(model));
          ExpectNoTimerProgrammed(traceText);
          break;
        case Phase::kRunning:
          EXPECT_EQ(LeftInRunDir(), (std::set<std::string>{"zov.3ds"}));
          EXPECT_TRUE(IsWholeModel(model));
          ExpectTimerAndMaskGivenBack(traceText);
          break;
        case Phase::kShutdown:
          // Held at the erase: the erase itself goes through, the run ends at
          // the next call of the system after it.
          EXPECT_TRUE(LeftInRunDir().empty());
          ExpectTimerAndMaskGivenBack(traceText);
          break;
      }
    }
  }
}

}  // namespace
