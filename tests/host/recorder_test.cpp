// The recorder end to end on the real binary: the orderly run, what it
// writes (GIF frames and delays, indexed PNGs), determinism, the frame-tick
// timing in the trace, and scripted keys.
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/picture_times.h"
#include "tests/host/run_launcher.h"

namespace hosttest {
namespace {

using ::testing::HasSubstr;

constexpr size_t kModelSize = 14725;

struct GifFrame {
  int left, top, width, height;
  int delay;  // 10 ms units
  bool localPalette;
};

struct GifFile {
  bool ok = false;
  int width = 0, height = 0;
  bool loops = false;
  std::vector<GifFrame> frames;
  // What a viewer shows after each frame, as RGB bytes.
  std::vector<std::vector<uint8_t>> shown;
};

GifFile ReadGif(const std::string& path) {
  GifFile gif;
  int error = 0;
  GifFileType* f = DGifOpenFileName(path.c_str(), &error);
  if (f == nullptr) return gif;
  if (DGifSlurp(f) == GIF_OK) {
    gif.ok = true;
    gif.width = f->SWidth;
    gif.height = f->SHeight;
    for (int i = 0; i < f->ImageCount; ++i) {
      const SavedImage& image = f->SavedImages[i];
      GifFrame frame{image.ImageDesc.Left,
                     image.ImageDesc.Top,
                     image.ImageDesc.Width,
                     image.ImageDesc.Height,
                     -1,
                     image.ImageDesc.ColorMap != nullptr};
      GraphicsControlBlock gcb{};
      if (DGifSavedExtensionToGCB(f, i, &gcb) == GIF_OK) frame.delay = gcb.DelayTime;
      for (int e = 0; e < image.ExtensionBlockCount; ++e) {
        const ExtensionBlock& block = image.ExtensionBlocks[e];
        if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
            std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0) {
          gif.loops = true;
        }
      }
      gif.frames.push_back(frame);
    }
    // Every frame draws its rectangle over what is shown ("do not dispose").
    std::vector<uint8_t> canvas(static_cast<size_t>(gif.width * gif.height) * 3, 0);
    for (int i = 0; i < f->ImageCount; ++i) {
      const SavedImage& image = f->SavedImages[i];
      const ColorMapObject* map =
          image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : f->SColorMap;
      for (int y = 0; y < image.ImageDesc.Height; ++y) {
        for (int x = 0; x < image.ImageDesc.Width; ++x) {
          const GifColorType& c = map->Colors[image.RasterBits[y * image.ImageDesc.Width + x]];
          size_t at = (static_cast<size_t>(image.ImageDesc.Top + y) * gif.width +
                       image.ImageDesc.Left + x) *
                      3;
          canvas[at] = c.Red, canvas[at + 1] = c.Green, canvas[at + 2] = c.Blue;
        }
      }
      gif.shown.push_back(canvas);
    }
  }
  DGifCloseFile(f, &error);
  return gif;
}

std::vector<std::string> PngFrames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A PNG's pixels as RGB bytes.
std::vector<uint8_t> PngRgb(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  return pixels;
}

std::string FrameName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%04d.png", n);
  return name;
}

