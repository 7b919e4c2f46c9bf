// The terminal view end to end in a tmux pane of the test's own: it draws
// half blocks in true colour on the alternate screen, typed keys reach the
// PC as set-1 codes (Ctrl-C too: it is a key in raw mode), Escape ends the
// run in order, and the terminal is given back, also after a signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/run_launcher.h"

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

  std::string Tmux(const std::string& args) {
    return Output("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null");
  }

  // The launcher in a 120x40 pane; the shell records its exit code and
  // stays, so the pane can be looked at afterwards.
  void Start(const TempDir& dir, const std::string& more = "") {
    std::string script = "cd " + Quote(dir.path()) + " && " + Quote(kBinary) + " --terminal --trace trace.txt --dos-dir ." +
                         more + " 2>err.txt; echo \"EXIT=$?\" > exit.txt; echo ALL-DONE; sleep 600";
    Tmux("new-session -d -s demo -x 120 -y 40 " + Quote("sh -c " + Quote(script)));
  }

  std::string Format(const std::string& format) {
    std::string out = Tmux("display-message -p -t demo " + Quote(format));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  bool WaitUntilRunning(const TempDir& dir) {
    return WaitFor(
        [&] {
          return ReadFile(dir / "trace.txt").find("out 0021 5C") != std::string::npos &&
                 Format("#{alternate_on}") == "1";
        },
        30'000);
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

  for (const char* keys : {"a", "A", "!", "Up", "Home", "PageDown", "F5", "M-x", "C-c"}) {
    Tmux(std::string("send-keys -t demo ") + Quote(keys));
    // One key at a time: Alt-x is ESC x, and must not run into the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Tmux("send-keys -t demo Escape");
  EXPECT_EQ(ExitCode(dir), 0);
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));

  // The terminal as it was: normal screen, cursor shown, the shell's line there.
  EXPECT_TRUE(WaitFor([&] { return Tmux("capture-pane -p -t demo").find("ALL-DONE") != std::string::npos; }, 10'000));
  EXPECT_EQ(Format("#{alternate_on}"), "0");
  EXPECT_EQ(Format("#{cursor_flag}"), "1");

  std::vector<unsigned> read = KeyboardBytesRead(ReadTrace(dir / "trace.txt"));
  // Each key pressed then released; Ctrl-C as Ctrl held around C.
  const std::vector<std::vector<unsigned>> expected = {
      {0x1E, 0x9E},                          // a
      {0x2A, 0x1E, 0x9E, 0xAA},              // A: Shift held around it
      {0x2A, 0x02, 0x82, 0xAA},              // !: Shift + 1
      {0xE0, 0x48, 0xE0, 0xC8},              // cursor up
      {0xE0, 0x47, 0xE0, 0xC7},              // Home
      {0xE0, 0x51, 0xE0, 0xD1},              // Page Down
      {0x3F, 0xBF},                          // F5
      {0x38, 0x2D, 0xAD, 0xB8},              // Alt-x
      {0x1D, 0x2E, 0xAE, 0x9D},              // Ctrl-C
      {0x01, 0x81},                          // Escape
  };
  for (const std::vector<unsigned>& codes : expected) {
    EXPECT_TRUE(ContainsRun(read, codes)) << "missing the codes starting " << std::hex << codes[0] << " "
                                          << codes[1];
  }
}

TEST_F(TerminalTest, TerminalIsGivenBackAfterSigterm) {
  TempDir dir("terminal-term");
  Start(dir);
  ASSERT_TRUE(WaitUntilRunning(dir));
  std::string shell = Format("#{pane_pid}");
  std::string pid = Output("pgrep -P " + shell + " -x unchained");
  ASSERT_FALSE(pid.empty());
  kill(static_cast<pid_t>(std::atoi(pid.c_str())), SIGTERM);
  EXPECT_EQ(ExitCode(dir), 128 + SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return Tmux("capture-pane -p -t demo").find("ALL-DONE") != std::string::npos; }, 10'000));
  EXPECT_EQ(Format("#{alternate_on}"), "0");
  EXPECT_EQ(Format("#{cursor_flag}"), "1");
  // Not the orderly path: the file stays.
  EXPECT_TRUE(fs::exists(dir / "zov.3ds"));
}

TEST_F(TerminalTest, SpinsAModelOfYourOwn) {
  TempDir dir("terminal-model");
  const std::string image = ReadFile(UNCHAINED_SHARED_DIR "/corpus3ds/assimp-nonbsd__Granate.3DS");
  ASSERT_FALSE(image.empty());
  WriteFile(dir / "mine.3ds", image);
  Start(dir, " --model mine.3ds");
  ASSERT_TRUE(WaitUntilRunning(dir)) << Tmux("capture-pane -p -t demo") << ReadFile(dir / "err.txt");
  ASSERT_TRUE(WaitFor([&] { return Tmux("capture-pane -p -e -t demo").find("\xe2\x96\x80") != std::string::npos; },
                      10'000));
  Tmux("send-keys -t demo Escape");
  EXPECT_EQ(ExitCode(dir), 0);
  EXPECT_THAT(ReadFile(dir / "err.txt"), HasSubstr("unchained: divisor 0.106825016 (3DDAC713h)"));
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
  EXPECT_EQ(ReadFile(dir / "mine.3ds"), image);
}

}  // namespace
}  // namespace hosttest
