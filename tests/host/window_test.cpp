// The SDL window end to end under a virtual X server of the test's own:
// it opens and shows the mesh (an F12 screenshot of several colours), real
// key presses reach the PC as set-1 codes, Escape ends the run in order,
// and so does closing the window the way a window manager asks.
#include <poll.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/run_launcher.h"
#include "tests/host/x11_close.h"
#include "tests/support/corpus.h"
#include "tests/support/virtual_display.h"

namespace hosttest {
namespace {

using support::VirtualDisplay;

std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  pclose(p);
  return out;
}

class WindowTest : public ::testing::Test {
 protected:
  explicit WindowTest(const char* screen = "1280x1024x24") : display_(screen) {}

  void SetUp() override {
    if (!ToolExists("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (!ToolExists("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
  }

  std::string Xdotool(const std::string& args) {
    return Output("DISPLAY=" + display_.name() + " timeout -k 5 30 xdotool " + args +
                  " 2>/dev/null");
  }

  // The launcher's window, once it is mapped; 0 if it never came.
  unsigned long WaitForWindow(Child& child) {
    unsigned long id = 0;
    WaitFor(
        [&] {
          std::string out = Xdotool("search --onlyvisible --name '^unchained: Escape ends'");
          id = std::strtoul(out.c_str(), nullptr, 10);
          return id != 0 || !child.Running();
        },
        30'000);
    return id;
  }

  void Focus(unsigned long id) {
    Xdotool("windowfocus " + std::to_string(id));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  Child Start(const TempDir& dir, const std::vector<std::string>& more = {}) {
    Launch launch({"--window", "--trace", "trace.txt", "--dos-dir", "."}, dir.path());
    launch.args.insert(launch.args.end(), more.begin(), more.end());
    launch.env = {"DISPLAY=" + display_.name(), "SDL_VIDEODRIVER=x11", "WAYLAND_DISPLAY"};
    // Under AddressSanitizer: the X, D-Bus and OpenGL libraries SDL loads keep
    // allocations to the end of the process (some in a driver unloaded by
    // then, which no suppression can name); leak checking stays on for the
    // runs without a window.
    const char* asan = std::getenv("ASAN_OPTIONS");
    launch.env.push_back(std::string("ASAN_OPTIONS=") +
                         (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0");
    launch.timeoutMs = 60'000;
    return Child(launch);
  }

  VirtualDisplay display_;
};

std::vector<std::string> Screenshots(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind("unchained-", 0) == 0 && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(e.path().string());
    }
  }
  return found;
}

TEST_F(WindowTest, ShowsTheMeshTakesKeysAndEndsOnEscape) {
  TempDir dir("window");
  Child child = Start(dir);
  unsigned long id = WaitForWindow(child);
  ASSERT_NE(id, 0u) << child.ErrSoFar();
  Focus(id);

  // Screenshots until the mesh is on them (the first pictures are black).
  size_t colours = 0;
  uint32_t width = 0, height = 0;
  for (int attempt = 0; attempt < 40 && colours < 16; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    for (const std::string& old : Screenshots(dir.path(), ".png")) fs::remove(old);
    Xdotool("key F12");
    WaitFor([&] { return Screenshots(dir.path(), "-320x200.png").size() == 1; }, 5'000);
    std::vector<std::string> shots = Screenshots(dir.path(), "-4x3.png");
    if (shots.size() == 1) colours = ColoursIn(shots[0], width, height);
  }
  EXPECT_GE(colours, 16u) << "the screenshot shows no mesh";
  // And the X server has it in the window, not only the screenshot.
  EXPECT_GE(ColoursShown(display_.name(), id), 16u);
  EXPECT_EQ(width, 1600u);  // 4:3, in whole pixels
  EXPECT_EQ(height, 1200u);
  std::vector<std::string> raw = Screenshots(dir.path(), "-320x200.png");
  ASSERT_EQ(raw.size(), 1u);
  PngInfo info = ReadPngInfo(raw[0]);
  EXPECT_EQ(info.width, 320u);
  EXPECT_EQ(info.height, 200u);
  EXPECT_EQ(info.colourType, 3);
  EXPECT_TRUE(info.hasPhys);
  // The title says how to end and what F11 and F12 do; after F12, for a few
  // seconds, that it saved and where.
  EXPECT_THAT(Xdotool("getwindowname " + std::to_string(id)),
              ::testing::HasSubstr("unchained: screenshot saved: " +
                                   fs::canonical(dir.path()).string() + "/unchained-"));
  EXPECT_TRUE(WaitFor(
      [&] {
        return Xdotool("getwindowname " + std::to_string(id))
                   .rfind("unchained: Escape ends, F11 full screen, F12 screenshot", 0) == 0;
      },
      10'000));

  // Full screen and back, twice over: the launcher's keys, not the PC's.
  Xdotool("key F11");
  Xdotool("key F11");
  Xdotool("key alt+Return");
  Xdotool("key alt+Return");
  Xdotool("key a");
  Xdotool("key shift+b");
  Xdotool("key Up");
  Xdotool("key KP_Enter");
  Xdotool("key Control_R");
  Xdotool("key Pause");
  Xdotool("key Escape");
  RunResult r = child.Wait();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
  EXPECT_THAT(r.err, ::testing::HasSubstr("screenshot"));

  std::vector<unsigned> read = KeyboardBytesRead(ReadTrace(dir / "trace.txt"));
  EXPECT_TRUE(ContainsRun(read, {0x1E, 0x9E}));
  // Shift and B (xdotool may let go of them in either order).
  EXPECT_TRUE(ContainsRun(read, {0x2A, 0x30}));
  EXPECT_TRUE(ContainsRun(read, {0xE0, 0x48, 0xE0, 0xC8}));
  EXPECT_TRUE(ContainsRun(read, {0xE0, 0x1C, 0xE0, 0x9C}));
  EXPECT_TRUE(ContainsInOrder(read, {0xE0, 0x1D, 0xE0, 0x9D}));
  EXPECT_TRUE(ContainsRun(read, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}));
  EXPECT_TRUE(ContainsRun(read, {0x01, 0x81}));
  // Alt reaches the PC; the Enter that toggled full screen does not.
  EXPECT_TRUE(ContainsRun(read, {0x38, 0xB8}));
  // F11, F12 and that Enter are the launcher's: the PC never sees them.
  for (size_t i = 0; i < read.size(); ++i) {
    unsigned b = read[i];
    EXPECT_NE(b, 0x57u);
    EXPECT_NE(b, 0xD7u);
    EXPECT_NE(b, 0x58u);
    EXPECT_NE(b, 0xD8u);
    bool extended = i > 0 && read[i - 1] == 0xE0;  // the keypad Enter is E0 1C
    if (!extended) {
      EXPECT_NE(b, 0x1Cu);
      EXPECT_NE(b, 0x9Cu);
    }
  }
}

// Started where nothing may be written as a picture's home (the root, as a
// desktop starts programs), F12 saves in the pictures folder, made if need be.
TEST_F(WindowTest, AScreenshotFromTheRootGoesToThePicturesFolder) {
  TempDir home("window-home");
  Launch launch({"--window"}, "/");
  launch.env = {"DISPLAY=" + display_.name(), "SDL_VIDEODRIVER=x11", "WAYLAND_DISPLAY",
                "HOME=" + home.path(), "XDG_PICTURES_DIR"};
  const char* asan = std::getenv("ASAN_OPTIONS");
  launch.env.push_back(std::string("ASAN_OPTIONS=") +
                       (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0");
  launch.timeoutMs = 60'000;
  Child child(launch);
  unsigned long id = WaitForWindow(child);
  ASSERT_NE(id, 0u) << child.ErrSoFar();
  Focus(id);
  Xdotool("key F12");
  EXPECT_TRUE(WaitFor(
      [&] {
        return fs::exists(home / "Pictures") &&
               Screenshots(home / "Pictures", "-320x200.png").size() == 1;
      },
      10'000));
  EXPECT_EQ(Screenshots(home / "Pictures", "-4x3.png").size(), 1u);
  Xdotool("key Escape");
  RunResult r = child.Wait();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr("unchained: screenshot: " + home.path() +
                                          "/Pictures/unchained-"));
}

TEST_F(WindowTest, FullScreenWithoutAWindowManagerCoversTheScreenWithTheWholePicture) {
  // The virtual X server runs no window manager: the full screen is the
  // launcher's own, and the 4:3 picture must sit in its middle, whole.
  TempDir dir("fullscreen");
  Child child = Start(dir);
  unsigned long id = WaitForWindow(child);
  ASSERT_NE(id, 0u) << child.ErrSoFar();
  ASSERT_TRUE(WaitUntilHandlersRun(dir / "trace.txt", 20'000));
  Focus(id);
  Geometry windowed, screen, now;
  ASSERT_TRUE(WindowGeometry(display_.name(), id, windowed));
  int firstLit = -1, lastLit = -1;
  ASSERT_TRUE(LitRowsOfScreen(display_.name(), screen, firstLit, lastLit));

  Xdotool("key F11");
  EXPECT_TRUE(
      WaitFor([&] { return WindowGeometry(display_.name(), id, now) && now == screen; }, 5'000))
      << now.width << "x" << now.height << "+" << now.x << "+" << now.y;
  // 1280x1024: a 1280x960 picture with 32 black rows above and below it.
  const int top = (screen.height - screen.width * 3 / 4) / 2;
  EXPECT_TRUE(WaitFor(
      [&] {
        return LitRowsOfScreen(display_.name(), screen, firstLit, lastLit) && firstLit == top &&
               lastLit == screen.height - top - 1;
      },
      5'000))
      << "lit rows " << firstLit << ".." << lastLit;

  Xdotool("key F11");
  EXPECT_TRUE(
      WaitFor([&] { return WindowGeometry(display_.name(), id, now) && now == windowed; }, 5'000))
      << now.width << "x" << now.height << "+" << now.x << "+" << now.y;
  Xdotool("key Escape");
  RunResult r = child.Wait();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(WindowTest, ClosingTheWindowEndsTheRunInOrder) {
  TempDir dir("close");
  Child child = Start(dir);
  unsigned long id = WaitForWindow(child);
  ASSERT_NE(id, 0u) << child.ErrSoFar();
  // Let it reach the running phase (the handlers in place).
  ASSERT_TRUE(WaitUntilHandlersRun(dir / "trace.txt", 20'000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Xvfb renders GL in software, so the window scales on the CPU: the GL
  // libraries stay out of the process (they were tried in a child of its
  // own, gone by now), and its end need not unmap them.
  std::string maps = ReadFile("/proc/" + std::to_string(child.pid()) + "/maps");
  ASSERT_FALSE(maps.empty());
  for (const char* library : {"libGLX_mesa", "_dri.so", "libLLVM"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
  EXPECT_EQ(Output("pgrep -P " + std::to_string(child.pid())), "");
  ASSERT_TRUE(AskToClose(display_.name(), id));
  RunResult r = child.Wait();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
  std::vector<unsigned> read = KeyboardBytesRead(ReadTrace(dir / "trace.txt"));
  EXPECT_TRUE(ContainsRun(read, {0x01, 0x81}));
}

TEST_F(WindowTest, SpinsAModelOfYourOwn) {
  TempDir dir("window-model");
  const std::string path = support::kCorpusDir + "/assimp-nonbsd__Granate.3DS";
  const std::string image = ReadFile(path);
  if (image.empty()) GTEST_SKIP() << support::CorpusMissing(path);
  ASSERT_FALSE(image.empty());
  WriteFile(dir / "mine.3ds", image);
  Child child = Start(dir, {"--model", "mine.3ds"});
  unsigned long id = WaitForWindow(child);
  ASSERT_NE(id, 0u) << child.ErrSoFar();
  ASSERT_TRUE(WaitUntilHandlersRun(dir / "trace.txt", 20'000));
  Focus(id);
  Xdotool("key Escape");
  RunResult r = child.Wait();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(
      r.err,
      ::testing::HasSubstr(
          "unchained: centred: moved by (8.785, -28.7, -1.476); divisor 0.0526 fits a whole turn\n"));
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
  EXPECT_EQ(ReadFile(dir / "mine.3ds"), image);
}

// A model the program refuses ends on the PC's text screen: its one line, in
// light grey on black at the top left, stays until a key or a close. The
// launcher's advice on which objects would fit is on standard error by
// then, not held back until the screen goes.
TEST_F(WindowTest, ARefusedModelShowsTheTextScreenUntilAKeyOrAClose) {
  const std::string path = support::kCorpusDir + "/assimp-nonbsd__jeep1.3ds";
  if (ReadFile(path).empty()) GTEST_SKIP() << support::CorpusMissing(path);
  const std::string line = "Too many coordinates. Increase ARRAY_MAXCOORDS constant.";
  for (const char* ending : {"key", "close"}) {
    SCOPED_TRACE(ending);
    TempDir dir("window-refused");
    Child child = Start(dir, {"--model", path});
    unsigned long id = 0;
    WaitFor(
        [&] {
          id = std::strtoul(Xdotool("search --onlyvisible --name 'text screen'").c_str(), nullptr,
                            10);
          return id != 0 || !child.Running();
        },
        30'000);
    ASSERT_NE(id, 0u) << child.ErrSoFar();
    Geometry lit, whole;
    ASSERT_TRUE(WaitFor([&] { return LitBoxOfWindow(display_.name(), id, lit, whole); }, 10'000));
    EXPECT_EQ(ColoursShown(display_.name(), id), 2u);  // light grey on black
    // One row of 80x25 at the top, as wide as the line's characters.
    const double cellWidth = whole.width / 80.0, cellHeight = whole.height / 25.0;
    EXPECT_LT(lit.x, cellWidth);
    EXPECT_LT(lit.y + lit.height, cellHeight + 1);
    EXPECT_NEAR(lit.x + lit.width, line.size() * cellWidth, cellWidth);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(child.Running()) << "the text screen went by itself";
    EXPECT_THAT(child.ErrSoFar(), ::testing::HasSubstr(" would fit ("));
    if (std::string(ending) == "key") {
      Focus(id);
      Xdotool("key space");
    } else {
      ASSERT_TRUE(AskToClose(display_.name(), id));
    }
    RunResult r = child.Wait();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;  // the program's own ending
    EXPECT_EQ(r.out, line + "\r\n");
    const size_t advice = r.err.find(" would fit (");
    ASSERT_NE(advice, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" would fit (", advice + 1), std::string::npos) << "advice given twice";
  }
}

// The window runs paced, on the same emulated clock as the recorder: fed the
// same key script, it makes the same port accesses at the same nanoseconds,
// and ends on the script's Escape release.
TEST_F(WindowTest, PacedRunFedAScriptGivesTheRecordersTrace) {
  TempDir dir("window-script");
  WriteFile(dir / "keys.txt", kTypingScript);
  Child child = Start(dir, {"--keys", "keys.txt"});
  RunResult r = child.Wait();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string paced = ReadFile(dir / "trace.txt");
  std::string recorded = RecorderTrace(dir / "keys.txt");
  EXPECT_TRUE(ContainsRun(KeyboardBytesRead(ReadTrace(dir / "trace.txt")),
                          {0x1D, 0x2E, 0xAE, 0x9D, 0x01, 0x81}));
  EXPECT_GT(paced.size(), 1'000'000u);
  EXPECT_TRUE(paced == recorded) << "the traces differ: " << paced.size() << " and "
                                 << recorded.size() << " bytes";
}

// The inside view on a screen where it fits one to one.
class InsideWindowTest : public WindowTest {
 protected:
  InsideWindowTest() : WindowTest("1920x1080x24") {}

  // Pillow, a reader nobody here wrote, with its X screen grab.
  static bool HavePillow() {
    return Output("/usr/bin/python3 -c 'import PIL.ImageGrab; print(1)' 2>/dev/null") == "1\n";
  }

  // The window's place on the screen: "X Y W H".
  std::string Geometry(unsigned long id) {
    std::string out = Xdotool("getwindowgeometry --shell " + std::to_string(id));
    auto value = [&](const char* key) {
      size_t at = out.find(std::string(key) + "=");
      return at == std::string::npos ? std::string("-1")
                                     : out.substr(at + std::strlen(key) + 1,
                                                  out.find('\n', at) - at - std::strlen(key) - 1);
    };
    return value("X") + " " + value("Y") + " " + value("WIDTH") + " " + value("HEIGHT");
  }

  // The window's pixels as the X server has them, into a PNG; its bytes,
  // empty if the grab failed.
  std::string Grab(const std::string& geometry, const std::string& path) {
    Output(
        "/usr/bin/python3 -c 'import sys, PIL.ImageGrab as g; x, y, w, h = map(int, sys.argv[2].split()); "
        "g.grab(xdisplay=sys.argv[1]).crop((x, y, x + w, y + h)).save(sys.argv[3])' " +
        display_.name() + " '" + geometry + "' " + path);
    return ReadFile(path);
  }

  // Grabs every 100 ms until two in a row are the same picture and it is not
  // `unlike`: a view that has stopped moving. A busy host may take a while
  // to draw a key's answer, and a fixed wait would grab the picture before
  // it. Empty if none came before the deadline.
  std::string GrabSettled(const std::string& geometry, const std::string& path,
                          const std::string& unlike) {
    std::string last;
    std::string settled;
    WaitFor(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          std::string now = Grab(geometry, path);
          if (!now.empty() && now == last && now != unlike) settled = now;
          last = std::move(now);
          return !settled.empty();
        },
        30'000);
    return settled;
  }
};

// Paused on a displayed frame, the window shows the recorder's inside
// picture of that retrace, pixel for pixel (but for the clock's state in
// the title line: "paused" here, "recorded" there), and it stays while
// paused; the view's own keys never reach the PC, and Escape ends the run.
TEST_F(InsideWindowTest, PausedOnAFrameIsTheRecordersInsidePicture) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
  TempDir dir("window-inside");
  // The pointer off the window, which opens in the middle of the screen
  // where it starts: the recorder has no mouse to name what is under it.
  Xdotool("mousemove 0 0");
  Child child = Start(dir, {"--inspect", "--stats"});
  unsigned long id = WaitForWindow(child);
  ASSERT_NE(id, 0u) << child.ErrSoFar();
  std::string geometry;
  WaitFor(
      [&] {
        return (geometry = Geometry(id)).find(" 1600 900") != std::string::npos || !child.Running();
      },
      20'000);
  ASSERT_NE(geometry.find(" 1600 900"), std::string::npos) << geometry;
  Focus(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the mesh is on the pages by then
  Xdotool("key space");
  // Paused where the key came: somewhere in a frame, not yet the recorder's.
  const std::string held = GrabSettled(geometry, dir / "held.png", "");
  ASSERT_FALSE(held.empty()) << "the view never stood still after Space";
  Xdotool("key n");
  // The frame's step has been drawn once the view has changed and stands.
  const std::string paused = GrabSettled(geometry, dir / "paused.png", held);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string later = Grab(geometry, dir / "later.png");
  Xdotool("key Escape");
  RunResult r = child.Wait();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_FALSE(paused.empty()) << "the view never changed and stood still after N";
  EXPECT_TRUE(paused == later) << "the paused view moved";
  EXPECT_EQ(KeyboardBytesRead(ReadTrace(dir / "trace.txt")), (std::vector<unsigned>{0x01, 0x81}));

  // The recorder's inside pictures up to a little past the window's last.
  const size_t at = r.err.find(" pictures shown");
  ASSERT_NE(at, std::string::npos) << r.err;
  const long shown = std::strtol(r.err.c_str() + r.err.rfind(' ', at - 1) + 1, nullptr, 10);
  ASSERT_GT(shown, 60);
  RunResult rec = RunLauncher(
      Launch({"--png", "rec", "--inspect", "--frames", std::to_string(shown + 4), "--dos-dir", "."},
             dir.path()));
  ASSERT_EQ(rec.exitCode, 0) << rec.err;
  // The match, or what came nearest: the picture with the fewest pixels
  // unlike the window's, how many and where.
  const std::string found = Output(
      "/usr/bin/python3 -c 'import sys; from PIL import Image, ImageChops\n"
      "w = Image.open(sys.argv[1]).convert(\"RGB\")\n"
      "body = lambda im: im.crop((0, 20, im.width, im.height))\n"
      "near = (None, 0, None)\n"
      "for n in range(int(sys.argv[3]), 0, -1):\n"
      "  im = Image.open(\"%s/frame-%04d.png\" % (sys.argv[2], n)).convert(\"RGB\")\n"
      "  if im.size != w.size: continue\n"
      "  d = ImageChops.difference(body(im), body(w)).convert(\"L\").point(lambda v: 255 if v else 0)\n"
      "  if d.getbbox() is None: print(n); break\n"
      "  count = d.histogram()[255]\n"
      "  if near[0] is None or count < near[0]: near = (count, n, d.getbbox())\n"
      "else: print(\"none; nearest: picture %d, %d pixels unlike it within %s\" % (near[1], near[0], near[2]))\n"
      "' " +
      (dir / "paused.png") + " " + (dir / "rec") + " " + std::to_string(shown + 4) + " 2>&1");
  EXPECT_GT(std::strtol(found.c_str(), nullptr, 10), 0)
      << "no inside picture of the recorder is the paused window's (" << shown
      << " pictures shown): " << found;
}

// Watching changes nothing: fed a key script, a run that is inspected,
// slowed, paused, stepped by 100 us and by frames and let go again makes the
// recorder's port accesses at the recorder's nanoseconds.
TEST_F(InsideWindowTest, SlowedPausedAndSteppedRunGivesTheRecordersTrace) {
  TempDir dir("window-inside-script");
  WriteFile(dir / "keys.txt", "600 tap A\n2500 tap B\n4000 press Escape\n4100 release Escape\n");
  Child child = Start(dir, {"--inspect", "--keys", "keys.txt"});
  unsigned long id = WaitForWindow(child);
  ASSERT_NE(id, 0u) << child.ErrSoFar();
  Focus(id);
  for (const char* keys :
       {"minus minus minus", "space", "m m m", "n n", "m", "space", "equal equal equal"}) {
    Xdotool(std::string("key --delay 50 ") + keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  RunResult r = child.Wait();
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string watched = ReadFile(dir / "trace.txt");
  const std::string recorded = RecorderTrace(dir / "keys.txt");
  EXPECT_GT(watched.size(), 1'000'000u);
  EXPECT_TRUE(watched == recorded)
      << "the traces differ: " << watched.size() << " and " << recorded.size() << " bytes";
}

}  // namespace
}  // namespace hosttest
