// The headless recorder: runs the system in virtual time and writes each new
// picture the display shows as a numbered indexed PNG and/or into an
// animated GIF.
//
// A picture is new when the start address latched at a retrace differs from
// the one latched at the retrace before: the system flips among three pages,
// so every flip changes it, while its first flip (to the cleared page at
// 0000h, where the mode set left the start address) does not. Capturing
// therefore begins with the first picture the system drew.
//
// The PNGs keep every picture. The GIF is what a 50 Hz camera filming the
// screen would give: browsers and most viewers play a GIF delay under 2 cs as
// 10 cs, and the pictures come 1.43 or 2.85 cs apart, so the GIF shows, at
// every 2 cs step from the first picture, the picture on the screen then
// (consecutive steps of one picture make one GIF frame). Its delays add up
// to the recording's true length, rounded to 1 cs: the last frame takes the
// odd centisecond. The GIF is 4:3 by default (every fifth row shown twice:
// 320x240), as the display shows its 320x200 of tall pixels.
//
// A video (MP4, WebM, MKV) keeps every picture at the moment it was shown,
// or samples the screen at --video-rate (video_recording.cpp).
//
// The files are written on threads of their own (one for the GIF or the
// video, two for the PNGs, which take turns) while the emulated PC runs on;
// this thread decides what goes into them and in which order.
#include "host/recorder/recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/changed_columns.h"
#include "host/core/inside_view.h"
#include "host/core/pictures.h"
#include "host/native/output_file.h"
#include "host/native/png_file.h"
#include "host/native/progress.h"
#include "host/printable.h"
#include "host/recorder/output_worker.h"
#include "host/recorder/recorded_frame.h"
#include "host/recorder/video_recording.h"

namespace host {
namespace {

constexpr int kWidth = pc::kPictureWidth;
constexpr int kHeight = pc::kPictureHeight;
constexpr int kGifAspectHeight = 240;       // 320x200 shown at 4:3
constexpr int64_t kGifUnitNs = 10'000'000;  // GIF delays count 10 ms units
constexpr int64_t kCameraUnits = 2;         // the shortest delay viewers keep
constexpr int64_t kCameraStepNs = kCameraUnits * kGifUnitNs;

using Frame = RecordedFrame;

// A GIF frame not written yet: its delay is known once the frame after it
// surely exists, or the recording has ended.
struct GifCandidate {
  std::shared_ptr<const Frame> frame;
  int64_t firstStep;  // camera steps from the first picture
  int64_t steps;
};

// The recorder's own state: the thread the emulated PC runs on.
struct Recorder {
  Session* session = nullptr;
  long framesWanted = 0;
  bool aspect = true;  // the GIF at 4:3
  std::string gifPath, pngDir;
  bool inspect = false;  // --inspect: the PNGs are inside pictures

  PageFlips flips;
  long captured = 0;
  bool finished = false;  // the last wanted picture has its end time
  int64_t endNs = 0;      // when the last picture recorded left the screen

  // The picture captured last; it leaves the screen at the next change.
  std::shared_ptr<const Frame> pending;
  int64_t firstNs = 0;
  std::deque<GifCandidate> candidates;
  int64_t gifUnits = 0;  // the delays of the GIF frames handed to the writer: the GIF's length

  bool gifFailed = false;
  bool failed = false;
  bool pngFailed = false;
  std::string error;

