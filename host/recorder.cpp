// The headless recorder: runs the system in virtual time and writes each new
// picture the display shows to an animated GIF and/or numbered indexed PNGs,
// with the real display times as the GIF's frame delays.
//
// A picture is new when the start address latched at a retrace differs from
// the one latched at the retrace before: the system flips among three pages,
// so every flip changes it, while its first flip (to the cleared page at
// 0000h, where the mode set left the start address) does not. Capturing
// therefore begins with the first picture the system drew.
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/front_ends.h"
#include "host/png_file.h"

namespace host {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int64_t kGifTickNs = 10'000'000;  // GIF delays count 10 ms units

struct Frame {
  uint8_t index[kHeight][kWidth];
  uint8_t dac[256][3];
  int64_t timeNs;
};

struct Recorder {
  Session* session = nullptr;
  long framesWanted = 0;
  int scaleDown = 1;
  std::string gifPath, pngDir;

  bool haveLatch = false;
  uint16_t lastLatch = 0;
  long captured = 0;
  bool finished = false;  // the last wanted picture has its end time

  // The picture captured last; its delay is known once the display changes.
  bool pending = false;
  Frame pendingFrame{};
  int64_t firstNs = 0;

  GifFileType* gif = nullptr;
  bool gifStarted = false;  // screen descriptor and loop extension written
  uint8_t globalDac[256][3]{};
  // What a GIF viewer shows after the frames written so far, for the
  // changed-rectangle encoding of the next one.
  uint8_t gifShown[kHeight][kWidth]{};
  uint8_t gifShownDac[256][3]{};
  GifByteType row[kWidth]{};

  bool failed = false;
  std::string error;
};

Recorder rec;

void Fail(const std::string& why) {
  if (rec.failed) return;
  rec.failed = true;
  rec.error = why;
  // End the run on its orderly path: nothing more can be recorded.
  TapEscape();
}

std::string GifError(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "unknown error";
}

bool GifFail(const char* what) {
  Fail("cannot write '" + rec.gifPath + "' (" + what + "): " + GifError(rec.gif->Error));
  return false;
}

ColorMapObject* MakeColorMap(const uint8_t (&dac)[256][3]) {
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i) {
    colors[i].Red = Dac6To8(dac[i][0]);
    colors[i].Green = Dac6To8(dac[i][1]);
    colors[i].Blue = Dac6To8(dac[i][2]);
  }
  return GifMakeMapObject(256, colors);
}

bool StartGif(const Frame& first) {
  std::memcpy(rec.globalDac, first.dac, sizeof rec.globalDac);
  ColorMapObject* map = MakeColorMap(first.dac);
  if (map == nullptr) {
    Fail("out of memory for the GIF palette");
    return false;
  }
  EGifSetGifVersion(rec.gif, true);
  int result = EGifPutScreenDesc(rec.gif, kWidth / rec.scaleDown, kHeight / rec.scaleDown, 8, 0, map);
  GifFreeMapObject(map);
  if (result == GIF_ERROR) return GifFail("screen descriptor");
  // NETSCAPE2.0 application extension: loop count 0 = for ever.
  const GifByteType loop[3] = {1, 0, 0};
  if (EGifPutExtensionLeader(rec.gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(rec.gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(rec.gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(rec.gif) == GIF_ERROR) {
    return GifFail("loop extension");
  }
  rec.gifStarted = true;
  return true;
}

// One GIF frame: the whole picture when the palette changed, otherwise only
// the rectangle of pixels that differ from what is shown already (the rest
// stays in place: disposal "do not dispose").
bool WriteGifFrame(const Frame& frame, int delayTicks) {
  bool first = !rec.gifStarted;
  if (first && !StartGif(frame)) return false;
  const int s = rec.scaleDown;
  const int w = kWidth / s, h = kHeight / s;
  bool newPalette = first || std::memcmp(frame.dac, rec.gifShownDac, sizeof frame.dac) != 0;
  int left = 0, top = 0, right = w - 1, bottom = h - 1;
  if (!newPalette) {
    left = w, top = h, right = -1, bottom = -1;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (frame.index[y * s][x * s] == rec.gifShown[y][x]) continue;
        if (x < left) left = x;
        if (x > right) right = x;
        if (y < top) top = y;
        if (y > bottom) bottom = y;
      }
    }
    if (right < 0) left = top = right = bottom = 0;  // nothing changed: one pixel, same value
  }

  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  gcb.DelayTime = delayTicks;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  EGifGCBToExtension(&gcb, extension);
  if (EGifPutExtension(rec.gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR) {
    return GifFail("frame delay");
  }

  bool local = std::memcmp(frame.dac, rec.globalDac, sizeof frame.dac) != 0;
  ColorMapObject* map = local ? MakeColorMap(frame.dac) : nullptr;
  if (local && map == nullptr) {
    Fail("out of memory for a GIF palette");
    return false;
  }
  int result = EGifPutImageDesc(rec.gif, left, top, right - left + 1, bottom - top + 1, false, map);
  if (map != nullptr) GifFreeMapObject(map);
  if (result == GIF_ERROR) return GifFail("image descriptor");
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      rec.row[x - left] = frame.index[y * s][x * s];
      rec.gifShown[y][x] = frame.index[y * s][x * s];
    }
    if (EGifPutLine(rec.gif, rec.row, right - left + 1) == GIF_ERROR) return GifFail("image data");
  }
  std::memcpy(rec.gifShownDac, frame.dac, sizeof frame.dac);
  return true;
}

