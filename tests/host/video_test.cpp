// The recorder's videos end to end, checked by FFmpeg's own tools: ffprobe
// for the codec, the shape and every frame's timestamp against the moments
// the trace says the pictures reached the screen, ffmpeg's decoder for the
// pixels against the PNGs of the same run (bit for bit for the lossless
// .mkv, by PSNR for .mp4 and .webm), and the failures that leave no file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/picture_times.h"
#include "tests/host/run_launcher.h"
#include "tests/model3ds/chunk_builder.h"

namespace hosttest {
namespace {

using ::testing::HasSubstr;

// A tool's standard output; the deadline holds whatever the tool does.
std::string Tool(const std::string& command) {
  std::string out;
  FILE* pipe = popen(("timeout -k 5 120 " + command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

struct Probe {
  std::map<std::string, std::string> stream;  // codec_name, width, ... as ffprobe names them
  double timeBase = 0;                        // of the stream, in seconds
  double duration = -1;                       // the file's
  std::vector<double> frameTimes;             // each decoded frame's, in seconds
};

Probe ProbeVideo(const std::string& path) {
  Probe p;
  std::istringstream lines(
      Tool("ffprobe -v error -select_streams v:0 -show_entries "
           "stream=codec_name,pix_fmt,width,height,sample_aspect_ratio,display_aspect_ratio,"
           "time_base:format=duration -of default=noprint_wrappers=1 '" +
           path + "'"));
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) p.stream[line.substr(0, eq)] = line.substr(eq + 1);
  }
  unsigned num = 0, den = 0;
  if (std::sscanf(p.stream["time_base"].c_str(), "%u/%u", &num, &den) == 2 && den != 0)
    p.timeBase = 1.0 * num / den;
  if (p.stream.count("duration") != 0) p.duration = std::atof(p.stream["duration"].c_str());
  // One line a frame; the first frame's side data (the encoder's note) is
  // a section of its own, left out.
  std::istringstream times(
      Tool("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
           "-of default=noprint_wrappers=1 '" +
           path + "'"));
  const std::string key = "best_effort_timestamp_time=";
  for (std::string line; std::getline(times, line);) {
    if (line.rfind(key, 0) == 0) p.frameTimes.push_back(std::atof(line.c_str() + key.size()));
  }
  return p;
}

// Every decoded picture of the file in RGB, as ffmpeg's decoder gives it,
// one by one to check (which returns false to stop); the number decoded.
template <typename Check>
size_t DecodeVideo(const std::string& path, int width, int height, Check check) {
  FILE* pipe = popen(("timeout -k 5 120 ffmpeg -v error -i '" + path +
                      "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null")
                         .c_str(),
                     "r");
  if (pipe == nullptr) return 0;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  size_t frames = 0;
  while (std::fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size()) {
    if (!check(frames++, rgb)) break;
  }
  pclose(pipe);
  return frames;
}

std::vector<IndexedPicture> ReadPngs(const std::string& dir, size_t count) {
  std::vector<IndexedPicture> pictures(count);
  for (size_t n = 1; n <= count; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04zu.png", n);
    if (!ReadIndexedPicture(dir + name, pictures[n - 1])) return {};
  }
  return pictures;
}

// The picture at width x height in whole pixels: each source column
// width/320 times, output row y the source row y * 200 / height.
std::vector<uint8_t> Upscaled(const IndexedPicture& p, int width, int height) {
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* c =
          &p.palette[3 * p.index[static_cast<size_t>(y * 200 / height * 320 + x * 320 / width)]];
      rgb.insert(rgb.end(), c, c + 3);
    }
  }
  return rgb;
}

// The boxes at an MP4's top level, in file order.
std::vector<std::string> TopLevelBoxes(const std::string& path) {
  const std::string s = ReadFile(path);
  std::vector<std::string> boxes;
  for (size_t at = 0; at + 8 <= s.size();) {
    uint64_t size = Be32(s, at);
    if (size == 1 && at + 16 <= s.size()) size = uint64_t{Be32(s, at + 8)} << 32 | Be32(s, at + 12);
    boxes.push_back(s.substr(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// When a recording of n pictures ended, in ns: at the next picture, or at
// the text screen, which comes within a displayed frame of the run's last
// port access.
void RecordingEnd(const std::vector<TraceLine>& trace, const std::vector<double>& shown, size_t n,
                  double& from, double& to) {
  if (shown.size() > n) {
    from = to = shown[n];
  } else {
    from = static_cast<double>(trace.back().timeNs);
    to = from + kDisplayFrameNs;
  }
}

// A tetrahedron of our own for the --model run.
std::string Tetrahedron() {
  using namespace chunks;
  const std::vector<Xyz> corners = {{0, 60, 0}, {-50, -30, -40}, {50, -30, -40}, {0, -30, 60}};
  const std::vector<Abc> faces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 2}};
  const std::vector<uint8_t> bytes =
      model({object("Tetra", {mesh({vertexList(corners), faceList(faces)})})});
  return std::string(bytes.begin(), bytes.end());
}

TEST(Video, EachFormatHasItsCodecAndShapeAndEveryPictureAtTheMomentItWasShown) {
  struct Case {
    std::string file;
    std::vector<std::string> options;
    const char* codec;
    const char* pixels;
    const char* size;  // width x height
    const char* sampleAspect;
    const char* displayAspect = "4:3";
  };
  const Case cases[] = {
      {"demo.mp4", {}, "h264", "yuv420p", "1280x960", "1:1"},
      {"demo.webm", {}, "vp9", "yuv420p", "1280x960", "1:1"},
      {"demo.mkv", {}, "ffv1", "bgr0", "320x200", "5:6"},
      {"small.mp4", {"--video-size", "640x480"}, "h264", "yuv420p", "640x480", "1:1"},
      {"big.mkv", {"--video-size", "960x720"}, "ffv1", "bgr0", "960x720", "1:1"},
      {"model.mp4", {"--model", "tetra.3ds"}, "h264", "yuv420p", "1280x960", "1:1"},
      {"inside.mp4", {"--inspect"}, "h264", "yuv420p", "1600x900", "1:1", "16:9"},
      {"inside.webm", {"--inspect"}, "vp9", "yuv420p", "1600x900", "1:1", "16:9"},
      {"inside.mkv", {"--inspect"}, "ffv1", "bgr0", "1600x900", "1:1", "16:9"},
  };
  constexpr size_t kPictures = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir("video-shape");
    WriteFile(dir / "tetra.3ds", Tetrahedron());
    std::vector<std::string> args = {"--record", c.file,     "--frames", std::to_string(kPictures),
                                     "--trace",  "trace.txt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = RunLauncher({args, dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("recorded 40 pictures"));
    EXPECT_THAT(r.err, HasSubstr(c.file + " (40 video frames)"));

    Probe p = ProbeVideo(dir / c.file);
    EXPECT_EQ(p.stream["codec_name"], c.codec);
    EXPECT_EQ(p.stream["pix_fmt"], c.pixels);
    EXPECT_EQ(p.stream["width"] + "x" + p.stream["height"], c.size);
    EXPECT_EQ(p.stream["sample_aspect_ratio"], c.sampleAspect);
    EXPECT_EQ(p.stream["display_aspect_ratio"], c.displayAspect);
    if (c.file.find(".mp4") != std::string::npos) {
      // The index ahead of the pictures: a player starts before it has all.
      std::vector<std::string> boxes = TopLevelBoxes(dir / c.file);
      auto moov = std::find(boxes.begin(), boxes.end(), "moov"),
           mdat = std::find(boxes.begin(), boxes.end(), "mdat");
      EXPECT_TRUE(moov < mdat && mdat != boxes.end());
      // A time base that holds a displayed frame as whole units.
      EXPECT_EQ(p.stream["time_base"], "1/125875");
    }

    std::vector<TraceLine> trace = ReadTrace(dir / "trace.txt");
    std::vector<double> shown = PictureChangeTimes(trace, TimerRestarts(trace));
    // The program may flip once more before it sees the Escape release.
    ASSERT_GE(shown.size(), static_cast<size_t>(kPictures));
    ASSERT_EQ(p.frameTimes.size(), static_cast<size_t>(kPictures));
    // Each within one unit of the stream's time base of its moment, however
    // far from the first: nothing drifts.
    const double unit = p.timeBase + 1e-9;
    for (size_t k = 0; k < kPictures; ++k) {
      EXPECT_NEAR(p.frameTimes[k] - p.frameTimes[0], (shown[k] - shown[0]) / 1e9, unit)
          << "picture " << k + 1;
    }
    double endFrom = 0, endTo = 0;
    RecordingEnd(trace, shown, kPictures, endFrom, endTo);
    EXPECT_GE(p.duration, (endFrom - shown[0]) / 1e9 - unit);
    EXPECT_LE(p.duration, (endTo - shown[0]) / 1e9 + unit);
  }
}

TEST(Video, LosslessMkvDecodesToThePngsOfTheSameRunBitForBit) {
  struct Case {
    std::vector<std::string> options;
    int width, height;
  };
  // The picture's own 320x200, and upscaled: every column 4 or 1 times,
  // rows 4.8 or 1.2 times as the formula spreads them.
  const Case cases[] = {{{}, 320, 200},
                        {{"--video-size", "1280x960"}, 1280, 960},
                        {{"--video-size", "320x240"}, 320, 240}};
  constexpr size_t kPictures = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    TempDir dir("video-lossless");
    std::vector<std::string> args = {"--record", "demo.mkv", "--png",
                                     "frames",   "--frames", std::to_string(kPictures)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = RunLauncher({args, dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<IndexedPicture> pngs = ReadPngs(dir / "frames", kPictures);
    ASSERT_EQ(pngs.size(), kPictures);
    size_t differing = 0;
    size_t decoded = DecodeVideo(
        dir / "demo.mkv", c.width, c.height, [&](size_t k, const std::vector<uint8_t>& rgb) {
          if (k < pngs.size() && rgb != Upscaled(pngs[k], c.width, c.height)) ++differing;
          return true;
        });
    EXPECT_EQ(decoded, kPictures);
    EXPECT_EQ(differing, 0u);
  }
}

// --inspect: the inside picture of every retrace, as its PNG holds it.
TEST(Video, TheInsideViewsLosslessMkvDecodesToItsPngsBitForBit) {
  constexpr size_t kPictures = 12;
  TempDir dir("video-inside");
  RunResult r = RunLauncher({{"--record", "inside.mkv", "--inspect", "--png", "frames", "--frames",
                              std::to_string(kPictures)},
                             dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::vector<uint8_t>> pngs;
  DecodeVideo(dir / "frames/frame-%04d.png", 1600, 900,
              [&](size_t, const std::vector<uint8_t>& rgb) {
                pngs.push_back(rgb);
                return true;
              });
  ASSERT_EQ(pngs.size(), kPictures);
  size_t differing = 0;
  size_t decoded =
      DecodeVideo(dir / "inside.mkv", 1600, 900, [&](size_t k, const std::vector<uint8_t>& rgb) {
        if (k < pngs.size() && rgb != pngs[k]) ++differing;
        return true;
      });
  EXPECT_EQ(decoded, kPictures);
  EXPECT_EQ(differing, 0u);
}

TEST(Video, Mp4AndWebmAtTheirDefaultQualityAreWithin40DecibelsOfThePngs) {
  constexpr size_t kPictures = 64;
  for (const char* file : {"demo.mp4", "demo.webm"}) {
    SCOPED_TRACE(file);
    TempDir dir("video-psnr");
    RunResult r = RunLauncher(
        {{"--record", file, "--png", "frames", "--frames", std::to_string(kPictures)}, dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<IndexedPicture> pngs = ReadPngs(dir / "frames", kPictures);
    ASSERT_EQ(pngs.size(), kPictures);
    double squares = 0, samples = 0;
    size_t decoded =
        DecodeVideo(dir / file, 1280, 960, [&](size_t k, const std::vector<uint8_t>& rgb) {
          if (k >= pngs.size()) return false;
          std::vector<uint8_t> want = Upscaled(pngs[k], 1280, 960);
          for (size_t i = 0; i < rgb.size(); ++i) {
            const double d = static_cast<double>(rgb[i]) - want[i];
            squares += d * d;
          }
          samples += static_cast<double>(rgb.size());
          return true;
        });
    EXPECT_EQ(decoded, kPictures);
    ASSERT_GT(squares, 0);
    const double psnr = 10 * std::log10(255.0 * 255.0 * samples / squares);
    std::printf("%s: PSNR %.2f dB against the PNGs\n", file, psnr);
    EXPECT_GE(psnr, 40.0);
  }
}

TEST(Video, AtAVideoRateEachFrameIsThePictureOnTheScreenAtItsStep) {
  TempDir dir("video-rate");
  constexpr size_t kPictures = 30;
  RunResult r = RunLauncher({{"--record", "demo.mkv", "--video-rate", "60", "--png", "frames",
                              "--frames", std::to_string(kPictures), "--trace", "trace.txt"},
                             dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<TraceLine> trace = ReadTrace(dir / "trace.txt");
  std::vector<double> shown = PictureChangeTimes(trace, TimerRestarts(trace));
  ASSERT_GE(shown.size(), kPictures);
  std::vector<IndexedPicture> pngs = ReadPngs(dir / "frames", kPictures);
  ASSERT_EQ(pngs.size(), kPictures);

  Probe p = ProbeVideo(dir / "demo.mkv");
  // A step every 1/60 s from the first picture for as long as the last one
  // stayed.
  double endFrom = 0, endTo = 0;
  RecordingEnd(trace, shown, kPictures, endFrom, endTo);
  const double stepNs = 1e9 / 60;
  EXPECT_GE(static_cast<double>(p.frameTimes.size()), std::ceil((endFrom - shown[0]) / stepNs));
  EXPECT_LE(static_cast<double>(p.frameTimes.size()), std::ceil((endTo - shown[0]) / stepNs));
  for (size_t k = 0; k < p.frameTimes.size(); ++k) {
    EXPECT_NEAR(p.frameTimes[k], static_cast<double>(k) / 60, p.timeBase + 1e-9) << "step " << k;
  }
  size_t wrong = 0;
  size_t decoded =
      DecodeVideo(dir / "demo.mkv", 320, 200, [&](size_t k, const std::vector<uint8_t>& rgb) {
        const double at = shown[0] + static_cast<double>(k) * stepNs;
        size_t onScreen =
            static_cast<size_t>(std::upper_bound(shown.begin(), shown.end(), at) - shown.begin()) -
            1;
        if (rgb != Upscaled(pngs[onScreen], 320, 200)) ++wrong;
        return true;
      });
  EXPECT_EQ(decoded, p.frameTimes.size());
  EXPECT_EQ(wrong, 0u);
}

TEST(Video, AFullDiskOrAMissingFolderLeavesNoFileAndSaysWhy) {
  for (const char* file : {"demo.mp4", "demo.webm", "demo.mkv"}) {
    SCOPED_TRACE(file);
    TempDir dir("video-fail");
    RunResult r =
        RunLauncher({{"--record", std::string("missing/") + file, "--frames", "4"}, dir.path()});
    EXPECT_EQ(r.exitCode, 73);
    EXPECT_THAT(r.err, HasSubstr("cannot create 'missing/" + std::string(file) + "'"));

    if (!IsRoot()) continue;
    // A disk too small for the recording: the older file under the name
    // stays as it was, and nothing else is left.
    SmallMount small(dir.path(), "size=200k", 0);
    ASSERT_TRUE(small.mounted());
    WriteFile(dir / file, "an older recording");
    r = RunLauncher({{"--record", file, "--frames", "200"}, dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot write '" + std::string(file) + "'"));
    EXPECT_THAT(r.err, HasSubstr("No space left on device"));
    EXPECT_EQ(ReadFile(dir / file), "an older recording");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      files += entry.path().filename() != file;
    EXPECT_EQ(files, 0u);
  }
}

}  // namespace
}  // namespace hosttest