  OutputFile gifOut;     // the GIF, under its temporary name until it is whole
  bool madeDir = false;  // the run made the PNG directory
  std::vector<std::string>
      oldFrames;  // --png-replace: the frames there before, until the first new one
};

Recorder rec;

// Where giflib's output goes: the file, in large blocks, with the reason of
// the first failed write kept (giflib itself only guesses "disk full?").
struct GifSink {
  int fd = -1;
  size_t used = 0;
  int error = 0;
  uint8_t buffer[64 * 1024];
};

// The GIF writer's state: its thread's alone from the writer's start to its
// finish, the recorder's before and after.
struct GifEncoder {
  GifFileType* file = nullptr;
  GifSink sink;
  std::string path;
  int scaleDown = 1;
  bool started = false;  // screen descriptor and loop extension written
  std::string error;
  long frames = 0;
  int width = kWidth, height = kHeight;
  int sourceRow[kGifAspectHeight]{};  // the picture row of each GIF row
  uint8_t globalDac[256][3]{};
  // What a GIF viewer shows after the frames written so far, for the
  // changed-rectangle encoding of the next one.
  uint8_t shown[kGifAspectHeight][kWidth]{};
  uint8_t shownDac[256][3]{};
  uint8_t rows[kGifAspectHeight][kWidth]{};  // the GIF frame's rows when scaled down
};

GifEncoder gif;
OutputWorker gifWriter;
// Deflate costs more than the emulation: two PNG writers keep up with it.
constexpr int kPngWriters = 2;
OutputWorker pngWriters[kPngWriters];
// Frames queued for a writer, at most: about 1 MB each.
constexpr size_t kQueuedFrames = 16;

// The PNG writers' shared account, so that a failure leaves the frames
// before the failed one and none after it, as a single writer would.
struct PngAccount {
  std::atomic<long> firstFailed{std::numeric_limits<long>::max()};
  std::mutex mutex;
  std::string firstError;     // why the frame firstFailed failed
  std::vector<char> written;  // by frame number; each entry one writer's alone
};
PngAccount pngs;

void Fail(const std::string& why) {
  if (rec.failed) return;
  rec.failed = true;
  rec.error = why;
  // End the run on its orderly path: nothing more can be recorded.
  TapEscape();
}

bool FlushSink() {
  GifSink& sink = gif.sink;
  if (sink.error == 0 && sink.used > 0 &&
      !WriteAll(sink.fd, reinterpret_cast<const char*>(sink.buffer), sink.used)) {
    sink.error = errno != 0 ? errno : EIO;
  }
  sink.used = 0;
  return sink.error == 0;
}

int SinkOutput(GifFileType*, const GifByteType* data, int length) {
  GifSink& sink = gif.sink;
  for (int done = 0; done < length;) {
    if (sink.used == sizeof sink.buffer && !FlushSink()) return 0;
    size_t n = std::min(sizeof sink.buffer - sink.used, static_cast<size_t>(length - done));
    std::memcpy(sink.buffer + sink.used, data + done, n);
    sink.used += n;
    done += static_cast<int>(n);
  }
  return sink.error == 0 ? length : 0;
}

// Flushes and closes the file; false with the reason in gif.sink.error.
bool CloseSink() {
  bool ok = FlushSink();
  if (::close(gif.sink.fd) != 0 && ok) {
    gif.sink.error = errno;
    ok = false;
  }
  gif.sink.fd = -1;
  return ok;
}

std::string GifError(int code) {
  if (gif.sink.error != 0) return std::strerror(gif.sink.error);
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "unknown error";
}

bool GifFail(const char* what) {
  gif.error =
      "cannot write '" + Printable(gif.path) + "' (" + what + "): " + GifError(gif.file->Error);
  return false;
}

ColorMapObject* MakeColorMap(const uint8_t (&dac)[256][3]) {
  uint8_t rgb[256][3];
  Colours8(dac, rgb);
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i) colors[i] = GifColorType{rgb[i][0], rgb[i][1], rgb[i][2]};
  return GifMakeMapObject(256, colors);
}

bool StartGif(const Frame& first) {
  std::memcpy(gif.globalDac, first.dac, sizeof gif.globalDac);
  ColorMapObject* map = MakeColorMap(first.dac);
  if (map == nullptr) {
    gif.error = "out of memory for the GIF palette";
    return false;
  }
  EGifSetGifVersion(gif.file, true);
  int result = EGifPutScreenDesc(gif.file, gif.width, gif.height, 8, 0, map);
  GifFreeMapObject(map);
  if (result == GIF_ERROR) return GifFail("screen descriptor");
  // NETSCAPE2.0 application extension: loop count 0 = for ever.
  const GifByteType loop[3] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif.file, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif.file, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(gif.file, 3, loop) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif.file) == GIF_ERROR) {
    return GifFail("loop extension");
  }
  gif.started = true;
  return true;
}