// Round half up to 10 ms units, on times counted from the first picture, so
// the rounding errors do not add up over the frames.
int64_t GifTicksAt(int64_t timeNs) { return (timeNs - rec.firstNs + kGifTickNs / 2) / kGifTickNs; }

// The pending picture was on display until endNs.
void FinishPending(int64_t endNs) {
  if (!rec.pending) return;
  rec.pending = false;
  if (rec.gif != nullptr && !rec.failed) {
    int64_t delay = GifTicksAt(endNs) - GifTicksAt(rec.pendingFrame.timeNs);
    if (delay > 65535) delay = 65535;  // the field's width
    WriteGifFrame(rec.pendingFrame, static_cast<int>(delay));
  }
  if (rec.captured == rec.framesWanted) rec.finished = true;
}

void Capture(const pc::Picture& picture) {
  Frame& f = rec.pendingFrame;
  if (picture.blank) {
    // Screen off: the display shows black, whatever memory holds.
    std::memset(f.index, 0, sizeof f.index);
    std::memset(f.dac, 0, sizeof f.dac);
  } else {
    std::memcpy(f.index, picture.index, sizeof f.index);
    std::memcpy(f.dac, picture.dac, sizeof f.dac);
  }
  f.timeNs = picture.timeNs;
  if (rec.captured == 0) rec.firstNs = picture.timeNs;
  ++rec.captured;
  CountPicture(*rec.session);
  rec.pending = true;
  if (!rec.pngDir.empty() && !rec.failed) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04ld.png", rec.captured);
    std::string error;
    if (!WriteIndexedPng(rec.pngDir + "/" + name, &f.index[0][0], kWidth, kHeight, f.dac, true, false, error)) {
      Fail(error);
    }
  }
  if (rec.captured == rec.framesWanted) {
    TapEscape();
  }
}

void OnPresent(const pc::Picture& picture, void*) {
  bool changed = rec.haveLatch && picture.startAddress != rec.lastLatch;
  rec.haveLatch = true;
  rec.lastLatch = picture.startAddress;
  if (!changed || rec.finished) return;
  FinishPending(picture.timeNs);
  // A text-mode screen ends the last picture but is not one itself.
  if (rec.finished || rec.failed || picture.textMode) return;
  Capture(picture);
}

void OnPoll(void*) { FeedScriptedKeys(*rec.session, pc::nowNs()); }

void OnConsole(const char* text, size_t length, void*) { WriteAll(1, text, length); }

}  // namespace

int RunRecorder(Session& session) {
  const Options& o = *session.options;
  rec = Recorder{};
  rec.session = &session;
  rec.framesWanted = o.frames;
  rec.scaleDown = o.gifScaleDown;
  rec.gifPath = o.recordGif;
  rec.pngDir = o.pngDir;
  int64_t startNs = HostNowNs();

  if (!rec.pngDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(rec.pngDir, ec);
    if (ec || !std::filesystem::is_directory(rec.pngDir)) {
      std::fprintf(stderr, "unchained: cannot make the PNG directory '%s': %s\n", rec.pngDir.c_str(),
                   ec ? ec.message().c_str() : "not a directory");
      return kLauncherFailure;
    }
  }
  if (!rec.gifPath.empty()) {
    int fd = ::open(rec.gifPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      std::fprintf(stderr, "unchained: cannot create '%s': %s\n", rec.gifPath.c_str(), std::strerror(errno));
      return kLauncherFailure;
    }
    int error = 0;
    rec.gif = EGifOpenFileHandle(fd, &error);
    if (rec.gif == nullptr) {
      ::close(fd);
      std::fprintf(stderr, "unchained: cannot create '%s': %s\n", rec.gifPath.c_str(), GifError(error).c_str());
      return kLauncherFailure;
    }
  }

  pc::HostHooks hooks;
  hooks.present = OnPresent;
  hooks.poll = OnPoll;
  hooks.console = OnConsole;
  int exitCode = RunSystem(session, pc::ClockMode::kVirtual, hooks);
  // The run ended while the last picture was still on display.
  FinishPending(pc::nowNs());

  if (rec.gif != nullptr) {
    bool empty = !rec.gifStarted;
    int error = 0;
    if (EGifCloseFile(rec.gif, &error) == GIF_ERROR && !rec.failed) {
      Fail("cannot write '" + rec.gifPath + "': " + GifError(error));
    }
    rec.gif = nullptr;
    if (empty && !rec.failed) {
      std::remove(rec.gifPath.c_str());
      std::fprintf(stderr, "unchained: the run ended before it showed a picture; '%s' not written\n",
                   rec.gifPath.c_str());
    }
  }
  if (rec.failed) {
    std::fprintf(stderr, "unchained: %s\n", rec.error.c_str());
    // A recording that was lost is not a success, whatever the run did.
    if (exitCode == 0) exitCode = 1;
  }
  if (o.stats) PrintStats(session, startNs, "recorder");
  return exitCode;
}

}  // namespace host
