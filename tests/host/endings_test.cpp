// Every way a run can end that can be arranged from outside, on the real
// binary in the recorder: the run-time error line and its exit code for each
// failed file operation, the break before the handlers, the host's signals,
// and what each leaves on disk.

#include <cstring>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/run_launcher.h"

namespace hosttest {
namespace {

using ::testing::HasSubstr;

constexpr uintmax_t kModelSize = 14725;

// Root ignores file permissions: a permission case runs as nobody then.
bool CanDropPrivileges() { return !IsRoot() || ToolExists("setpriv"); }

// The working directory is the program's DOS drive (--dos-dir .), and the
// recorder writes its GIF in a directory of its own, so that the working
// directory holds nothing but what the system makes.
struct Recording {
  TempDir out{"out"};
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"--record", out / "run.gif", "--dos-dir", "."};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

TEST(Endings, ReadOnlyModelFileEndsWithError5AndStaysUnchanged) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "running as root and setpriv is missing";
  TempDir dir("readonly");
  Recording rec;
  WriteFile(dir / "zov.3ds", "an older file of another length");
  chmod((dir / "zov.3ds").c_str(), 0444);
  Launch launch(rec.Args(), dir.path());
  launch.asNobody = IsRoot();
  RunResult r = RunLauncher(launch);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_TRUE(IsRuntimeErrorLine(r.out, 5)) << r.out;
  EXPECT_EQ(ReadFile(dir / "zov.3ds"), "an older file of another length");
}

TEST(Endings, DirectoryWithoutWritePermissionEndsWithError5) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "running as root and setpriv is missing";
  TempDir dir("nowrite");
  Recording rec;
  chmod(dir.path().c_str(), 0555);
  Launch launch(rec.Args(), dir.path());
  launch.asNobody = IsRoot();
  RunResult r = RunLauncher(launch);
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_TRUE(IsRuntimeErrorLine(r.out, 5)) << r.out;
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
}

TEST(Endings, PlantedSymbolicLinkIsRefusedAndItsTargetUntouched) {
  struct Case {
    const char* label;
    bool targetExists;
  };
  for (const Case& c : {Case{"to a file", true}, Case{"dangling", false}}) {
    SCOPED_TRACE(c.label);
    TempDir dir("link");
    TempDir elsewhere("target");
    Recording rec;
    std::string target = elsewhere / "precious";
    if (c.targetExists) WriteFile(target, "keep me");
    fs::create_symlink(target, dir / "zov.3ds");
    RunResult r = RunLauncher({rec.Args(), dir.path()});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_TRUE(IsRuntimeErrorLine(r.out, 5)) << r.out;
    if (c.targetExists) {
      EXPECT_EQ(ReadFile(target), "keep me");
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_TRUE(fs::is_symlink(dir / "zov.3ds"));
  }
}

TEST(Endings, FullDiskDuringExtractionEndsWithError101AndKeepsThePart) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir("full");
  Recording rec;
  // Two pages: the 14,725-byte model cannot fit.
  SmallMount disk(dir.path(), "size=8k,mode=0777", 0);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  RunResult r = RunLauncher({rec.Args(), dir.path()});
  EXPECT_EQ(r.exitCode, 101) << r.err;
  EXPECT_TRUE(IsRuntimeErrorLine(r.out, 101)) << r.out;
  ASSERT_TRUE(fs::exists(dir / "zov.3ds"));
  EXPECT_GT(fs::file_size(dir / "zov.3ds"), 0u);
  EXPECT_LT(fs::file_size(dir / "zov.3ds"), kModelSize);
}

TEST(Endings, ReadOnlyFileSystemEndsWithError150) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir("rofs");
  Recording rec;
  SmallMount disk(dir.path(), "size=64k,mode=0777", MS_RDONLY);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  RunResult r = RunLauncher({rec.Args(), dir.path()});
  EXPECT_EQ(r.exitCode, 150) << r.err;
  EXPECT_TRUE(IsRuntimeErrorLine(r.out, 150)) << r.out;
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
}

TEST(Endings, RecordingThatCannotBeWrittenEndsTheRunInOrderAndFails) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir("lost");
  TempDir frames("lost-frames");
  SmallMount disk(frames.path(), "size=16k,mode=0777", 0);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  RunResult r = RunLauncher({{"--png", frames.path(), "--frames", "512"}, dir.path()});
  // Not a success, though the run itself ended on its orderly path.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr(frames.path() + "/frame-"));
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
}