// Row y of the GIF frame of this picture: the picture's own row when the GIF
// is full width, otherwise every scaleDown-th pixel of it.
const uint8_t* GifRow(const Frame& frame, int y) {
  const uint8_t* source = frame.index[gif.sourceRow[y]];
  if (gif.scaleDown == 1) return source;
  uint8_t* row = gif.rows[y];
  for (int x = 0; x < gif.width; ++x) row[x] = source[x * gif.scaleDown];
  return row;
}

// One GIF frame: the whole picture when the palette changed, otherwise only
// the rectangle of pixels that differ from what is shown already (the rest
// stays in place: disposal "do not dispose").
bool WriteGifFrame(const Frame& frame, int64_t delayUnits) {
  bool first = !gif.started;
  if (first && !StartGif(frame)) return false;
  const int w = gif.width, h = gif.height;
  bool newPalette = first || std::memcmp(frame.dac, gif.shownDac, sizeof frame.dac) != 0;
  const uint8_t* rows[kGifAspectHeight];
  int left = w, top = h, right = -1, bottom = -1;
  for (int y = 0; y < h; ++y) {
    rows[y] = GifRow(frame, y);
    if (newPalette) continue;
    int x0 = 0, x1 = 0;
    ChangedColumns(rows[y], gif.shown[y], w, x0, x1);
    if (x0 == x1) continue;
    left = std::min(left, x0);
    right = std::max(right, x1 - 1);
    top = std::min(top, y);
    bottom = y;
  }
  if (newPalette) {
    left = top = 0, right = w - 1, bottom = h - 1;
  } else if (right < 0) {
    left = top = right = bottom = 0;  // nothing changed: one pixel, same value
  }

  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  gcb.DelayTime = static_cast<int>(std::min<int64_t>(delayUnits, 65535));  // the field's width
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  EGifGCBToExtension(&gcb, extension);
  if (EGifPutExtension(gif.file, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR) {
    return GifFail("frame delay");
  }

  bool local = std::memcmp(frame.dac, gif.globalDac, sizeof frame.dac) != 0;
  ColorMapObject* map = local ? MakeColorMap(frame.dac) : nullptr;
  if (local && map == nullptr) {
    gif.error = "out of memory for a GIF palette";
    return false;
  }
  int result =
      EGifPutImageDesc(gif.file, left, top, right - left + 1, bottom - top + 1, false, map);
  if (map != nullptr) GifFreeMapObject(map);
  if (result == GIF_ERROR) return GifFail("image descriptor");
  const int width = right - left + 1;
  for (int y = top; y <= bottom; ++y) {
    // giflib takes the line as non-const but only reads it.
    if (EGifPutLine(gif.file, const_cast<GifByteType*>(rows[y] + left), width) == GIF_ERROR) {
      return GifFail("image data");
    }
    std::memcpy(gif.shown[y] + left, rows[y] + left, static_cast<size_t>(width));
  }
  std::memcpy(gif.shownDac, frame.dac, sizeof frame.dac);
  ++gif.frames;
  return true;
}

void WriteFrontCandidate(int64_t delayUnits) {
  std::shared_ptr<const Frame> frame = std::move(rec.candidates.front().frame);
  rec.candidates.pop_front();
  if (gif.file == nullptr || rec.failed) return;
  rec.gifUnits += delayUnits;
  gifWriter.Push([frame, delayUnits] {
    return WriteGifFrame(*frame, delayUnits) ? std::string() : gif.error;
  });
}

// The camera step (counted from 0) at or after a time from the first picture.
int64_t StepAtOrAfter(int64_t ns) { return (ns + kCameraStepNs - 1) / kCameraStepNs; }

// The recording's length in GIF units, rounded half up, and the steps it
// holds: all 2 units long but the last, which takes the odd unit.
int64_t LengthUnits(int64_t ns) { return (ns + kGifUnitNs / 2) / kGifUnitNs; }
int64_t StepsIn(int64_t lengthUnits) { return std::max<int64_t>(1, lengthUnits / kCameraUnits); }

// A picture was on the screen from its time until endNs. It makes a GIF
// frame if a camera step falls in that time. A frame is written once the
// step after its own surely belongs to the recording: a recording at least
// that step plus 1.5 units long, however it ends, holds it.
void FinishPending(int64_t endNs) {
  if (!rec.pending) return;
  std::shared_ptr<const Frame> frame = std::move(rec.pending);
  if (!rec.failed) VideoShown(frame, rec.firstNs, endNs);
  int64_t from = StepAtOrAfter(frame->timeNs - rec.firstNs);
  int64_t until = StepAtOrAfter(endNs - rec.firstNs);
  if (until > from) rec.candidates.push_back(GifCandidate{std::move(frame), from, until - from});
  int64_t known = endNs - rec.firstNs;
  while (rec.candidates.size() > 1 &&
         (2 * rec.candidates[1].firstStep + 3) * kGifUnitNs / 2 <= known) {
    WriteFrontCandidate(rec.candidates.front().steps * kCameraUnits);
  }
  rec.endNs = endNs;
  if (rec.captured == rec.framesWanted) rec.finished = true;
}

// The recording has ended: the frames still held get their delays, the
// last one the rest of the length.
void FinishGif() {
  int64_t length = LengthUnits(rec.endNs - rec.firstNs);
  int64_t steps = StepsIn(length);
  while (rec.candidates.size() > 1 && rec.candidates.back().firstStep >= steps)
    rec.candidates.pop_back();
  while (!rec.candidates.empty()) {
    const GifCandidate& c = rec.candidates.front();
    int64_t delay = rec.candidates.size() > 1
                        ? c.steps * kCameraUnits
                        : std::max(kCameraUnits, length - c.firstStep * kCameraUnits);
    WriteFrontCandidate(delay);
  }
}

// A frame under a name of its own beside its file, put in place once whole:
// an interrupted run leaves no half-written frame.
bool WritePngFrame(const std::string& path, const Frame& frame, std::string& error) {
  OutputFile out;
  if (!CreateOutput(path, true, out, error)) {
    error = "cannot create '" + Printable(path) + "': " + error;
    return false;
  }
  const int fd = out.fd;
  out.fd = -1;  // closed by the writer, failed or not
  const bool written =
      frame.inside.empty()
          ? WriteIndexedPngTo(fd, path, &frame.index[0][0], kWidth, kHeight, frame.dac, true, error)
          : WriteRgbPngTo(fd, path, frame.inside.data(), kInsideWidth, kInsideHeight, error);
  if (!written) {
    DiscardOutput(out);
    return false;
  }
  if (!CommitOutput(out, error)) {
    error = "cannot write '" + Printable(path) + "': " + error;
    return false;
  }
  return true;
}

// --png-replace: the earlier recording's frames go once this one has a
// picture, so that a run that shows none leaves them as they were.
bool RemoveOldFrames() {
  for (const std::string& name : rec.oldFrames) {
    std::string path = rec.pngDir + "/" + name;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      Fail("cannot replace '" + Printable(path) + "': " + std::strerror(errno));
      return false;
    }
  }
  rec.oldFrames.clear();
  return true;
}