TEST(Recorder, OrderlyRunWritesThePicturesAndErasesTheModelFile) {
  TempDir dir("orderly");
  RunResult r = RunLauncher(
      {{"--record", "demo.gif", "--png", "frames", "--frames", "8", "--trace", "trace.txt"},
       dir.path()});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // One line says what was written.
  EXPECT_THAT(r.err, HasSubstr("recorded 8 pictures"));
  EXPECT_THAT(r.err, HasSubstr("demo.gif"));
  EXPECT_THAT(r.err, HasSubstr("frames/frame-0001.png to frame-0008.png"));
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));

  std::vector<std::string> pngs = PngFrames(dir / "frames");
  ASSERT_EQ(pngs.size(), 8u);
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(pngs[static_cast<size_t>(n - 1)], FrameName(n));
    PngInfo info = ReadPngInfo(dir / ("frames/" + FrameName(n)));
    ASSERT_TRUE(info.valid) << FrameName(n);
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 200u);
    EXPECT_EQ(info.bitDepth, 8);
    EXPECT_EQ(info.colourType, 3);  // indexed
    EXPECT_EQ(info.paletteEntries, 256u);
    // Pixels 1.2 times as tall as wide: 6 per unit across, 5 down.
    EXPECT_TRUE(info.hasPhys);
    EXPECT_EQ(info.physX * 5, info.physY * 6);
  }
  // Successive pictures differ: each is a new one. The first is already a
  // drawn one, not the cleared page the first flip shows.
  EXPECT_NE(ReadFile(dir / "frames/frame-0001.png"), ReadFile(dir / "frames/frame-0002.png"));
  uint32_t width = 0, height = 0;
  EXPECT_GE(ColoursIn(dir / "frames/frame-0001.png", width, height), 8u);

  GifFile gif = ReadGif(dir / "demo.gif");
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(gif.width, 320);  // 4:3
  EXPECT_EQ(gif.height, 240);
  EXPECT_TRUE(gif.loops);
  // At 50 steps a second some of the pictures 1.43 cs long fall between two.
  ASSERT_GE(gif.frames.size(), 5u);
  ASSERT_LE(gif.frames.size(), 8u);
  EXPECT_EQ(gif.frames[0].width, 320);  // the first frame is whole
  EXPECT_EQ(gif.frames[0].height, 240);
  for (const GifFrame& f : gif.frames) {
    EXPECT_FALSE(f.localPalette);  // the palette does not change while it spins
    // Never under the 2 cs that viewers play as they are; one picture stays
    // one displayed frame (1.43 cs): one step, and one more unit for the
    // last frame.
    EXPECT_GE(f.delay, 2);
    EXPECT_LE(f.delay, 3);
  }
}

TEST(Recorder, TwoRunsGiveByteIdenticalFiles) {
  TempDir a("same-a"), b("same-b");
  std::vector<std::string> args = {"--record", "demo.gif", "--png",   "frames",
                                   "--frames", "8",        "--trace", "trace.txt"};
  RunResult ra = RunLauncher({args, a.path()});
  RunResult rb = RunLauncher({args, b.path()});
  ASSERT_EQ(ra.exitCode, 0) << ra.err;
  ASSERT_EQ(rb.exitCode, 0) << rb.err;
  EXPECT_EQ(ReadFile(a / "demo.gif"), ReadFile(b / "demo.gif"));
  EXPECT_EQ(ReadFile(a / "trace.txt"), ReadFile(b / "trace.txt"));
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(ReadFile(a / ("frames/" + FrameName(n))), ReadFile(b / ("frames/" + FrameName(n))))
        << n;
  }
}

