// The launcher's command line on the real binary: help and version, bad
// options and key scripts (usage, exit code 64, the system never started),
// and the choice of front end when there is no display and no terminal.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/run_launcher.h"

namespace hosttest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// No display of any kind for SDL to open, as in a plain terminal session
// (no runtime directory either).
const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                             "XDG_RUNTIME_DIR"};

TEST(Launcher, HelpAndVersion) {
  TempDir dir("help");
  RunResult help = RunLauncher({{"--help"}, dir.path()});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage:"));
  for (const char* option : {"--window", "--terminal", "--record", "--png", "--frames", "--keys",
                             "--trace", "--dos-dir"}) {
    EXPECT_THAT(help.out, HasSubstr(option));
  }
  EXPECT_THAT(help.out, HasSubstr("nanoseconds"));
  EXPECT_EQ(help.err, "");

  RunResult version = RunLauncher({{"--version"}, dir.path()});
  EXPECT_EQ(version.exitCode, 0);
  // "unchained MAJOR.MINOR.PATCH", and from a checkout "+" what git says of
  // the commit (cmake/version.cmake).
  EXPECT_THAT(version.out,
              ::testing::MatchesRegex("unchained [0-9]+\\.[0-9]+\\.[0-9]+(\\+[0-9a-z.]+)?\n"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Launcher, BadCommandLinesExitWith64BeforeTheSystemRuns) {
  struct Case {
    std::vector<std::string> args;
    const char* named;        // what the message must name
    const char* linkTo = "";  // a link.txt planted first, to this (dangling) target
  };
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"stray"}, "stray"},
      {{"--record"}, "--record"},
      {{"--frames", "0", "--record", "a.gif"}, "--frames"},
      {{"--frames", "12x", "--record", "a.gif"}, "--frames"},
      {{"--frames", "8"}, "--frames"},
      {{"--window", "--terminal"}, "--window"},
      {{"--terminal", "--record", "a.gif"}, "--terminal"},
      {{"--gif-scale-down", "3", "--record", "a.gif"}, "--gif-scale-down"},
      // --record's format is its extension's; the video options need a video.
      {{"--record", "demo.avi"}, ".gif, .mp4, .webm or .mkv"},
      {{"--record", "mp4"}, "'mp4'"},
      {{"--video-rate", "60", "--record", "a.gif"}, "--video-rate"},
      {{"--video-rate", "0", "--record", "a.mp4"}, "--video-rate"},
      {{"--video-size", "1280x720", "--record", "a.mp4"}, "--video-size"},
      {{"--video-size", "320x200", "--record", "a.webm"}, "--video-size"},
      {{"--video-quality", "20", "--record", "a.mkv"}, "--video-quality"},
      {{"--video-quality", "52", "--record", "a.mp4"}, "--video-quality"},
      {{"--help=yes"}, "--help"},
      // An output that is the program's own file on the drive, in any case.
      {{"--dos-dir", ".", "--record", "zov.3ds"}, "zov.3ds"},
      {{"--dos-dir", ".", "--record", "a.gif", "--trace", "./ZOV.3DS"}, "ZOV.3DS"},
      {{"--dos-dir", ".", "--png", "Zov.3ds/"}, "Zov.3ds"},
      {{"--dos-dir", ".", "--record", "a.gif", "--trace", "link.txt"}, "link.txt", "ZOV.3ds"},
      // Names and values are shown escaped, never as terminal controls.
      {{"--\x1b[2Jbogus"}, "--\\x1b[2Jbogus"},
      {{"--timeline", "t.svg", "--from", "1\x1b[31mRED"}, "'1\\x1b[31mRED'"},
      {{"--timeline", "t.svg", "--span", "\x1b]0;owned\x07"}, "'\\x1b]0;owned\\x07'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    TempDir dir("badopt");
    if (*c.linkTo != '\0') fs::create_symlink(c.linkTo, dir / "link.txt");
    RunResult r = RunLauncher({c.args, dir.path()});
    EXPECT_EQ(r.exitCode, 64);
    // One line that names the fault and points to the help, not the help.
    EXPECT_THAT(r.err, HasSubstr(c.named));
    EXPECT_THAT(r.err, HasSubstr("see --help"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
              *c.linkTo ? 1 : 0);
  }
}

TEST(Launcher, BadKeyScriptsAreNamedWithTheirLine) {
  struct Case {
    const char* script;
    const char* named;
  };
  const Case cases[] = {
      {"10 tap A\nsoon tap B\n", "keys.txt:2"},
      {"10 tap NoSuchKey\n", "NoSuchKey"},
      {"10 bytes 1D ZZ\n", "ZZ"},
      {"10 bytes\n", "bytes"},
      {"10 wiggle A\n", "wiggle"},
      {"10 release Pause\n", "Pause"},
      {"10 tap A B\n", "B"},
      {"10 tap \x1b]0;owned\x07\n", "\\x1b]0;owned\\x07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TempDir dir("badkeys");
    WriteFile(dir / "keys.txt", c.script);
    RunResult r = RunLauncher({{"--record", "a.gif", "--keys", "keys.txt"}, dir.path()});
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_THAT(r.err, HasSubstr(c.named));
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
    EXPECT_FALSE(fs::exists(dir / "a.gif"));
  }
  TempDir dir("nokeys");
  RunResult r = RunLauncher({{"--record", "a.gif", "--keys", "missing.txt"}, dir.path()});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_THAT(r.err, HasSubstr("missing.txt"));
}

TEST(Launcher, KeyScriptsThatNeverEndOrNeverComeAreRefused) {
  struct Case {
    const char* label;
    std::string source;  // "" for a FIFO made in the test's directory
    const char* named;
  };
  TempDir big("bigkeys");
  WriteFile(big / "keys.txt", std::string(2 << 20, '#'));
  const Case cases[] = {
      {"an endless device", "/dev/zero", "1 MiB"},
      {"a file too long for a script", big / "keys.txt", "1 MiB"},
      {"a FIFO nobody writes to", "", "nothing"},
      {"a directory", big.path(), "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir("endlesskeys");
    std::string source = c.source;
    if (source.empty()) {
      source = dir / "fifo";
      ASSERT_EQ(mkfifo(source.c_str(), 0666), 0);
    }
    Launch launch({"--record", "a.gif", "--keys", source}, dir.path());
    launch.timeoutMs = 20'000;
    RunResult r = RunLauncher(launch);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_THAT(r.err, HasSubstr(c.named));
    EXPECT_FALSE(fs::exists(dir / "a.gif"));
  }
}

TEST(Launcher, ATraceThatCannotBeWrittenFailsTheRun) {
  struct Case {
    const char* label;
    bool smallDisk;  // a 64 KiB tmpfs (root only) instead of /dev/full
  };
  for (const Case& c : {Case{"/dev/full", false}, Case{"a full disk", true}}) {
    SCOPED_TRACE(c.label);
    TempDir dir("fulltrace");
    std::string trace = "/dev/full";
    bool mounted = false;
    if (c.smallDisk) {
      if (!IsRoot()) continue;  // mounting needs root; /dev/full shows the same
      fs::create_directory(dir / "disk");
      mounted = mount("tmpfs", (dir / "disk").c_str(), "tmpfs", 0, "size=64k") == 0;
      if (!mounted) continue;
      trace = dir / "disk/trace.txt";
    }
    RunResult r =
        RunLauncher({{"--record", "a.gif", "--frames", "8", "--trace", trace}, dir.path()});
    if (mounted) umount2((dir / "disk").c_str(), MNT_DETACH);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr(trace));
    EXPECT_THAT(r.err, HasSubstr(std::strerror(ENOSPC)));
    // The run itself went on to its orderly end; a trace cut short is not
    // left as if it were one (a device is no file to remove).
    EXPECT_TRUE(fs::exists(dir / "a.gif"));
    if (c.smallDisk) {
      EXPECT_FALSE(fs::exists(trace));
      EXPECT_TRUE(fs::is_empty(dir / "disk"));
    }
  }
}

TEST(Launcher, WithoutDisplayOrTerminalItPointsToTheRecorder) {
  TempDir dir("nowhere");
  Launch launch({}, dir.path());
  launch.env = kNoDisplay;
  RunResult r = RunLauncher(launch);  // standard output is a file
  EXPECT_EQ(r.exitCode, 69);
  EXPECT_THAT(r.err, HasSubstr("--record"));
  // Only the launcher speaks: nothing the libraries behind SDL print.
  EXPECT_THAT(r.err, Not(HasSubstr("XDG_RUNTIME_DIR")));
  EXPECT_EQ(r.err.rfind("unchained: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));  // the system never started
}

TEST(Launcher, ForcedFrontEndsThatCannotOpenSayWhy) {
  TempDir dir("forced");
  Launch window({"--window"}, dir.path());
  window.env = kNoDisplay;
  RunResult w = RunLauncher(window);
  EXPECT_EQ(w.exitCode, 69);
  EXPECT_THAT(w.err, HasSubstr("window"));
  EXPECT_THAT(w.err, Not(HasSubstr("XDG_RUNTIME_DIR")));

  RunResult t = RunLauncher({{"--terminal"}, dir.path()});
  EXPECT_EQ(t.exitCode, 69);
  EXPECT_THAT(t.err, HasSubstr("terminal"));

  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
}

// An output or a drive that cannot be made or opened: 73, before the run.
TEST(Launcher, OutputsAndDrivesThatCannotBeMadeExitWith73) {
  const std::vector<std::string> cases[] = {
      {"--record", "no/such/dir/a.gif"},
      {"--timeline", "no/such/dir/t.svg"},
      {"--record", "a.gif", "--trace", "no/such/dir/trace.txt"},
      {"--png", "no/such/dir/frames"},
      {"--dos-dir", "no/such/dir", "--record", "a.gif"},
      {"--dos-dir", "/dev/null", "--record", "a.gif"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    TempDir dir("cannot-make");
    RunResult r = RunLauncher({args, dir.path()});
    EXPECT_EQ(r.exitCode, 73) << r.err;
    EXPECT_THAT(r.err, ::testing::AnyOf(HasSubstr("no/such/dir"), HasSubstr("/dev/null")));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(Launcher, RunTimeTextGoesToStandardOutputUnchanged) {
  // The run-time error line, CR LF and all, is the only output of a failed
  // create; a directory in the file's place refuses it even for root.
  TempDir dir("console");
  TempDir out("console-out");
  fs::create_directory(dir / "zov.3ds");
  RunResult r = RunLauncher({{"--record", out / "a.gif", "--dos-dir", "."}, dir.path()});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_TRUE(IsRuntimeErrorLine(r.out, 5)) << r.out;
  // No picture was ever shown: no GIF is left behind, and stderr says so.
  EXPECT_FALSE(fs::exists(out / "a.gif"));
  EXPECT_THAT(r.err, HasSubstr("a.gif"));
}

}  // namespace
}  // namespace hosttest