void Capture(const pc::Picture& picture) {
  std::shared_ptr<Frame> frame(new Frame);  // filled below: no zeroing first
  Frame& f = *frame;
  if (picture.blank) {
    // Screen off: the display shows black, whatever memory holds.
    std::memset(f.index, 0, sizeof f.index);
    std::memset(f.dac, 0, sizeof f.dac);
  } else {
    std::memcpy(f.index, picture.index, sizeof f.index);
    std::memcpy(f.dac, picture.dac, sizeof f.dac);
  }
  f.timeNs = picture.timeNs;
  if (rec.inspect) {
    // The inside at the moment of this retrace, as the window shows it then.
    static InsideLook look;
    static ShownPicture shown;
    PageRoles roles{};
    const bool haveRoles = rec.session->pageRoles != nullptr && rec.session->pageRoles(roles);
    LookInside(haveRoles ? &roles : nullptr, look);
    shown.Take(picture);
    InsideHand hand;
    hand.clockState = "recorded";
    f.inside.resize(static_cast<size_t>(kInsideWidth) * kInsideHeight);
    DrawInside(look, shown, hand, f.inside.data());
  }
  rec.pending = frame;
  if (rec.captured == 0) rec.firstNs = picture.timeNs;
  ++rec.captured;
  CountPicture(*rec.session);
  if (rec.captured == 1 && !rec.oldFrames.empty()) RemoveOldFrames();
  if (!rec.pngDir.empty() && !rec.failed) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04ld.png", rec.captured);
    const long n = rec.captured;
    char* written = &pngs.written[static_cast<size_t>(n)];
    pngWriters[n % kPngWriters].Push([frame, n, written, path = rec.pngDir + name] {
      std::string error;
      if (n > pngs.firstFailed.load()) return error;
      if (WritePngFrame(path, *frame, error)) {
        *written = 1;
      } else {
        std::lock_guard<std::mutex> lock(pngs.mutex);
        if (n < pngs.firstFailed.load()) {
          pngs.firstFailed = n;
          pngs.firstError = error;
        }
      }
      return error;
    });
  }
  if (rec.captured == rec.framesWanted) {
    TapEscape();
  }
}

