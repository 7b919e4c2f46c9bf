// The recorder's video. A picture's timestamp is the moment its start
// address was latched, counted from the first picture's, in units of 200
// dots of the 25.175 MHz clock: a displayed frame (800 x 449 dots) is 1796
// of them, so every retrace falls on a whole unit and nothing drifts however
// long the run (MP4 keeps the unit; Matroska and WebM store whole
// milliseconds, each rounded from the exact time). With --video-rate N the
// screen is sampled at every 1/N s from the first picture instead, as the
// GIF's camera does at 50 Hz.
//
// Scaling is in whole pixels: every source column becomes width/320 output
// columns, and output row y shows source row y * 200 / height, so at 4:3 the
// rows repeat 4 or 5 times (1.2 times at 320x240), evenly spread, and no two
// source pixels are ever blended. With --inspect each frame is the inside
// picture at its own 1600x900.
#include "host/recorder/video_recording.h"

#include <cstring>

#include "host/core/inside_view.h"
#include "host/core/pictures.h"
#include "host/core/record_format.h"
#include "host/recorder/output_worker.h"
#include "host/recorder/video_file.h"

namespace host {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
// 25,175,000 / 200 units a second; 359,200 / 200 dots a displayed frame.
constexpr int kUnitsPerSecond = 125'875;
constexpr int kUnitsPerFrame = 1'796;
// A few pictures queued for the writer, at most (about 260 kB each).
constexpr size_t kQueuedFrames = 16;

struct VideoRecording {
  bool active = false;
  int rate = 0;  // --video-rate; 0: each picture at its moment
  int width = 0, height = 0;
  VideoFile* file = nullptr;  // the writer's own while it runs
  long frames = 0;            // written, the writer's count
  std::string error;          // the writer's failure
};

VideoRecording video;
OutputWorker videoWriter;

// ns * perSecond / 10^9, rounded to the nearest: split at whole seconds so
// the product stays inside 64 bits for any run length.
int64_t Units(int64_t ns, int64_t perSecond) {
  int64_t seconds = ns / kNsPerSecond;
  int64_t rest = ns % kNsPerSecond;
  return seconds * perSecond + (rest * perSecond + kNsPerSecond / 2) / kNsPerSecond;
}

// The first step of the rate at or after ns.
int64_t StepAtOrAfter(int64_t ns, int64_t rate) {
  int64_t seconds = ns / kNsPerSecond;
  int64_t rest = ns % kNsPerSecond;
  return seconds * rate + (rest * rate + kNsPerSecond - 1) / kNsPerSecond;
}

// The frame's picture into the file's canvas, in B, G, R, x bytes: the
// inside picture's 0x00RRGGBB words are those bytes already.
void Paint(const RecordedFrame& frame, uint8_t* canvas) {
  if (!frame.inside.empty()) {
    std::memcpy(canvas, frame.inside.data(), frame.inside.size() * 4);
    return;
  }
  uint32_t colour[256];
  for (int i = 0; i < 256; ++i) {
    colour[i] = static_cast<uint32_t>(Dac6To8(frame.dac[i][2])) |
                static_cast<uint32_t>(Dac6To8(frame.dac[i][1])) << 8 |
                static_cast<uint32_t>(Dac6To8(frame.dac[i][0])) << 16;
  }
  const int w = video.width, h = video.height, repeat = w / 320;
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  int shownRow = -1;
  for (int y = 0; y < h; ++y) {
    uint8_t* out = canvas + static_cast<size_t>(y) * rowBytes;
    const int sourceRow = y * 200 / h;
    if (sourceRow == shownRow) {
      std::memcpy(out, out - rowBytes, rowBytes);
      continue;
    }
    shownRow = sourceRow;
    uint32_t pixels[1280];
    int x = 0;
    for (const uint8_t index : frame.index[sourceRow]) {
      for (int k = 0; k < repeat; ++k) pixels[x++] = colour[index];
    }
    std::memcpy(out, pixels, rowBytes);
  }
}

}  // namespace

bool StartVideoRecording(const Options& o, std::string& error) {
  video = VideoRecording{};
  VideoSettings settings;
  settings.format = RecordFormatOf(o.recordVideo);
  const bool lossless = settings.format == RecordFormat::kMkv;
  settings.width = o.inspect           ? kInsideWidth
                   : o.videoWidth != 0 ? o.videoWidth
                   : lossless          ? 320
                                       : 1280;
  settings.height = o.inspect            ? kInsideHeight
                    : o.videoHeight != 0 ? o.videoHeight
                    : lossless           ? 200
                                         : 960;
  // 320x200 is shown at 4:3: each pixel 1.2 times as tall as it is wide.
  if (settings.height == 200) settings.aspectNum = 5, settings.aspectDen = 6;
  settings.quality = o.videoQuality;
  if (o.videoRate > 0) {
    settings.timeDen = settings.rateNum = o.videoRate;
  } else {
    settings.timeDen = kUnitsPerSecond;
    settings.rateNum = kUnitsPerSecond;
    settings.rateDen = kUnitsPerFrame;
  }
  video.rate = o.videoRate;
  video.width = settings.width;
  video.height = settings.height;
  video.file = OpenVideo(o.recordVideo, settings, error);
  if (video.file == nullptr) return false;
  video.active = true;
  videoWriter.Start(kQueuedFrames);
  return true;
}

void VideoShown(const std::shared_ptr<const RecordedFrame>& frame, int64_t firstNs, int64_t endNs) {
  if (!video.active) return;
  int64_t from = 0, until = 0;
  if (video.rate > 0) {
    // The steps that fall while the picture is on the screen; a picture
    // shorter than a step may have none.
    from = StepAtOrAfter(frame->timeNs - firstNs, video.rate);
    until = StepAtOrAfter(endNs - firstNs, video.rate);
    if (until <= from) return;
  } else {
    from = Units(frame->timeNs - firstNs, kUnitsPerSecond);
    until = Units(endNs - firstNs, kUnitsPerSecond);
  }
  videoWriter.Push([frame, from, until] {
    Paint(*frame, VideoCanvas(video.file));
    std::string error;
    // At a rate, one frame each step; else one frame for its whole time.
    const int64_t step = video.rate > 0 ? 1 : until - from;
    for (int64_t pts = from; pts < until; pts += step) {
      if (!WriteVideoFrame(video.file, pts, step, error)) return error;
      ++video.frames;
    }
    return error;
  });
}

bool VideoFailed(std::string& error) {
  if (!video.active || !videoWriter.Failed()) return false;
  error = videoWriter.Error();
  return true;
}

bool FinishVideoRecording(bool keep, std::string& error, long& frames) {
  if (!video.active) return true;
  videoWriter.Finish();
  video.active = false;
  frames = video.frames;
  std::string closing;
  if (videoWriter.Failed()) {
    error = videoWriter.Error();
    keep = false;
  }
  // A video cut short by a failed write is no recording: it goes.
  bool closed = CloseVideo(video.file, keep, closing);
  video.file = nullptr;
  if (error.empty()) error = closing;
  return closed && error.empty();
}

}  // namespace host