TEST(Endings, CtrlCBeforeTheHandlersEndsWith255AndLeavesTheFile) {
  TempDir dir("break");
  Recording rec;
  WriteFile(dir / "keys.txt", "0 press Ctrl\n0 tap C\n0 release Ctrl\n");
  RunResult r = RunLauncher({rec.Args({"--keys", "keys.txt"}), dir.path()});
  EXPECT_EQ(r.exitCode, 255) << r.err;
  EXPECT_EQ(r.out, "");
  ASSERT_TRUE(fs::exists(dir / "zov.3ds"));
  EXPECT_EQ(fs::file_size(dir / "zov.3ds"), kModelSize);
}

TEST(Endings, CtrlCOnceTheHandlersRunIsJustAKey) {
  TempDir dir("late-break");
  Recording rec;
  WriteFile(dir / "keys.txt", "500 press Ctrl\n500 tap C\n500 release Ctrl\n");
  RunResult r = RunLauncher({rec.Args({"--keys", "keys.txt", "--frames", "60"}), dir.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
}

TEST(Endings, HostSignalsEndTheRunThroughItsExitPath) {
  struct Case {
    int signo;
    int exitCode;
  };
  for (const Case& c :
       {Case{SIGINT, 128 + SIGINT}, Case{SIGTERM, 128 + SIGTERM}, Case{SIGHUP, 128 + SIGHUP}}) {
    SCOPED_TRACE(strsignal(c.signo));
    TempDir dir("signal");
    Recording rec;
    // Long enough to be running when the signal comes.
    Child child(Launch(rec.Args({"--frames", "1000000", "--trace", "trace.txt"}), dir.path()));
    ASSERT_TRUE(WaitFor(
        [&] { return fs::exists(dir / "zov.3ds") && fs::file_size(dir / "zov.3ds") == kModelSize; },
        20'000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child.pid(), c.signo);
    RunResult r = child.Wait();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, "");
    // Not the orderly path: the file stays.
    EXPECT_TRUE(fs::exists(dir / "zov.3ds"));
    // What was recorded until then is a complete GIF.
    std::string gif = ReadFile(rec.out / "run.gif");
    ASSERT_GT(gif.size(), 800u);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    EXPECT_EQ(gif.back(), ';');
  }
}

TEST(Endings, FailedEraseEndsWithError5AndLeavesTheFile) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "running as root and setpriv is missing";
  TempDir dir("erase");
  Recording rec;
  // Escape comes 20 s into the run, in emulated time; the directory is
  // made read-only for the run's user as soon as the file is complete, long
  // before that.
  WriteFile(rec.out / "keys.txt", "20000 tap Escape\n");
  Launch launch(rec.Args({"--frames", "1000000", "--keys", rec.out / "keys.txt"}), dir.path());
  launch.asNobody = IsRoot();
  Child child(launch);
  ASSERT_TRUE(WaitFor(
      [&] { return fs::exists(dir / "zov.3ds") && fs::file_size(dir / "zov.3ds") == kModelSize; },
      20'000));
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  RunResult r = child.Wait();
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_TRUE(IsRuntimeErrorLine(r.out, 5)) << r.out;
  EXPECT_TRUE(fs::exists(dir / "zov.3ds"));
}

// Hard link, FIFO, and both spellings of the name: what DOS cannot have on
// its drive, each met the DOS way.
TEST(Endings, ANameSharedWithAnotherFileIsLeftToIt) {
  TempDir dir("hardlink");
  Recording rec;
  WriteFile(dir / "precious", "another file's data");
  ASSERT_EQ(link((dir / "precious").c_str(), (dir / "zov.3ds").c_str()), 0);
  RunResult r = RunLauncher({rec.Args({"--frames", "8"}), dir.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "precious"), "another file's data");
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
}

TEST(Endings, AFifoOrDeviceUnderTheNameIsError5AtOnce) {
  struct Case {
    const char* label;
    bool fifo;
  };
  for (const Case& c : {Case{"a FIFO nobody opens", true}, Case{"a link to a device", false}}) {
    SCOPED_TRACE(c.label);
    TempDir dir("fifo");
    Recording rec;
    if (c.fifo) {
      ASSERT_EQ(mkfifo((dir / "zov.3ds").c_str(), 0666), 0);
    } else {
      fs::create_symlink("/dev/null", dir / "ZOV.3ds");
    }
    Launch launch(rec.Args(), dir.path());
    launch.timeoutMs = 20'000;
    RunResult r = RunLauncher(launch);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_TRUE(IsRuntimeErrorLine(r.out, 5)) << r.out;
  }
}

TEST(Endings, BothSpellingsOfTheNameAreOneFile) {
  TempDir dir("spellings");
  Recording rec;
  WriteFile(dir / "zov.3ds", "the lower-case one");
  WriteFile(dir / "ZOV.3DS", "not a model at all");
  RunResult r =
      RunLauncher({rec.Args({"--frames", "8", "--trace", rec.out / "trace.txt"}), dir.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The model was read back (the handlers were installed) and erased: the
  // load found the file the run had written.
  EXPECT_NE(ReadFile(rec.out / "trace.txt").find("out 0021 5C"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "ZOV.3DS"));
  EXPECT_EQ(ReadFile(dir / "zov.3ds"), "the lower-case one");
}

// ---- The private drive -------------------------------------------------------

// The directories left under a TMPDIR of the test's own.
std::vector<std::string> LeftIn(const TempDir& tmp) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
    names.push_back(e.path().string());
  return names;
}

// The model file in the private drive while the run goes on, or "".
std::string PrivateModelFile(const TempDir& tmp) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp.path(), ec)) {
    std::string model = e.path().string() + "/zov.3ds";
    if (fs::file_size(model, ec) == kModelSize) return model;
  }
  return "";
}

TEST(Endings, WithoutDosDirTheRunTouchesNoFileOfTheUsersAndLeavesNothing) {
  struct Case {
    const char* label;
    const char* keys;  // script, or nullptr
    int frames;
    int exitCode;
  };
  const Case cases[] = {
      {"Escape", nullptr, 8, 0},
      {"a break before the handlers", "0 press Ctrl\n0 tap C\n0 release Ctrl\n", 8, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir("private");
    TempDir tmp("private-tmp");
    WriteFile(dir / "zov.3ds", "the user's own file");
    std::vector<std::string> args = {"--record", "run.gif", "--frames", std::to_string(c.frames)};
    if (c.keys != nullptr) {
      WriteFile(dir / "keys.txt", c.keys);
      args.insert(args.end(), {"--keys", "keys.txt"});
    }
    Launch launch(args, dir.path());
    launch.env = {"TMPDIR=" + tmp.path()};
    RunResult r = RunLauncher(launch);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(ReadFile(dir / "zov.3ds"), "the user's own file");
    EXPECT_EQ(LeftIn(tmp), std::vector<std::string>{});
  }
}

TEST(Endings, ThePrivateDriveIsOnlyTheRunsAndGoesWithEverySignal) {
  struct Case {
    std::vector<int> signals;  // sent while the run is stopped, then it continues
    std::set<int> exitCodes;
  };
  // Two signals at once: the second comes while the first is unanswered,
  // the emergency ending.
  const Case cases[] = {
      {{SIGTERM}, {128 + SIGTERM}},
      {{SIGINT}, {128 + SIGINT}},
      {{SIGHUP, SIGTERM}, {128 + SIGHUP, 128 + SIGTERM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signals.back()));
    TempDir dir("private-signal");
    TempDir tmp("private-signal-tmp");
    Launch launch({"--record", "run.gif", "--frames", "1000000"}, dir.path());
    launch.env = {"TMPDIR=" + tmp.path()};
    Child child(launch);
    std::string model;
    ASSERT_TRUE(WaitFor([&] { return !(model = PrivateModelFile(tmp)).empty(); }, 20'000));
    struct stat st;
    ASSERT_EQ(stat(fs::path(model).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    kill(child.pid(), SIGSTOP);
    for (int signo : c.signals) kill(child.pid(), signo);
    kill(child.pid(), SIGCONT);
    RunResult r = child.Wait();
    EXPECT_TRUE(c.exitCodes.count(r.exitCode)) << r.exitCode << " " << r.err;
    EXPECT_EQ(LeftIn(tmp), std::vector<std::string>{});
    // The working directory holds the recording, if a picture came, and
    // nothing else.
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename(), "run.gif");
  }
}

}  // namespace
}  // namespace hosttest