// A writer that failed ends the run, from this thread.
void CheckWriters() {
  if (rec.failed) return;
  std::string why;
  if (gifWriter.Failed()) {
    rec.gifFailed = true;
    Fail(gifWriter.Error());
  } else if (VideoFailed(why)) {
    Fail(why);
  } else {
    for (OutputWorker& w : pngWriters) {
      if (!w.Failed()) continue;
      rec.pngFailed = true;
      Fail(w.Error());
      return;
    }
  }
}

void OnPresent(const pc::Picture& picture, void*) {
  CheckWriters();
  bool changed = rec.flips.Flipped(picture);
  if (!changed || rec.finished) return;
  FinishPending(picture.timeNs);
  // A text-mode screen ends the last picture but is not one itself.
  if (rec.finished || rec.failed || picture.textMode) return;
  Capture(picture);
}

const char* ProgressText(void*) {
  static char text[96];
  std::snprintf(text, sizeof text, "recording: %ld of %ld pictures, %.1f s of the run",
                rec.captured, rec.framesWanted, static_cast<double>(pc::nowNs()) / 1e9);
  return text;
}

void OnPoll(void*) {
  FeedScriptedKeys(*rec.session, pc::nowNs());
  ProgressNote(ProgressText, nullptr);
}

void OnConsole(const char* text, size_t length, void*) { WriteAll(1, text, length); }

// frame-NNNN.png, the names the recorder writes.
bool IsFrameName(const char* name) {
  size_t n = std::strlen(name);
  if (n < 14 || std::strncmp(name, "frame-", 6) != 0 || std::strcmp(name + n - 4, ".png") != 0)
    return false;
  for (size_t i = 6; i < n - 4; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// The frame files in dir; false with errno set when it cannot be read.
bool FramesIn(const std::string& dir, std::vector<std::string>& names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (const dirent* e = ::readdir(d)) {
    if (IsFrameName(e->d_name)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return true;
}

// The PNG directory: made if missing (its last component only: a mistyped
// parent is an error, not a tree of new folders), refused when it holds
// frames of an earlier recording unless they are to be replaced, since the
// two runs' frames would mix.
bool PreparePngDir(const std::string& dir, bool replace) {
  if (::mkdir(dir.c_str(), 0777) == 0) {
    rec.madeDir = true;
  } else if (errno != EEXIST) {
    int error = errno;
    std::fprintf(stderr, "unchained: cannot make the PNG directory '%s': %s%s\n",
                 Printable(dir).c_str(), std::strerror(error),
                 error == ENOENT ? " (its parent directory must exist)" : "");
    return false;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "unchained: cannot use '%s' as the PNG directory: not a directory\n",
                 Printable(dir).c_str());
    return false;
  }
  std::vector<std::string> frames;
  if (!FramesIn(dir, frames)) {
    std::fprintf(stderr, "unchained: cannot read the PNG directory '%s': %s\n",
                 Printable(dir).c_str(), std::strerror(errno));
    return false;
  }
  if (frames.empty()) return true;
  if (!replace) {
    std::fprintf(
        stderr,
        "unchained: '%s' already holds %zu frame%s (%s, ...); give --png-replace to replace them, "
        "or another directory\n",
        Printable(dir).c_str(), frames.size(), frames.size() == 1 ? "" : "s",
        Printable(frames.front()).c_str());
    return false;
  }
  // Only the names go (of a link among them, what it points to stays), and
  // only once the run has a picture of its own.
  rec.oldFrames = std::move(frames);
  return true;
}

std::string Seconds(int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ns) / 1e9);
  return text;
}

}  // namespace

