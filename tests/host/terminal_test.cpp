// The terminal view end to end in a tmux pane of the test's own: it draws
// half blocks in true colour on the alternate screen, typed keys reach the
// PC as set-1 codes, Escape or Ctrl-C ends the run in order, and the
// terminal is given back after every signal that ends the run, and while
// the process is stopped; and, with no terminal at all, the bytes it writes
// for a scripted run in virtual time.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/run_launcher.h"
#include "tests/host/sha256.h"
#include "tests/support/corpus.h"

namespace hosttest {
namespace {

using ::testing::HasSubstr;

std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ToolExists("tmux")) GTEST_SKIP() << "tmux is not installed";
    socket_ = "unchained-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++);
  }
  void TearDown() override { Tmux("kill-server"); }

  // Bounded, as every wait here: a server that stops answering fails the
  // test instead of holding it.
  std::string Tmux(const std::string& args) {
    return Output("timeout -k 5 30 tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null");
  }

  // A tmux server is a daemon: a test process that is killed (a timeout)
  // never reaches TearDown, and the server would keep the launcher running,
  // its trace growing without end. A watcher in a session of its own ends
  // the server within a second of this process, and itself with the server.
  void NewSession(const std::string& command, const std::string& size = "-x 120 -y 40") {
    Tmux("new-session -d -s demo " + size + " " + Quote(command));
    std::string socketPath = Format("#{socket_path}");
    std::string watch = "while kill -0 " + std::to_string(getpid()) + " 2>/dev/null && [ -S " +
                        Quote(socketPath) + " ]; do sleep 1; done; tmux -L " + socket_ +
                        " kill-server";
    Output("setsid sh -c " + Quote(watch) + " </dev/null >/dev/null 2>&1 &");
  }

  // The launcher in a 120x40 pane, killed if it outlives any test; the shell
  // records its exit code and stays a while, so the pane can be looked at.
  void Start(const TempDir& dir, const std::string& more = "") {
    std::string script = "cd " + Quote(dir.path()) +
                         " && COLORTERM=truecolor timeout --foreground -s KILL 180 " +
                         Quote(kBinary) + " --terminal --trace trace.txt --dos-dir ." + more +
                         " 2>err.txt; echo \"EXIT=$?\" > exit.txt; echo ALL-DONE; sleep 120";
    NewSession("sh -c " + Quote(script));
  }

  std::string Format(const std::string& format) {
    std::string out = Tmux("display-message -p -t demo " + Quote(format));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  bool WaitUntilRunning(const TempDir& dir) {
    return WaitUntilHandlersRun(dir / "trace.txt", 30'000) &&
           WaitFor([&] { return Format("#{alternate_on}") == "1"; }, 30'000);
  }

  int ExitCode(const TempDir& dir) {
    std::string text;
    if (!WaitFor(
            [&] {
              text = ReadFile(dir / "exit.txt");
              return !text.empty();
            },
            30'000)) {
      return -1;
    }
    return std::atoi(text.c_str() + 5);
  }

  std::string Pid() {
    std::string shell = Format("#{pane_pid}");
    std::string pid = Output("pgrep -s " + shell + " -x unchained");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return pid;
  }

  bool GivenBack() {
    return WaitFor(
        [&] { return Format("#{alternate_on}") == "0" && Format("#{cursor_flag}") == "1"; },
        10'000);
  }

  std::string socket_;
  static int counter_;
};

int TerminalTest::counter_ = 0;

TEST_F(TerminalTest, DrawsTakesKeysAndEndsOnEscapeWithTheTerminalBack) {
  TempDir dir("terminal");
  Start(dir);
  ASSERT_TRUE(WaitUntilRunning(dir)) << Tmux("capture-pane -p -t demo");
  EXPECT_EQ(Format("#{cursor_flag}"), "0");  // hidden while it draws

  // The picture: half blocks where the upper and lower pixel differ, and
  // 24-bit colours.
  std::string screen;
  ASSERT_TRUE(WaitFor(
      [&] {
        screen = Tmux("capture-pane -p -e -t demo");
        return screen.find("\xe2\x96\x80") != std::string::npos;
      },
      10'000));
  EXPECT_THAT(screen, HasSubstr("48;2;"));

  EXPECT_THAT(Tmux("capture-pane -p -t demo"), HasSubstr("Escape or Ctrl-C ends"));
  for (const char* keys : {"a", "A", "!", "Up", "Home", "PageDown", "F5", "M-x"}) {
    Tmux(std::string("send-keys -t demo ") + Quote(keys));
    // One key at a time: Alt-x is ESC x, and must not run into the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Tmux("send-keys -t demo Escape");
  EXPECT_EQ(ExitCode(dir), 0);
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));

  // The terminal as it was: normal screen, cursor shown, the shell's line there.
  EXPECT_TRUE(
      WaitFor([&] { return Tmux("capture-pane -p -t demo").find("ALL-DONE") != std::string::npos; },
              10'000));
  EXPECT_EQ(Format("#{alternate_on}"), "0");
  EXPECT_EQ(Format("#{cursor_flag}"), "1");

  std::vector<unsigned> read = KeyboardBytesRead(ReadTrace(dir / "trace.txt"));
  // Each key pressed then released; Alt as Alt held around the key.
  const std::vector<std::vector<unsigned>> expected = {
      {0x1E, 0x9E},              // a
      {0x2A, 0x1E, 0x9E, 0xAA},  // A: Shift held around it
      {0x2A, 0x02, 0x82, 0xAA},  // !: Shift + 1
      {0xE0, 0x48, 0xE0, 0xC8},  // cursor up
      {0xE0, 0x47, 0xE0, 0xC7},  // Home
      {0xE0, 0x51, 0xE0, 0xD1},  // Page Down
      {0x3F, 0xBF},              // F5
      {0x38, 0x2D, 0xAD, 0xB8},  // Alt-x
      {0x01, 0x81},              // Escape
  };
  for (const std::vector<unsigned>& codes : expected) {
    EXPECT_TRUE(ContainsRun(read, codes))
        << "missing the codes starting " << std::hex << codes[0] << " " << codes[1];
  }
}

TEST_F(TerminalTest, TerminalIsGivenBackAfterSigterm) {
  TempDir dir("terminal-term");
  Start(dir);
  ASSERT_TRUE(WaitUntilRunning(dir));
  std::string pid = Pid();
  ASSERT_FALSE(pid.empty());
  kill(static_cast<pid_t>(std::atoi(pid.c_str())), SIGTERM);
  EXPECT_EQ(ExitCode(dir), 128 + SIGTERM);
  EXPECT_TRUE(
      WaitFor([&] { return Tmux("capture-pane -p -t demo").find("ALL-DONE") != std::string::npos; },
              10'000));
  EXPECT_EQ(Format("#{alternate_on}"), "0");
  EXPECT_EQ(Format("#{cursor_flag}"), "1");
  // Not the orderly path: the file stays.
  EXPECT_TRUE(fs::exists(dir / "zov.3ds"));
}

TEST_F(TerminalTest, SpinsAModelOfYourOwn) {
  TempDir dir("terminal-model");
  const std::string path = support::kCorpusDir + "/assimp-nonbsd__Granate.3DS";
  const std::string image = ReadFile(path);
  if (image.empty()) GTEST_SKIP() << support::CorpusMissing(path);
  ASSERT_FALSE(image.empty());
  WriteFile(dir / "mine.3ds", image);
  Start(dir, " --model mine.3ds");
  ASSERT_TRUE(WaitUntilRunning(dir))
      << Tmux("capture-pane -p -t demo") << ReadFile(dir / "err.txt");
  ASSERT_TRUE(WaitFor(
      [&] { return Tmux("capture-pane -p -e -t demo").find("\xe2\x96\x80") != std::string::npos; },
      10'000));
  Tmux("send-keys -t demo Escape");
  EXPECT_EQ(ExitCode(dir), 0);
  EXPECT_THAT(
      ReadFile(dir / "err.txt"),
      HasSubstr(
          "unchained: centred: moved by (8.785, -28.7, -1.476); divisor 0.0526 fits a whole turn\n"));
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
  EXPECT_EQ(ReadFile(dir / "mine.3ds"), image);
}

TEST_F(TerminalTest, CtrlCOnceTheHandlersRunEndsTheRunInOrder) {
  TempDir dir("terminal-ctrl-c");
  Start(dir);
  ASSERT_TRUE(WaitUntilRunning(dir));
  Tmux("send-keys -t demo C-c");
  EXPECT_EQ(ExitCode(dir), 0);
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));  // the orderly path erased it
  EXPECT_TRUE(GivenBack());
  std::vector<unsigned> read = KeyboardBytesRead(ReadTrace(dir / "trace.txt"));
  EXPECT_TRUE(ContainsRun(read, {0x01, 0x81}));
  EXPECT_FALSE(ContainsRun(read, {0x1D, 0x2E}));  // not Ctrl and C
}

// Every signal whose default would end the process ends the run through
// its exit path, with 128 + its number, and the terminal as it was.
TEST_F(TerminalTest, EverySignalThatEndsTheRunGivesTheTerminalBack) {
  for (int signo : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(strsignal(signo));
    // A server of its own each time: a new one on the old socket may find
    // the old one still going away.
    socket_ = "unchained-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++);
    TempDir dir("terminal-signal");
    Start(dir);
    ASSERT_TRUE(WaitUntilRunning(dir));
    std::string pid = Pid();
    ASSERT_FALSE(pid.empty());
    kill(static_cast<pid_t>(std::atoi(pid.c_str())), signo);
    EXPECT_EQ(ExitCode(dir), 128 + signo);
    EXPECT_TRUE(GivenBack());
    Tmux("kill-server");
  }
}

// Ctrl-Z in the view, or SIGTSTP from outside, in an interactive shell:
// the shell's prompt on the terminal as it was while the process is
// stopped; fg gives the view back, and the run then ends as usual.
TEST_F(TerminalTest, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  if (!ToolExists("bash")) GTEST_SKIP() << "bash is not installed";
  for (bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "Ctrl-Z typed" : "SIGTSTP sent");
    socket_ = "unchained-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++);
    TempDir dir("terminal-stop");
    NewSession("bash --norc --noprofile -i");
    // The exit code is asked for afterwards: a list would go on at the stop.
    Tmux("send-keys -t demo " +
         Quote("cd " + Quote(dir.path()) + " && " + Quote(kBinary) +
               " --terminal --trace trace.txt") +
         " Enter");
    ASSERT_TRUE(WaitUntilRunning(dir));
    // The launcher in the pane's session: other tests may run the same command line.
    std::string pid = Pid();
    ASSERT_FALSE(pid.empty());
    if (typed) {
      Tmux("send-keys -t demo C-z");
    } else {
      kill(static_cast<pid_t>(std::atoi(pid.c_str())), SIGTSTP);
    }
    EXPECT_TRUE(GivenBack()) << Tmux("capture-pane -p -t demo");
    EXPECT_TRUE(WaitFor(
        [&] { return Output("ps -o stat= -p " + pid).find('T') != std::string::npos; }, 5'000));
    Tmux("send-keys -t demo fg Enter");
    EXPECT_TRUE(
        WaitFor([&] { return Format("#{alternate_on}") == "1" && Format("#{cursor_flag}") == "0"; },
                10'000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Tmux("send-keys -t demo Escape");
    EXPECT_TRUE(WaitFor([&] { return Output("ps -o stat= -p " + pid).empty(); }, 20'000));
    Tmux("send-keys -t demo " + Quote("echo \"EXIT=$?\" > exit.txt") + " Enter");
    EXPECT_EQ(ExitCode(dir), 0);
    EXPECT_TRUE(GivenBack());
    // The suspend is the view's: Ctrl and Z never reach the PC.
    EXPECT_FALSE(ContainsRun(KeyboardBytesRead(ReadTrace(dir / "trace.txt")), {0x1D, 0x2C}));
    Tmux("kill-server");
  }
}

// The terminal runs paced, on the same emulated clock as the recorder: fed
// the same key script, it makes the same port accesses at the same
// nanoseconds, and ends on the script's Escape release.
TEST_F(TerminalTest, PacedRunFedAScriptGivesTheRecordersTrace) {
  TempDir dir("terminal-script");
  WriteFile(dir / "keys.txt", kTypingScript);
  Start(dir, " --keys keys.txt");
  EXPECT_EQ(ExitCode(dir), 0);
  std::string paced = ReadFile(dir / "trace.txt");
  std::string recorded = RecorderTrace(dir / "keys.txt");
  EXPECT_TRUE(ContainsRun(KeyboardBytesRead(ReadTrace(dir / "trace.txt")),
                          {0x1D, 0x2E, 0xAE, 0x9D, 0x01, 0x81}));
  EXPECT_GT(paced.size(), 1'000'000u);
  EXPECT_TRUE(paced == recorded) << "the traces differ: " << paced.size() << " and "
                                 << recorded.size() << " bytes";
}

// Reads and drops what the run writes to its terminal while it lives, at
// most bytesPerSecond if given (a terminal behind a slow link).
class PtyDrain {
 public:
  explicit PtyDrain(int master, int64_t bytesPerSecond = 0)
      : thread_([this, master, bytesPerSecond] {
          char buffer[65536];
          auto start = std::chrono::steady_clock::now();
          int64_t taken = 0;
          while (reading_) {
            size_t room = sizeof buffer;
            if (bytesPerSecond > 0) {
              auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start);
              int64_t allowed = us.count() * bytesPerSecond / 1'000'000 - taken;
              if (allowed < 1024) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
              }
              room = std::min(room, static_cast<size_t>(allowed));
            }
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = read(master, buffer, room);
            if (n <= 0) break;
            taken += n;
          }
        }) {}
  ~PtyDrain() {
    reading_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> reading_{true};
  std::thread thread_;
};

// A terminal of its own (a pty), for what tmux cannot show: a size no real
// terminal has, and a terminal that nobody reads.
struct PtyRun {
  int master = -1;
  pid_t pid = -1;
  // env: NAME=VALUE set over the true-colour terminal's, "NAME" alone unset.
  PtyRun(const TempDir& dir, unsigned short cols, unsigned short rows,
         std::vector<std::string> more = {}, std::vector<std::string> env = {}) {
    std::vector<std::string> args = {kBinary, "--terminal", "--trace", "trace.txt"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return;
    pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(slave, 0);
      dup2(slave, 1);
      int err = open("/dev/null", O_WRONLY);
      dup2(err, 2);
      if (chdir(dir.path().c_str()) != 0) _exit(121);
      // A terminal that takes true colour, whatever the test's own is.
      setenv("TERM", "xterm-256color", 1);
      setenv("COLORTERM", "truecolor", 1);
      for (const std::string& e : env) {
        size_t eq = e.find('=');
        if (eq == std::string::npos) {
          unsetenv(e.c_str());
        } else {
          setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(slave);
  }
  ~PtyRun() {
    drain.reset();
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
  // The exit code, or -1 if it has not ended within timeoutMs.
  int Wait(int timeoutMs) {
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!ended) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Read as it writes (at most bytesPerSecond if given), until the
  // program's handlers are in.
  bool DrainUntilRunning(const TempDir& dir, int64_t bytesPerSecond = 0) {
    if (pid <= 0) return false;
    drain.emplace(master, bytesPerSecond);
    return WaitUntilHandlersRun(dir / "trace.txt", 30'000);
  }
  std::optional<PtyDrain> drain;
  long ResidentKiB() const {
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
  }
};

TEST(TerminalPty, HugeTerminalKeepsThePictureToItsOwnSize) {
  TempDir dir("pty-huge");
  PtyRun run(dir, 65535, 65535);
  ASSERT_TRUE(run.DrainUntilRunning(dir));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long kib = run.ResidentKiB();
  EXPECT_GT(kib, 0);
  EXPECT_LT(kib, 256 * 1024);  // some GB without a cap
  ASSERT_EQ(write(run.master, "\x1b", 1), 1);
  EXPECT_EQ(run.Wait(20'000), 0);
}

// An ESC that ends a longer read may be a sequence cut in two on its way:
// the rest, 3 ms later, still makes it one key. An ESC read alone is the
// Escape key, and ends the run. A busy host may put more than the view's
// wait for the rest between the two writes (then the ESC was rightly taken
// alone), so up to three runs are tried; without the wait every run fails.
TEST(TerminalPty, AnEscapeSequenceSplitAfterItsEscIsStillOneKey) {
  bool oneKey = false;
  for (int attempt = 0; attempt < 3 && !oneKey; ++attempt) {
    SCOPED_TRACE("run " + std::to_string(attempt + 1));
    TempDir dir("pty-split");
    PtyRun run(dir, 80, 24);
    ASSERT_TRUE(run.DrainUntilRunning(dir));
    ASSERT_EQ(write(run.master, "a\x1b", 2), 2);
    const auto written = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ASSERT_EQ(write(run.master, "[A", 2), 2);
    const bool inTime = std::chrono::steady_clock::now() - written < std::chrono::milliseconds(8);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int exitCode = run.Wait(0);  // ended already if the ESC was taken alone
    if (exitCode == -1) {
      ASSERT_EQ(write(run.master, "\x1b", 1), 1);
      exitCode = run.Wait(20'000);
    }
    EXPECT_EQ(exitCode, 0);
    std::vector<unsigned> read = KeyboardBytesRead(ReadTrace(dir / "trace.txt"));
    oneKey = ContainsRun(read, {0x1E, 0x9E, 0xE0, 0x48, 0xE0, 0xC8, 0x01, 0x81}) &&
             std::count(read.begin(), read.end(), 0x01u) == 1;
    if (inTime) break;  // the rest came within the wait: this run decides
  }
  EXPECT_TRUE(oneKey) << "the split sequence was not taken as one cursor key";
}

TEST(TerminalPty, SigtermEndsARunWhoseTerminalNobodyReads) {
  TempDir dir("pty-unread");
  PtyRun run(dir, 200, 60);
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(WaitUntilHandlersRun(dir / "trace.txt", 30'000));
  // Long enough for the pictures to fill what the terminal buffers.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(run.pid, SIGTERM);
  EXPECT_EQ(run.Wait(5'000), 128 + SIGTERM);
}

// A terminal that takes no escape sequences (TERM dumb or unset) gets one
// line that says so, and the launcher's exit status for no way to show it.
TEST(TerminalPty, ADumbTerminalGetsOneLineInsteadOfThePicture) {
  for (const char* term : {"TERM=dumb", "TERM"}) {
    SCOPED_TRACE(term);
    TempDir dir("pty-dumb");
    PtyRun run(dir, 80, 24, {}, {term});
    ASSERT_GT(run.pid, 0);
    std::string shown;
    EXPECT_EQ(run.Wait(20'000), 69);
    char buffer[4096];
    fcntl(run.master, F_SETFL, fcntl(run.master, F_GETFL) | O_NONBLOCK);
    for (ssize_t n; (n = read(run.master, buffer, sizeof buffer)) > 0;)
      shown.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "trace.txt") &&
                 ReadFile(dir / "trace.txt").find("out 0021 5C") != std::string::npos);
  }
}

// The emulated time of the trace's last line, read from its end only (a
// paced run writes some 10 MB a second).
int64_t LastTraceTimeNs(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::streamoff size = in.tellg();
  if (size <= 0) return -1;
  std::streamoff from = std::max<std::streamoff>(0, size - 256);
  in.seekg(from);
  std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!tail.empty() && tail.back() == '\n') tail.pop_back();
  size_t start = tail.rfind('\n');
  return std::atoll(tail.c_str() + (start == std::string::npos ? 0 : start + 1));
}

// A process stopped from outside (SIGSTOP: a debugger, a frozen cgroup)
// for longer than a stall is worth replaying: after SIGCONT the run goes on
// from where it stood, so Escape ends it at once and the emulated time at
// its end falls short of the host's time by about the stop.
TEST(TerminalPty, AStoppedProcessGoesOnWhereItStoodAndEscapeEndsIt) {
  TempDir dir("pty-stopped");
  auto start = std::chrono::steady_clock::now();
  PtyRun run(dir, 100, 30);
  ASSERT_TRUE(run.DrainUntilRunning(dir));
  constexpr int kStopMs = 3000;
  kill(run.pid, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(kStopMs));
  kill(run.pid, SIGCONT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(write(run.master, "\x1b", 1), 1);
  EXPECT_EQ(run.Wait(20'000), 0);
  int64_t hostNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  int64_t emulatedNs = LastTraceTimeNs(dir / "trace.txt");
  EXPECT_GT(emulatedNs, 0);
  // Replayed, the stop would be emulated time too.
  EXPECT_LT(emulatedNs, hostNs - (kStopMs - 1000) * int64_t{1'000'000});
}

// A terminal read at 50 kB/s, a twelfth of what the pictures of 100x30
// cells need: the motion stays at the host's speed (the emulated time at
// the end is about the host's, not a twelfth of it; a quarter leaves room
// for a busy machine), and Escape after a while ends the run within a
// cell's write, not after the backlog.
TEST(TerminalPty, ASlowTerminalNeverHoldsTheRunBack) {
  TempDir dir("pty-slow");
  PtyRun run(dir, 100, 30);
  ASSERT_TRUE(run.DrainUntilRunning(dir, 50'000));
  auto running = std::chrono::steady_clock::now();
  int64_t runningEmulatedNs = LastTraceTimeNs(dir / "trace.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(5000));
  auto escape = std::chrono::steady_clock::now();
  ASSERT_EQ(write(run.master, "\x1b", 1), 1);
  EXPECT_EQ(run.Wait(60'000), 0);
  auto end = std::chrono::steady_clock::now();
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_LT(ms(end - escape), 3'000);
  int64_t emulatedMs = (LastTraceTimeNs(dir / "trace.txt") - runningEmulatedNs) / 1'000'000;
  EXPECT_GT(emulatedMs, ms(end - running) / 4)
      << "emulated " << emulatedMs << " ms in " << ms(end - running);
}

// A paste of 10,000 bytes is no more than the keyboard's buffer can hold:
// Escape typed a second later ends the run at once, not after the paste
// has gone through the controller byte by byte for half a minute.
TEST(TerminalPty, APasteDoesNotHoldEscape) {
  TempDir dir("pty-paste");
  PtyRun run(dir, 100, 30);
  ASSERT_TRUE(run.DrainUntilRunning(dir));
  std::string paste(10'000, 'a');
  for (size_t i = 0; i < paste.size(); i += 10) paste[i] = 'k';
  // The terminal's input buffer is smaller than the paste: written as the
  // run reads it, within a deadline.
  fcntl(run.master, F_SETFL, fcntl(run.master, F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        ssize_t n = write(run.master, paste.data() + written, paste.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        return written == paste.size();
      },
      20'000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  auto escape = std::chrono::steady_clock::now();
  ASSERT_EQ(write(run.master, "\x1b", 1), 1);
  EXPECT_EQ(run.Wait(30'000), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  escape)
                .count();
  EXPECT_LT(ms, 10'000);  // the whole paste, queued, took some 28 s
  std::vector<unsigned> read = KeyboardBytesRead(ReadTrace(dir / "trace.txt"));
  EXPECT_TRUE(ContainsRun(read, {0x01, 0x81}));
  // A bufferful at each read of the terminal that found some of the paste,
  // not the paste's 20,000 bytes. A starved host reads the paste in more
  // pieces, so the bound is a tenth of it rather than a few bufferfuls.
  EXPECT_LT(read.size(), 2'000u) << read.size();
}

// However long the host stalls, a paced run fed a key script makes the
// recorder's trace: the resynchronisation skips no emulated time.
TEST(TerminalPty, AStoppedScriptedRunStillGivesTheRecordersTrace) {
  TempDir dir("pty-stopped-script");
  WriteFile(dir / "keys.txt",
            "900 tap A\n1800 press Up\n1900 release Up\n2500 press Escape\n2600 release Escape\n");
  PtyRun run(dir, 100, 30, {"--keys", "keys.txt"});
  ASSERT_TRUE(run.DrainUntilRunning(dir));
  kill(run.pid, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  kill(run.pid, SIGCONT);
  EXPECT_EQ(run.Wait(60'000), 0);
  std::string paced = ReadFile(dir / "trace.txt");
  std::string recorded = RecorderTrace(dir / "keys.txt");
  EXPECT_GT(paced.size(), 1'000'000u);
  EXPECT_TRUE(paced == recorded) << "the traces differ: " << paced.size() << " and "
                                 << recorded.size() << " bytes";
}

// What the view writes for a scripted run in virtual time (standard output a
// file, so the default 80x24), byte for byte. Each picture redoes only the
// cells over the source columns that changed since the picture before: a
// change missed anywhere (a range cut short, a picture passed over) leaves a
// cell unwritten and shows here as another stream. Only a deliberate change
// of what the view writes renews the fingerprint.
std::string ScriptedRunStream(const TempDir& dir) {
  WriteFile(dir / "keys.txt",
            "900 tap A\n1500 press Up\n1800 release Up\n3000 press Escape\n3050 release Escape\n");
  Launch launch({"--terminal", "--keys", "keys.txt"}, dir.path());
  launch.env = {"UNCHAINED_VIRTUAL_TIME=1", "TERM=xterm-256color", "COLORTERM=truecolor"};
  RunResult r = RunLauncher(launch);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(TerminalStream, AScriptedRunWritesTheSameBytes) {
  TempDir dir("terminal-stream");
  Sha256 hash;
  hash.Update(ScriptedRunStream(dir));
  EXPECT_EQ(hash.HexDigest(), "c64e7c4a1340c20c5bfa9c619d9e9f7a18e310a4d8e040982a2156e2a182a060");
}

// A tmux capture (-e) as the cells it shows: each cell's glyph, background
// and, where the glyph shows one, foreground; a blank's foreground is not
// seen, and which one it gets depends only on the order the cells were
// written in.
std::string ShownCells(const std::string& capture) {
  std::string cells, fg = "-", bg = "-";
  size_t i = 0;
  while (i < capture.size()) {
    if (capture[i] == '\n') {
      cells += '\n';
      ++i;
      continue;
    }
    if (capture[i] == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
      size_t end = capture.find('m', i);
      if (end == std::string::npos) break;
      std::vector<std::string> p;
      std::string params = capture.substr(i + 2, end - i - 2) + ";";
      for (size_t at = 0, semi; (semi = params.find(';', at)) != std::string::npos; at = semi + 1) {
        p.push_back(params.substr(at, semi - at));
      }
      for (size_t k = 0; k < p.size();) {
        if (p[k] == "0" || p[k].empty()) {
          fg = bg = "-";
          k += 1;
        } else if (p[k] == "39" || p[k] == "49") {
          (p[k] == "39" ? fg : bg) = "-";
          k += 1;
        } else if ((p[k] == "38" || p[k] == "48") && k + 4 < p.size() && p[k + 1] == "2") {
          (p[k] == "38" ? fg : bg) = p[k + 2] + "," + p[k + 3] + "," + p[k + 4];
          k += 5;
        } else if ((p[k] == "38" || p[k] == "48") && k + 2 < p.size() && p[k + 1] == "5") {
          (p[k] == "38" ? fg : bg) = "#" + p[k + 2];
          k += 3;
        } else {
          ADD_FAILURE() << "an attribute the picture never sets: "
                        << capture.substr(i + 1, end - i);
          k += 1;
        }
      }
      i = end + 1;
      continue;
    }
    // A character of one to four bytes (UTF-8).
    const auto lead = static_cast<uint8_t>(capture[i]);
    size_t length = (lead & 0xE0) == 0xC0   ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 1;
    std::string glyph = capture.substr(i, length);
    cells += glyph + "|" + bg + (glyph == " " ? "" : "|" + fg) + ";";
    i += length;
  }
  return cells;
}

// The cells the scripted run's stream leaves on a terminal nobody here
// wrote. The fingerprint is of the screen the stream showed when it last
// changed its bytes for the same picture: a shorter stream shows the same.
TEST_F(TerminalTest, AScriptedRunShowsTheSameCells) {
  TempDir dir("terminal-cells");
  std::string stream = ScriptedRunStream(dir);
  const std::string leave = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
  ASSERT_TRUE(stream.size() > leave.size() &&
              stream.compare(stream.size() - leave.size(), leave.size(), leave) == 0);
  // Without the leaving, the picture stays on the alternate screen.
  WriteFile(dir / "stream.bin", stream.substr(0, stream.size() - leave.size()));
  // A title set after the stream, through the same pty: once the pane has
  // it, tmux has taken in every byte before it.
  NewSession("sh -c " + Quote("cat " + Quote(dir / "stream.bin") +
                              " && printf '\\033]2;played\\033\\\\'; sleep 60"),
             "-x 80 -y 24");
  ASSERT_TRUE(WaitFor([&] { return Format("#{pane_title}") == "played"; }, 30'000));
  std::string capture = Tmux("capture-pane -p -e -t demo");
  Sha256 hash;
  hash.Update(ShownCells(capture));
  EXPECT_EQ(hash.HexDigest(), "26f782975be2fafc0a4aef34418323799258ed50fcff36c243ad416a558ca5f1");
}

// A terminal that does not say it takes true colour, or --colors 256, gets
// xterm's 256 colours: no 24-bit colour anywhere, the margins black (16).
TEST(TerminalStream, WithoutTrueColourThePictureIsInTheTerminals256Colours) {
  TempDir dir("terminal-256");
  WriteFile(dir / "keys.txt", "900 press Escape\n950 release Escape\n");
  struct Case {
    const char* what;
    std::vector<std::string> args, env;
    bool trueColour;
  };
  const std::vector<Case> cases = {
      {"COLORTERM unset, no RGB in terminfo", {}, {"TERM=xterm-256color", "COLORTERM"}, false},
      {"--colors 256", {"--colors", "256"}, {"TERM=xterm-256color", "COLORTERM=truecolor"}, false},
      {"--colors truecolor", {"--colors", "truecolor"}, {"TERM=xterm-256color", "COLORTERM"}, true},
      {"COLORTERM=24bit", {}, {"TERM=xterm-256color", "COLORTERM=24bit"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--terminal", "--keys", "keys.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Launch launch(args, dir.path());
    launch.env = c.env;
    launch.env.push_back("UNCHAINED_VIRTUAL_TIME=1");
    RunResult r = RunLauncher(launch);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("8;2;") == std::string::npos, !c.trueColour);
    EXPECT_EQ(r.out.find("\x1b[0m\x1b[48;5;16m") != std::string::npos, !c.trueColour);
    if (!c.trueColour) {
      EXPECT_THAT(r.out, HasSubstr("38;5;"));
    }
  }
}

}  // namespace
}  // namespace hosttest
