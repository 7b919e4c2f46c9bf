// The launcher's outputs and exit statuses on the real binary: every status
// of the table in --help, each with one meaning, as one table of runs; an
// output is whole or not there, and an older file under its name stays
// unless a run puts a whole one in its place; a signal during the --model
// check leaves nothing of the model behind.
#include <poll.h>
#include <pty.h>
#include <signal.h>

#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/run_launcher.h"
#include "tests/model3ds/chunk_builder.h"

namespace hosttest {
namespace {

using ::testing::HasSubstr;

constexpr uintmax_t kModelSize = 14725;

std::string Cube() {
  using namespace chunks;
  const Bytes b = model({object("Cube", {simpleMesh(8, 12)})});
  return std::string(b.begin(), b.end());
}

// Every entry of a directory tree, for "nothing left behind".
std::set<std::string> Contents(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    names.insert(fs::relative(e.path(), dir).string());
  return names;
}

// Once the program has written its file (the run is under way, with the
// launcher's handlers in place), signo; runs for it use --dos-dir ".".
std::function<void(Child&, const TempDir&)> SignalWhenRunning(int signo) {
  return [signo](Child& child, const TempDir& dir) {
    ASSERT_TRUE(WaitFor(
        [&] { return fs::exists(dir / "zov.3ds") && fs::file_size(dir / "zov.3ds") == kModelSize; },
        60'000));
    kill(child.pid(), signo);
  };
}

TEST(ExitStatus, EveryStatusHasOneMeaning) {
  struct Case {
    const char* meaning;
    std::vector<std::string> args;
    int status;  // the exit status, or the signal the process ends by
    bool bySignal = false;
    std::function<void(const TempDir&)> before = [](const TempDir&) {};
    std::vector<std::string> env = {};
    std::function<void(Child&, const TempDir&)> during = nullptr;
  };
  const std::string cube = Cube();
  auto withCube = [&](const TempDir& d) { WriteFile(d / "cube.3ds", cube); };
  const Case cases[] = {
      {"Escape: the orderly end", {"--record", "a.gif", "--frames", "8"}, 0},
      {"the program's 0, an output not written",
       {"--timeline", "t.svg", "--keys", "keys.txt"},
       1,
       false,
       [](const TempDir& d) { WriteFile(d / "keys.txt", "10 tap Escape\n"); }},
      // The program's run-time error 2 is its own, not a bad command line.
      // Removed once the first picture is on its way to the PNGs: the
      // program has read its file back by then, and only the erase is left.
      {"run-time error 2: the program's file gone before its erase",
       {"--png", "p", "--frames", "1000000", "--keys", "keys.txt", "--dos-dir", "."},
       2,
       false,
       [](const TempDir& d) { WriteFile(d / "keys.txt", "20000 tap Escape\n"); },
       {},
       [](Child&, const TempDir& d) {
         ASSERT_TRUE(
             WaitFor([&] { return fs::exists(d / "p") && !fs::is_empty(d / "p"); }, 60'000));
         fs::remove(d / "zov.3ds");
       }},
      {"run-time error 5: no file under the program's name",
       {"--record", "a.gif", "--dos-dir", "."},
       5,
       false,
       [](const TempDir& d) { fs::create_symlink("/dev/null", d / "zov.3ds"); }},
      {"a break before the handlers",
       {"--record", "a.gif", "--keys", "keys.txt"},
       255,
       false,
       [](const TempDir& d) {
         WriteFile(d / "keys.txt", "0 press Ctrl\n0 tap C\n0 release Ctrl\n");
       }},
      {"a bad command line", {"--bogus"}, 64},
      {"--select names no object",
       {"--model", "cube.3ds", "--select", "Sphere", "--record", "a.gif"},
       64,
       false,
       withCube},
      {"no model in the --model file",
       {"--model", "cube.3ds", "--record", "a.gif"},
       65,
       false,
       [](const TempDir& d) { WriteFile(d / "cube.3ds", "not a model"); }},
      {"the --model file unreadable", {"--model", "missing.3ds", "--record", "a.gif"}, 66},
      {"the --model file over 16 MiB",
       {"--model", "big.3ds", "--record", "a.gif"},
       67,
       false,
       [](const TempDir& d) { WriteFile(d / "big.3ds", std::string((16u << 20) + 1, '\0')); }},
      {"no way to show the demo",
       {"--window"},
       69,
       false,
       [](const TempDir&) {},
       {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR"}},
      {"an output that cannot be made", {"--record", "no/such/dir/a.gif"}, 73},
      // TMPDIR holds the private drive, with or without --model.
      {"a drive that cannot be made",
       {"--record", "a.gif"},
       73,
       false,
       [](const TempDir&) {},
       {"TMPDIR=/no/such/dir"}},
      {"a drive that cannot be made, with --model",
       {"--model", "cube.3ds", "--record", "a.gif"},
       73,
       false,
       withCube,
       {"TMPDIR=/no/such/dir"}},
      {"a relative TMPDIR is /tmp, with --model",
       {"--model", "cube.3ds", "--record", "a.gif", "--frames", "8"},
       0,
       false,
       withCube,
       {"TMPDIR=relative"}},
      {"host SIGTERM",
       {"--record", "a.gif", "--frames", "1000000", "--dos-dir", "."},
       128 + SIGTERM,
       false,
       [](const TempDir&) {},
       {},
       SignalWhenRunning(SIGTERM)},
      {"host SIGINT: the process ends by it",
       {"--record", "a.gif", "--frames", "1000000", "--dos-dir", "."},
       SIGINT,
       true,
       [](const TempDir&) {},
       {},
       SignalWhenRunning(SIGINT)},
  };
  RunResult help = RunLauncher({{"--help"}, ""});
  const std::string table = help.out.substr(help.out.find("Exit status:"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meaning);
    TempDir dir("exit-status");
    c.before(dir);
    Launch launch(c.args, dir.path());
    launch.env = c.env;
    launch.timeoutMs = 120'000;
    Child child(launch);
    if (c.during) c.during(child, dir);
    RunResult r = child.Wait();
    ASSERT_FALSE(r.timedOut);
    if (c.bySignal) {
      EXPECT_EQ(r.signal, c.status) << r.err;
    } else {
      EXPECT_EQ(r.signal, 0) << r.err;
      EXPECT_EQ(r.exitCode, c.status) << r.err;
      // Each status has its line in the help's table.
      const std::string number = std::to_string(c.status);
      EXPECT_TRUE(table.find("\n  " + number + " ") != std::string::npos ||
                  table.find(" " + number + ",") != std::string::npos || c.status > 128)
          << number << " is not in the table:\n"
          << table;
    }
    // No temporary of an output stays, whatever the ending.
    for (const std::string& name : Contents(dir.path()))
      EXPECT_EQ(name.find(".unchained-"), std::string::npos) << name;
  }
}

// An older file under an output's name stays as it was when the run makes
// nothing to put there, and no temporary is left beside it.
TEST(Outputs, ARunThatMakesNothingLeavesTheOlderFileAsItWas) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* keep;  // the older file
    int status;
    const char* keys = nullptr;
    std::string model = "";
  };
  const Case cases[] = {
      {"a recording of a model the loader refuses",
       {"--record", "keep.gif", "--model", "m.3ds"},
       "keep.gif",
       65,
       nullptr,
       "not a model"},
      {"a trace of a model the loader refuses",
       {"--record", "a.gif", "--trace", "keep.txt", "--model", "m.3ds"},
       "keep.txt",
       65,
       nullptr,
       "not a model"},
      {"a recording of a run that ends before its first picture",
       {"--record", "keep.gif", "--keys", "k.txt"},
       "keep.gif",
       255,
       "0 press Ctrl\n0 tap C\n0 release Ctrl\n"},
      {"a timeline whose stretch the run never reaches",
       {"--timeline", "keep.svg", "--keys", "k.txt"},
       "keep.svg",
       1,
       "10 tap Escape\n"},
      {"frames to replace, none made",
       {"--png", "frames", "--png-replace", "--keys", "k.txt"},
       "frames/frame-0001.png",
       255,
       "0 press Ctrl\n0 tap C\n0 release Ctrl\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir("keep");
    fs::create_directory(dir / "frames");
    WriteFile(dir / c.keep, "precious");
    if (c.keys != nullptr) WriteFile(dir / "k.txt", c.keys);
    if (!c.model.empty()) WriteFile(dir / "m.3ds", c.model);
    const std::set<std::string> before = Contents(dir.path());
    RunResult r = RunLauncher({c.args, dir.path()});
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    EXPECT_EQ(ReadFile(dir / c.keep), "precious");
    EXPECT_EQ(Contents(dir.path()), before);
  }
}

// Two recordings to one file: each says it recorded, and the file is the
// whole GIF of the one that finished last.
TEST(Outputs, OfTwoRunsToOneFileTheLastToFinishWinsWhole) {
  TempDir dir("race");
  WriteFile(dir / "cube.3ds", Cube());
  Child longer(
      Launch({"--record", "same.gif", "--frames", "256", "--model", "cube.3ds"}, dir.path()));
  Child shorter(Launch({"--record", "same.gif", "--frames", "16"}, dir.path()));
  RunResult first = shorter.Wait();
  const std::string shortGif = ReadFile(dir / "same.gif");
  RunResult last = longer.Wait();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(last.exitCode, 0) << last.err;
  EXPECT_THAT(first.err, HasSubstr("recorded 16 pictures"));
  EXPECT_THAT(last.err, HasSubstr("recorded 256 pictures"));
  const std::string gif = ReadFile(dir / "same.gif");
  // Which of the two finished last is the host's choice; the file is one
  // of them whole, with its single trailer at the end.
  ASSERT_GT(gif.size(), 800u);
  EXPECT_EQ(gif.substr(0, 6), "GIF89a");
  EXPECT_EQ(gif.back(), ';');
  if (gif != shortGif) {
    // The longer run finished after the shorter: its recording, not a mix.
    RunResult alone = RunLauncher(
        {{"--record", "alone.gif", "--frames", "256", "--model", "cube.3ds"}, dir.path()});
    ASSERT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_TRUE(gif == ReadFile(dir / "alone.gif"));
  }
  for (const std::string& name : Contents(dir.path()))
    EXPECT_EQ(name.find(".unchained-"), std::string::npos) << name;
}

// A signal while the --model check runs (its anonymous copy of the model
// is open): the run ends with the signal's status and leaves nothing in
// TMPDIR or beside the model.
TEST(ModelCheck, ASignalDuringTheCheckLeavesNothingBehind) {
  using namespace chunks;
  // 16 MiB of empty chunks after the object, in the editor: the check walks
  // every one of them.
  Bytes body;
  body.reserve(16u << 20);
  while (body.size() + 6 <= (16u << 20) - 4096) {
    const Bytes empty = chunk(0x0001, {});
    body.insert(body.end(), empty.begin(), empty.end());
  }
  const Bytes big = mainChunk({editor({object("Cube", {simpleMesh(8, 12)}), body})});
  TempDir dir("check-signal");
  WriteFile(dir / "big.3ds", std::string(big.begin(), big.end()));
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signo));
    TempDir tmp("check-signal-tmp");
    Launch launch({"--model", "big.3ds", "--record", "out.gif", "--frames", "1000000"}, dir.path());
    launch.env = {"TMPDIR=" + tmp.path()};
    Child child(launch);
    // The check has its copy open: an anonymous file, in no directory.
    const std::string fds = "/proc/" + std::to_string(child.pid()) + "/fd";
    bool checking = WaitFor(
        [&] {
          std::error_code ec;
          for (const auto& e : fs::directory_iterator(fds, ec)) {
            if (fs::read_symlink(e.path(), ec).string().find("unchained-model-check") !=
                std::string::npos)
              return true;
          }
          return !child.Running();
        },
        60'000);
    ASSERT_TRUE(checking);
    kill(child.pid(), signo);
    RunResult r = child.Wait();
    ASSERT_FALSE(r.timedOut);
    if (signo == SIGINT) {
      EXPECT_EQ(r.signal, SIGINT) << r.err;
    } else {
      EXPECT_EQ(r.exitCode, 128 + signo) << r.err;
    }
    EXPECT_EQ(Contents(tmp.path()), std::set<std::string>{});
    EXPECT_EQ(Contents(dir.path()), std::set<std::string>{"big.3ds"});
  }
}

// A shell loop of recordings stops at the first Ctrl-C: the launcher ends
// by SIGINT, which tells the shell it was interrupted (an exit status alone
// would let the loop go on to its next recording).
TEST(ExitStatus, ACtrlCStopsAShellLoopOfRecordings) {
  if (!ToolExists("bash")) GTEST_SKIP() << "no bash";
  TempDir dir("shell-loop");
  const std::string loop =
      "for i in 1 2 3; do echo $i >> started.txt; '" + kBinary +
      "' --record a.gif --frames 1000000 --dos-dir .; done; echo after >> started.txt";
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(dir.path().c_str()) != 0) _exit(121);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execlp("bash", "bash", "-c", loop.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const bool running = WaitFor(
      [&] { return fs::exists(dir / "zov.3ds") && fs::file_size(dir / "zov.3ds") == kModelSize; },
      60'000);
  // Ctrl-C in a terminal: SIGINT to the whole foreground group.
  kill(-pid, SIGINT);
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60'000);
  if (!ended) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(running);
  ASSERT_TRUE(ended) << "the loop went on";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(ReadFile(dir / "started.txt"), "1\n");
}

// A long headless run says how far it has come on standard error (here a
// file: a line now and then), and one ended before its stretch leaves no
// timeline, nor a temporary of one.
TEST(Progress, ALongTimelineRunSaysHowFarItIs) {
  TempDir dir("progress");
  Launch launch({"--timeline", "t.svg", "--from", "3600000"}, dir.path());
  Child child(launch);
  const bool said = WaitFor(
      [&] {
        return child.ErrSoFar().find("unchained: timeline: the run at ") != std::string::npos ||
               !child.Running();
      },
      60'000);
  ASSERT_TRUE(said);
  kill(child.pid(), SIGTERM);
  RunResult r = child.Wait();
  EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
  EXPECT_THAT(r.err, HasSubstr(" ms, drawing from 3600000 ms ("));
  EXPECT_THAT(r.err, HasSubstr("'t.svg' not written"));
  EXPECT_EQ(Contents(dir.path()), std::set<std::string>{});
}

// On a terminal the progress is one line, rewritten in place, and erased
// before the run's last words.
TEST(Progress, OnATerminalItIsOneLineRewrittenAndErased) {
  TempDir dir("progress-pty");
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(slave, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(121);
    execl(kBinary.c_str(), kBinary.c_str(), "--timeline", "t.svg", "--from", "3600000",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  ASSERT_GT(pid, 0);
  std::string seen;
  // Reads what has come, at most 64 KiB in all: the progress is small.
  auto readSome = [&] {
    char buffer[4096];
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && seen.size() < 65536) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) seen.append(buffer, static_cast<size_t>(n));
    }
  };
  const std::string line = "\runchained: timeline: the run at ";
  auto count = [&] {
    size_t n = 0;
    for (size_t at = seen.find(line); at != std::string::npos; at = seen.find(line, at + 1)) ++n;
    return n;
  };
  const bool rewritten = WaitFor(
      [&] {
        readSome();
        return count() >= 2;
      },
      60'000);
  kill(pid, SIGTERM);
  int status = 0;
  const bool ended = WaitFor(
      [&] {
        readSome();
        return waitpid(pid, &status, WNOHANG) == pid;
      },
      60'000);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  for (int i = 0; i < 10; ++i) readSome();
  close(master);
  ASSERT_TRUE(rewritten) << seen;
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  // Every update rewrites the one line: no line break until the progress
  // is erased, then the run's own line.
  const size_t erased = seen.rfind("\r\x1b[K");
  ASSERT_NE(erased, std::string::npos) << seen;
  EXPECT_EQ(seen.substr(0, erased).find('\n'), std::string::npos) << seen;
  EXPECT_THAT(seen.substr(erased), HasSubstr("'t.svg' not written"));
}

}  // namespace
}  // namespace hosttest