// The GIF's file, under its temporary name, and giflib's writer on it;
// false when either cannot be made, with the reason on standard error.
bool OpenGif() {
  std::string why;
  if (!CreateOutput(rec.gifPath, false, rec.gifOut, why)) {
    std::fprintf(stderr, "unchained: cannot create '%s': %s\n", Printable(rec.gifPath).c_str(),
                 why.c_str());
    return false;
  }
  int error = 0;
  gif.sink.fd = rec.gifOut.fd;
  gif.sink.used = 0;
  gif.sink.error = 0;
  gif.file = EGifOpen(nullptr, SinkOutput, &error);
  if (gif.file == nullptr) {
    DiscardOutput(rec.gifOut);
    gif.sink.fd = -1;
    std::fprintf(stderr, "unchained: cannot create '%s': %s\n", Printable(rec.gifPath).c_str(),
                 GifError(error).c_str());
    return false;
  }
  return true;
}

// After the writer's finish: the GIF closed, and put in place when whole.
void CloseGif() {
  bool empty = !gif.started;
  int error = 0;
  bool closed = EGifCloseFile(gif.file, &error) != GIF_ERROR;
  gif.file = nullptr;
  const bool sinkClosed = CloseSink();
  rec.gifOut.fd = -1;  // closed with the sink
  std::string why;
  if (!sinkClosed && !rec.failed) {
    rec.gifFailed = true;
    Fail("cannot write '" + Printable(rec.gifPath) + "': " + std::strerror(gif.sink.error));
  } else if (!closed && !rec.failed) {
    rec.gifFailed = true;
    Fail("cannot write '" + Printable(rec.gifPath) + "': " + GifError(error));
  }
  // A GIF cut short by a write error is no picture, nor is one without a
  // frame: neither takes the name, and a file already under it stays.
  if (rec.gifFailed || empty) {
    DiscardOutput(rec.gifOut);
  } else if (!CommitOutput(rec.gifOut, why) && !rec.failed) {
    rec.gifFailed = true;
    Fail("cannot write '" + Printable(rec.gifPath) + "': " + why);
  }
}

// What was recorded, on standard error.
void ReportRecording(const std::string& videoPath, long videoFrames) {
  std::string what;
  if (!rec.gifPath.empty()) {
    what = Printable(rec.gifPath) + " (" + std::to_string(gif.frames) +
           (gif.frames == 1 ? " GIF frame)" : " GIF frames)");
  }
  if (!videoPath.empty()) {
    what = Printable(videoPath) + " (" + std::to_string(videoFrames) +
           (videoFrames == 1 ? " video frame)" : " video frames)");
  }
  if (!rec.pngDir.empty()) {
    char last[32];
    std::snprintf(last, sizeof last, "frame-%04ld.png", rec.captured);
    what += (what.empty() ? "" : ", ") + Printable(rec.pngDir) + "/frame-0001.png" +
            (rec.captured > 1 ? std::string(" to ") + last : "");
  }
  // A GIF's length is its delays' (a single picture lasts the shortest
  // delay viewers keep); a video or PNGs alone last from the first picture
  // to the end.
  const int64_t lengthNs =
      !rec.gifPath.empty() ? rec.gifUnits * kGifUnitNs : rec.endNs - rec.firstNs;
  std::fprintf(stderr, "unchained: recorded %ld picture%s, %s: %s\n", rec.captured,
               rec.captured == 1 ? "" : "s", Seconds(lengthNs).c_str(), what.c_str());
}