// The input ticks of the timer since a moment, as the part counts them.
int64_t PitTicks(int64_t ns) { return ns * 1193182 / 1'000'000'000; }

TEST(Recorder, FrameTicksFallAtEveryRetrace) {
  TempDir dir("ticks");
  RunResult r =
      RunLauncher({{"--record", "demo.gif", "--frames", "64", "--trace", "trace.txt"}, dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<TraceLine> trace = ReadTrace(dir / "trace.txt");
  std::vector<int64_t> restarts = TimerRestarts(trace);
  // The first restart is the installation; every later one is a frame tick
  // locked to a retrace, and each is one displayed frame after the one
  // before (the first tick's distance from the installation depends on
  // where the installation fell).
  ASSERT_GE(restarts.size(), 60u);
  for (size_t i = 2; i < restarts.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(restarts[i] - restarts[i - 1]), kDisplayFrameNs, 5000.0)
        << "restart " << i;
  }

  // The first timer interrupt after each restart, and the handler's EOI
  // before it (the last write to port 20h).
  auto nextInterrupt = [&](int64_t afterNs, int64_t& eoiNs) {
    eoiNs = -1;
    for (const TraceLine& t : trace) {
      if (t.timeNs <= afterNs) continue;
      if (t.kind == "out" && t.port == 0x20) eoiNs = t.timeNs;
      if (t.kind == "irq" && t.port == 0) return t.timeNs;
    }
    return int64_t{-1};
  };
  // A control word sets the square wave's OUT high. The installation's
  // finds it high (the power-on count of 65536 is in its first half): the
  // next interrupt is a whole period after the count's last byte. Every
  // tick's restart from the second on finds it low, 1.14 ms into the
  // period, and raises IRQ0 there: it is taken at once after the EOI.
  const int64_t installCountNs = restarts[0] + 2000;
  EXPECT_LT(PitTicks(restarts[0]) % 65536, 32768);
  int64_t eoiNs = 0;
  int64_t firstNs = nextInterrupt(installCountNs, eoiNs);
  EXPECT_GE(firstNs, installCountNs + 2610 * 1'000'000'000LL / 1193182);
  EXPECT_LE(firstNs, installCountNs + 2610 * 1'000'000'000LL / 1193182 + 1000);
  for (size_t i = 2; i < restarts.size(); ++i) {
    SCOPED_TRACE("restart " + std::to_string(i));
    int64_t phase = PitTicks(restarts[i] - (restarts[i - 1] + 2000)) % 2610;
    EXPECT_GE(phase, 1305) << "in the low half";
    int64_t nextNs = nextInterrupt(restarts[i], eoiNs);
    EXPECT_EQ(nextNs, eoiNs + 1000);
  }

  // Seven timer interrupts a tick, 490.6 a second.
  int interrupts = 0;
  for (const TraceLine& t : trace) {
    interrupts +=
        t.kind == "irq" && t.port == 0 && t.timeNs > restarts[1] && t.timeNs <= restarts.back();
  }
  EXPECT_EQ(interrupts, 7 * static_cast<int>(restarts.size() - 2));
  double perSecond = 1e9 * interrupts / static_cast<double>(restarts.back() - restarts[1]);
  EXPECT_NEAR(perSecond, 7e9 / kDisplayFrameNs, 0.1);
}

TEST(Recorder, GifShowsThePictureOnScreenAtEveryTwoCentisecondStepWithoutDrift) {
  TempDir dir("delays");
  RunResult r = RunLauncher({{"--record", "demo.gif", "--gif-raw", "--png", "frames", "--frames",
                              "128", "--trace", "trace.txt"},
                             dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  GifFile gif = ReadGif(dir / "demo.gif");
  ASSERT_TRUE(gif.ok);
  ASSERT_EQ(gif.shown.size(), gif.frames.size());

  std::vector<TraceLine> trace = ReadTrace(dir / "trace.txt");
  std::vector<double> changes = PictureChangeTimes(trace, TimerRestarts(trace));
  // Picture k shows from change k to change k + 1, the last one until the
  // text screen at the end, which comes within a displayed frame of the
  // run's last port access.
  ASSERT_EQ(changes.size(), 128u);
  const double lastAccess = static_cast<double>(trace.back().timeNs);
  int64_t total = 0;
  for (const GifFrame& f : gif.frames) {
    EXPECT_GE(f.delay, 2);
    total += f.delay;
  }
  // The recorder's line says the GIF's own length.
  char length[64];
  std::snprintf(length, sizeof length, "recorded 128 pictures, %.2f s: demo.gif",
                static_cast<double>(total) / 100);
  EXPECT_THAT(r.err, HasSubstr(length));
  // The whole length is true to the rounding of one unit, however long.
  EXPECT_GE(static_cast<double>(total) * 1e7, lastAccess - changes[0] - 5e6);
  EXPECT_LE(static_cast<double>(total) * 1e7, lastAccess + kDisplayFrameNs - changes[0] + 5e6);

  // A 50 Hz camera: at every 2 cs step the GIF shows the picture that was on
  // the screen then, and every frame but the last lasts whole steps.
  std::vector<std::vector<uint8_t>> pictures;
  for (int n = 1; n <= 128; ++n) pictures.push_back(PngRgb(dir / ("frames/" + FrameName(n))));
  int64_t frameStart = 0;
  for (size_t j = 0; j < gif.frames.size(); ++j) {
    if (j + 1 < gif.frames.size()) {
      EXPECT_EQ(gif.frames[j].delay % 2, 0) << "frame " << j;
    }
    for (int64_t step = frameStart; step < frameStart + gif.frames[j].delay - 1; step += 2) {
      double at = changes[0] + static_cast<double>(step) * 1e7;
      if (at >= lastAccess) break;  // the end, told only to within a frame
      size_t k = static_cast<size_t>(std::upper_bound(changes.begin(), changes.end(), at) -
                                     changes.begin()) -
                 1;
      ASSERT_LT(k, pictures.size());
      ASSERT_TRUE(gif.shown[j] == pictures[k])
          << "GIF frame " << j << " at " << step << " cs is not picture " << k + 1;
    }
    frameStart += gif.frames[j].delay;
  }
}

// One picture makes a GIF of one frame that lasts the shortest delay
// viewers keep, and the line says so.
TEST(Recorder, AOnePictureGifLastsItsOneDelay) {
  TempDir dir("one");
  RunResult r = RunLauncher({{"--record", "one.gif", "--frames", "1"}, dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  GifFile gif = ReadGif(dir / "one.gif");
  ASSERT_TRUE(gif.ok);
  ASSERT_EQ(gif.frames.size(), 1u);
  EXPECT_EQ(gif.frames[0].delay, 2);
  EXPECT_THAT(r.err, HasSubstr("recorded 1 picture, 0.02 s: one.gif (1 GIF frame)"));
}

TEST(Recorder, FiveHundredTwelvePicturesAreOneWholeTurn) {
  // The 513th picture is the first again, so the 512-picture GIF loops
  // without a seam.
  TempDir dir("turn");
  RunResult r = RunLauncher({{"--png", "frames", "--frames", "513"}, dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "frames/frame-0001.png"), ReadFile(dir / "frames/frame-0513.png"));
  EXPECT_NE(ReadFile(dir / "frames/frame-0001.png"), ReadFile(dir / "frames/frame-0257.png"));
}

TEST(Recorder, GifShapeIsFourToThreeUnlessRawAndScalesDown) {
  struct Case {
    std::vector<std::string> options;
    int width, height;
  };
  const Case cases[] = {
      {{}, 320, 240},
      {{"--gif-raw"}, 320, 200},
      {{"--gif-scale-down", "2"}, 160, 120},
      {{"--gif-scale-down", "4", "--gif-raw"}, 80, 50},
  };
  TempDir dir("shape");
  std::map<std::string, GifFile> byShape;
  for (const Case& c : cases) {
    std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ".gif";
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"--record", name, "--frames", "4"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = RunLauncher({args, dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    GifFile gif = ReadGif(dir / name);
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ(gif.width, c.width);
    EXPECT_EQ(gif.height, c.height);
    EXPECT_TRUE(gif.loops);
    ASSERT_FALSE(gif.shown.empty());
    byShape[name] = gif;
  }
  // 4:3 is the raw picture with the first of every five rows shown twice.
  const std::vector<uint8_t>& wide = byShape["320x240.gif"].shown[0];
  const std::vector<uint8_t>& raw = byShape["320x200.gif"].shown[0];
  for (int y = 0; y < 240; ++y) {
    const int source = y * 5 / 6;
    ASSERT_TRUE(std::equal(wide.begin() + y * 960, wide.begin() + (y + 1) * 960,
                           raw.begin() + source * 960))
        << "row " << y;
  }
}

TEST(Recorder, ScriptedKeysReachTheKeyboardHandlerAsSet1Codes) {
  TempDir dir("keys");
  WriteFile(dir / "keys.txt",
            "# keys at emulated times\n"
            "400 tap A\n"
            "410 press Up\n"
            "420 release Up\n"
            "430 bytes 39 B9   # space, raw\n"
            "440 tap F12\n"
            "450 press Pause\n");
  RunResult r = RunLauncher(
      {{"--record", "demo.gif", "--frames", "40", "--keys", "keys.txt", "--trace", "trace.txt"},
       dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<unsigned> read = KeyboardBytesRead(ReadTrace(dir / "trace.txt"));
  EXPECT_TRUE(ContainsRun(read, {0x1E, 0x9E}));
  EXPECT_TRUE(ContainsRun(read, {0xE0, 0x48, 0xE0, 0xC8}));
  EXPECT_TRUE(ContainsRun(read, {0x39, 0xB9}));
  EXPECT_TRUE(ContainsRun(read, {0x58, 0xD8}));
  EXPECT_TRUE(ContainsRun(read, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}));
  // Then the recorder's own Escape, after the 40th picture.
  EXPECT_TRUE(ContainsInOrder(read, {0x1E, 0xC5, 0x01, 0x81}));
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
}

TEST(Recorder, EscapeAloneDoesNotEndTheRunUntilReleased) {
  // Escape held from 200 ms to 2 s: the run goes on past the release, then ends in order.
  TempDir dir("hold");
  WriteFile(dir / "keys.txt", "200 press Escape\n2000 release Escape\n");
  RunResult r =
      RunLauncher({{"--png", "frames", "--frames", "100000", "--keys", "keys.txt"}, dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
  size_t pictures = PngFrames(dir / "frames").size();
  // About 2 s of pictures, at 1 to 2 displayed frames each.
  EXPECT_GT(pictures, 60u);
  EXPECT_LT(pictures, 150u);
}

TEST(Recorder, PngDirectoryIsMadeOneLevelDeepAndEarlierFramesAreNotMixedIn) {
  struct Case {
    const char* label;
    std::function<void(const TempDir&)> before;
    std::vector<std::string> args;
    int exitCode;
    const char* says;
    std::function<void(const TempDir&)> after;
  };
  auto oldFrames = [](const TempDir& d) {
    fs::create_directory(d / "frames");
    for (int n = 1; n <= 9; ++n) WriteFile(d / ("frames/" + FrameName(n)), "older run");
    WriteFile(d / "frames/notes.txt", "mine");
  };
  const Case cases[] = {
      {"missing parent",
       [](const TempDir&) {},
       {"--png", "no/such/frames"},
       73,
       "its parent directory must exist",
       [](const TempDir& d) { EXPECT_FALSE(fs::exists(d / "no")); }},
      {"a file in the way",
       [](const TempDir& d) { WriteFile(d / "frames", "x"); },
       {"--png", "frames"},
       73,
       "not a directory",
       [](const TempDir& d) { EXPECT_EQ(ReadFile(d / "frames"), "x"); }},
      {"earlier frames",
       oldFrames,
       {"--png", "frames"},
       73,
       "give --png-replace",
       [](const TempDir& d) {
         for (int n = 1; n <= 9; ++n)
           EXPECT_EQ(ReadFile(d / ("frames/" + FrameName(n))), "older run");
       }},
      {"earlier frames replaced",
       [&](const TempDir& d) {
         oldFrames(d);
         // A link among them goes; the file it points to stays.
         fs::remove(d / "frames/frame-0007.png");
         WriteFile(d / "precious", "keep me");
         fs::create_symlink(d / "precious", d / "frames/frame-0007.png");
       },
       {"--png", "frames", "--png-replace"},
       0,
       "frame-0001.png to frame-0004.png",
       [](const TempDir& d) {
         EXPECT_EQ(PngFrames(d / "frames"),
                   (std::vector<std::string>{FrameName(1), FrameName(2), FrameName(3), FrameName(4),
                                             "notes.txt"}));
         EXPECT_TRUE(ReadPngInfo(d / "frames/frame-0001.png").valid);
         EXPECT_EQ(ReadFile(d / "frames/notes.txt"), "mine");
         EXPECT_EQ(ReadFile(d / "precious"), "keep me");
       }},
      {"other files only",
       [](const TempDir& d) {
         fs::create_directory(d / "frames");
         WriteFile(d / "frames/notes.txt", "mine");
       },
       {"--png", "frames"},
       0,
       "recorded 4 pictures",
       [](const TempDir& d) {
         EXPECT_EQ(PngFrames(d / "frames").size(), 5u);
         EXPECT_EQ(ReadFile(d / "frames/notes.txt"), "mine");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir("pngdir");
    c.before(dir);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--frames", "4"});
    RunResult r = RunLauncher({args, dir.path()});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
    c.after(dir);
  }
}

TEST(Recorder, FrameNamePlantedAsALinkWhileItRecordsIsNotWrittenThrough) {
  // Another user of a shared directory plants links under the names of
  // frames still to come.
  TempDir dir("planted");
  TempDir elsewhere("planted-target");
  WriteFile(elsewhere / "precious", "keep me");
  fs::create_directory(dir / "frames");
  Child child(Launch({"--png", "frames", "--frames", "100000"}, dir.path()));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / ("frames/" + FrameName(1))); }, 60'000));
  int firstPlanted = 0;
  for (int n = 300; n < 3000; ++n) {
    std::error_code ec;
    fs::create_symlink(elsewhere / "precious", dir / ("frames/" + FrameName(n)), ec);
    if (!ec && firstPlanted == 0) firstPlanted = n;
  }
  ASSERT_NE(firstPlanted, 0) << "the recorder wrote every frame first";
  RunResult r = child.Wait();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr(FrameName(firstPlanted) + "': File exists"));
  EXPECT_EQ(ReadFile(elsewhere / "precious"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir / ("frames/" + FrameName(firstPlanted))));
  EXPECT_TRUE(ReadPngInfo(dir / ("frames/" + FrameName(firstPlanted - 1))).valid);
}

TEST(Recorder, RecordingThatFillsTheDiskFailsAndLeavesNoPartialFile) {
  if (!IsRoot()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  struct Case {
    const char* label;
    std::vector<std::string> args;
    bool fullBefore = false;  // not even the first frame fits
  };
  for (const Case& c :
       {Case{"GIF", {"--record", "disk/run.gif"}}, Case{"PNG", {"--png", "disk/frames"}},
        Case{"PNG, not one frame", {"--png", "disk/frames"}, true}}) {
    SCOPED_TRACE(c.label);
    TempDir dir("fill");
    fs::create_directory(dir / "disk");
    SmallMount disk(dir / "disk", "size=64k,mode=0777", 0);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    if (c.fullBefore) {
      std::ofstream filler(dir / "disk/filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), block.size()) && filler.flush()) {
      }
    }
    RunResult r = RunLauncher({c.args, dir.path()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("No space left on device"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("recorded")));
    EXPECT_FALSE(fs::exists(dir / "disk/run.gif"));
    // Nothing half-written, no temporary; the frames before the one that
    // failed are left, each whole, and none after it; a directory the run
    // made and put no frame in goes again.
    for (const auto& e : fs::recursive_directory_iterator(dir / "disk"))
      EXPECT_EQ(e.path().filename().string().find(".unchained-"), std::string::npos) << e.path();
    if (c.fullBefore) {
      EXPECT_FALSE(fs::exists(dir / "disk/frames"));
    }
    if (fs::exists(dir / "disk/frames")) {
      std::vector<std::string> frames = PngFrames(dir / "disk/frames");
      EXPECT_FALSE(frames.empty());
      for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i], FrameName(static_cast<int>(i) + 1));
        EXPECT_TRUE(ReadPngInfo(dir / ("disk/frames/" + frames[i])).valid) << frames[i];
      }
    }
  }
}

// The values of one data attribute of the SVG elements of one class, in
// document order.
std::vector<std::string> SvgValues(const std::string& svg, const std::string& cls,
                                   const std::string& attribute) {
  std::vector<std::string> values;
  const std::string open = "class=\"" + cls + "\"";
  for (size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    size_t end = svg.find('>', at);
    size_t a = svg.find(" " + attribute + "=\"", at);
    if (a == std::string::npos || a > end) continue;
    a += attribute.size() + 3;
    values.push_back(svg.substr(a, svg.find('"', a) - a));
  }
  return values;
}

std::vector<int64_t> SvgTimes(const std::string& svg, const std::string& cls,
                              const std::string& attribute = "data-ns") {
  std::vector<int64_t> times;
  for (const std::string& v : SvgValues(svg, cls, attribute)) times.push_back(std::stoll(v));
  return times;
}

TEST(Timeline, DrawsTheTraceOfTheSameRunInTheProgramsTerms) {
  struct Case {
    int64_t fromMs, spanMs;
  };
  for (const Case& c : {Case{1000, 100}, Case{2345, 40}}) {
    SCOPED_TRACE(c.fromMs);
    TempDir dir("timeline");
    RunResult r = RunLauncher({{"--timeline", "t.svg", "--from", std::to_string(c.fromMs), "--span",
                                std::to_string(c.spanMs), "--trace", "trace.txt"},
                               dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("wrote t.svg"));
    EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
    const std::string svg = ReadFile(dir / "t.svg");
    ASSERT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_LT(svg.size(), 40'000u);  // small enough for a README
    if (ToolExists("xmllint")) {
      EXPECT_EQ(std::system(("xmllint --noout " + (dir / "t.svg") + " 2>/dev/null").c_str()), 0);
    }
    for (const char* term :
         {"TimerHandler", "SubTicks", "FrameTicks", "FlipPages", "RenderFrame"}) {
      EXPECT_THAT(svg, HasSubstr(term));
    }

    // What the trace of the same run holds in the stretch.
    const int64_t from = c.fromMs * 1'000'000, to = from + c.spanMs * 1'000'000;
    std::vector<TraceLine> trace = ReadTrace(dir / "trace.txt");
    std::vector<int64_t> irq0, restarts, flips;
    std::vector<std::string> pages;
    unsigned index = 0, high = 0;
    for (const TraceLine& t : trace) {
      bool in = t.timeNs >= from && t.timeNs < to;
      if (t.kind == "irq" && t.port == 0 && in) irq0.push_back(t.timeNs);
      if (t.kind != "out") continue;
      if (t.port == 0x3D4) index = t.value;
      if (t.port == 0x3D5 && index == 0x0C) high = t.value;
      if (t.port == 0x3D5 && index == 0x0D && in) {
        flips.push_back(t.timeNs);
        char page[8];
        std::snprintf(page, sizeof page, "%04X", high << 8 | t.value);
        pages.push_back(page);
      }
    }
    for (int64_t t : TimerRestarts(trace)) {
      if (t >= from && t < to) restarts.push_back(t);
    }
    EXPECT_EQ(SvgTimes(svg, "irq0"), irq0);
    EXPECT_EQ(SvgTimes(svg, "tick"), restarts);
    EXPECT_EQ(SvgTimes(svg, "flip"), flips);
    EXPECT_EQ(SvgValues(svg, "flip", "data-page"), pages);
    ASSERT_FALSE(restarts.empty());

    // SubTicks counts 1 to 7, and every seventh interrupt waits for the
    // retrace until the frame tick.
    std::vector<std::string> counts = SvgValues(svg, "irq0", "data-subticks");
    std::vector<int64_t> waitEnds = SvgTimes(svg, "wait", "data-to-ns");
    for (size_t i = 0; i < counts.size(); ++i) {
      int n = std::stoi(counts[i]);
      EXPECT_TRUE(n >= 1 && n <= 7) << n;
      if (i > 0 && irq0[i] > restarts.front()) {
        EXPECT_TRUE(n == 1 || n == std::stoi(counts[i - 1]) + 1) << i;
      }
    }
    for (int64_t t : restarts)
      EXPECT_NE(std::find(waitEnds.begin(), waitEnds.end(), t), waitEnds.end()) << t;

    // Displayed frames one retrace apart; a new picture right after each
    // flip, showing the page it set.
    std::vector<int64_t> retraces = SvgTimes(svg, "frame");
    ASSERT_GE(retraces.size(), 2u);
    for (size_t i = 1; i < retraces.size(); ++i) {
      EXPECT_NEAR(static_cast<double>(retraces[i] - retraces[i - 1]), kDisplayFrameNs, 1.0);
    }
    std::vector<std::string> isNew = SvgValues(svg, "frame", "data-new");
    std::vector<std::string> shownPages = SvgValues(svg, "frame", "data-page");
    for (size_t f = 0; f < flips.size(); ++f) {
      auto next = std::upper_bound(retraces.begin(), retraces.end(), flips[f]);
      if (next == retraces.end()) continue;
      size_t k = static_cast<size_t>(next - retraces.begin());
      EXPECT_EQ(isNew[k], "1");
      EXPECT_EQ(shownPages[k], pages[f]);
    }
  }
}

// --png --inspect: each frame the inside picture, in 8-bit RGB; and the
// run it watched is the run without it, access for access.
TEST(Recorder, InsidePicturesWatchARunThatIsTheUnwatchedOne) {
  TempDir dir("recorder-inside");
  RunResult plain =
      RunLauncher({{"--png", "plain", "--frames", "30", "--trace", "plain.txt"}, dir.path()});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  RunResult inside = RunLauncher(
      {{"--png", "inside", "--inspect", "--frames", "30", "--trace", "inside.txt"}, dir.path()});
  ASSERT_EQ(inside.exitCode, 0) << inside.err;
  EXPECT_TRUE(ReadFile(dir / "plain.txt") == ReadFile(dir / "inside.txt"))
      << "watching changed the run";
  PngInfo info = ReadPngInfo(dir / "inside/frame-0030.png");
  EXPECT_EQ(info.width, 1600u);
  EXPECT_EQ(info.height, 900u);
  EXPECT_EQ(info.bitDepth, 8);
  EXPECT_EQ(info.colourType, 2);
  EXPECT_FALSE(fs::exists(dir / "inside/frame-0031.png"));
}

TEST(Recorder, OptionsOfOneOutputWithoutItOrOutOfRangeAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--png", "frames", "--gif-raw"}, "--gif-raw is for the GIF recording"},
      {{"--record", "a.gif", "--png-replace"}, "--png-replace is for the PNG recording"},
      {{"--record", "a.gif", "--from", "10"}, "--from is for the timeline"},
      {{"--timeline", "t.svg", "--span", "0"}, "--span needs a whole number of milliseconds"},
      {{"--timeline", "t.svg", "--from", "-5"}, "--from needs a whole number of milliseconds"},
      {{"--timeline", "t.svg", "--record", "a.gif"}, "choose one of"},
      {{"--dos-dir", ".", "--timeline", "ZOV.3ds"}, "is the program's own file"},
      {{"--record", "a.gif", "--inspect"}, "--inspect records as PNGs or a video: give --png DIR"},
      {{"--record", "a.mkv", "--inspect", "--video-size", "320x200"},
       "the inside view is recorded at 1600x900"},
      {{"--terminal", "--inspect"}, "the terminal view does not show it"},
      {{"--timeline", "t.svg", "--inspect"}, "not the timeline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    TempDir dir("usage");
    RunResult r = RunLauncher({c.args, dir.path()});
    EXPECT_EQ(r.exitCode, 64);
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(Timeline, RunThatEndsBeforeTheStretchWritesNoPicture) {
  TempDir dir("timeline-early");
  WriteFile(dir / "keys.txt", "1500 tap Escape\n");
  RunResult r =
      RunLauncher({{"--timeline", "t.svg", "--from", "5000", "--keys", "keys.txt"}, dir.path()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("before 5000 ms"));
  EXPECT_FALSE(fs::exists(dir / "t.svg"));
}

}  // namespace
}  // namespace hosttest