int RunRecorder(Session& session) {
  const Options& o = *session.options;
  rec = Recorder{};
  gif = GifEncoder{};
  rec.session = &session;
  rec.framesWanted = o.frames;
  gif.scaleDown = o.gifScaleDown;
  rec.aspect = !o.gifRaw;
  rec.gifPath = gif.path = o.recordGif;
  rec.pngDir = o.pngDir;
  rec.inspect = o.inspect;
  pc::watchEvents(o.inspect);
  // "frames/" names its frames frames/frame-0001.png, not frames//...
  while (rec.pngDir.size() > 1 && rec.pngDir.back() == '/') rec.pngDir.pop_back();
  gif.width = kWidth / gif.scaleDown;
  gif.height = (rec.aspect ? kGifAspectHeight : kHeight) / gif.scaleDown;
  for (int y = 0; y < gif.height; ++y) {
    // At 4:3 six rows for every five: each group's first row twice.
    int full = y * gif.scaleDown;
    gif.sourceRow[y] = rec.aspect ? full * kHeight / kGifAspectHeight : full;
  }
  int64_t startNs = HostNowNs();
  const int64_t startCpuNs = ProcessCpuNs();

  if (!rec.pngDir.empty() && !PreparePngDir(rec.pngDir, o.pngReplace)) return kCannotCreate;
  if (!o.recordVideo.empty()) {
    std::string why;
    if (!StartVideoRecording(o, why)) {
      std::fprintf(stderr, "unchained: %s\n", why.c_str());
      if (rec.madeDir) ::rmdir(rec.pngDir.c_str());
      return kCannotCreate;
    }
  }
  if (!rec.gifPath.empty() && !OpenGif()) {
    if (rec.madeDir) ::rmdir(rec.pngDir.c_str());
    return kCannotCreate;
  }
  if (!rec.gifPath.empty()) gifWriter.Start(kQueuedFrames);
  if (!rec.pngDir.empty()) {
    pngs.firstFailed = std::numeric_limits<long>::max();
    // Sized once: the writers hold pointers into it.
    pngs.written.assign(static_cast<size_t>(rec.framesWanted) + 1, 0);
    for (OutputWorker& w : pngWriters) w.Start(kQueuedFrames / kPngWriters);
  }

  const pc::HostHooks hooks{.present = OnPresent, .poll = OnPoll, .console = OnConsole};
  ProgressStart();
  int exitCode = RunSystem(session, pc::ClockMode::kVirtual, hooks);
  ProgressEnd();
  // The run ended while the last picture was still on display.
  FinishPending(pc::nowNs());
  FinishGif();
  gifWriter.Finish();
  for (OutputWorker& w : pngWriters) w.Finish();
  if (rec.pngFailed)
    rec.error = pngs.firstError;  // the first frame's reason, whichever writer saw its own first
  // Frames the other writer finished after the one that failed go too.
  for (size_t n = static_cast<size_t>(pngs.firstFailed.load()) + 1; n < pngs.written.size(); ++n) {
    if (pngs.written[n] == 0) continue;
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04zu.png", n);
    std::remove((rec.pngDir + name).c_str());
  }
  CheckWriters();
  long videoFrames = 0;
  if (!o.recordVideo.empty()) {
    std::string why;
    if (!FinishVideoRecording(rec.captured > 0, why, videoFrames) && !why.empty()) Fail(why);
  }

  if (gif.file != nullptr) CloseGif();
  if (rec.captured == 0 && !rec.failed) {
    // An output asked for and not written is no success.
    std::string what;
    if (!rec.gifPath.empty()) what = "'" + Printable(rec.gifPath) + "' not written";
    if (!o.recordVideo.empty()) what = "'" + Printable(o.recordVideo) + "' not written";
    if (!rec.pngDir.empty())
      what += (what.empty() ? "" : ", ") + std::string("no frame written in '") +
              Printable(rec.pngDir) + "'";
    std::fprintf(stderr, "unchained: the run ended before it showed a picture; %s\n", what.c_str());
    if (exitCode == 0) exitCode = kOutputNotWritten;
  }
  // A directory the run made and put no frame in goes again.
  if (rec.madeDir && (rec.failed || rec.captured == 0)) ::rmdir(rec.pngDir.c_str());
  if (rec.failed) {
    std::fprintf(stderr, "unchained: %s\n", rec.error.c_str());
    // A recording that was lost is not a success, whatever the run did.
    if (exitCode == 0) exitCode = 1;
  } else if (rec.captured > 0) {
    ReportRecording(o.recordVideo, videoFrames);
  }
  if (o.stats) PrintStats(session, startNs, startCpuNs, "recorder");
  rec.candidates.clear();
  rec.pending.reset();
  return exitCode;
}

}  // namespace host
