// CRT timing: the beam's position from the dot clock and the CRTC totals,
// the vertical retrace events, and the start-address latch with the
// scan-out that happens at every retrace start.
//
// Time is integer nanoseconds; positions are whole dots counted from an
// anchor (a mode set, or the last change of a timing register), converted
// exactly in both directions: the beam is on dot floor(t * hz / 10^9) and
// dot D begins at the first nanosecond ceil(D * 10^9 / hz). Nothing is
// accumulated, so no rounding error grows over a run.
#include <cstdint>
#include <limits>

#include "pc/clock.h"
#include "pc/runtime_internal.h"
#include "pc/vga.h"
#include "pc/vga_internal.h"

namespace pc::vga {

using detail::vga;

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// Whole dots from the anchor to t. Split at whole seconds so that the
// products stay far inside 64 bits for any run length.
int64_t dotsSinceAnchor(int64_t t) {
  int64_t elapsed = t - vga.anchorNs;
  if (elapsed <= 0) return 0;
  int64_t hz = vga.timing.dotClockHz;
  int64_t seconds = elapsed / detail::kNsPerSecond;
  int64_t rest = elapsed % detail::kNsPerSecond;
  return seconds * hz + rest * hz / detail::kNsPerSecond;
}

// The first nanosecond at which dot `dots` (counted from the anchor) has
// begun.
int64_t timeOfDot(int64_t dots) {
  int64_t hz = vga.timing.dotClockHz;
  int64_t seconds = dots / hz;
  int64_t rest = dots % hz;
  return vga.anchorNs + seconds * detail::kNsPerSecond +
         (rest * detail::kNsPerSecond + hz - 1) / hz;
}

// The first dot after `afterDots` (from the anchor) at which the frame
// position is `framePos`.
int64_t nextDotAt(int64_t afterDots, int64_t framePos) {
  int64_t frame = vga.timing.frameDots;
  int64_t beam = vga.anchorDot + afterDots;
  int64_t candidate = beam - beam % frame + framePos;
  if (candidate <= beam) candidate += frame;
  return candidate - vga.anchorDot;
}

int64_t nextRetraceStartAfter(int64_t t) {
  if (!vga.timing.hasRetrace) return kNever;
  return timeOfDot(nextDotAt(dotsSinceAnchor(t), vga.timing.retraceStartDot));
}

detail::CrtTiming timingFromRegisters() {
  const uint8_t* crtc = vga.crtc;
  uint8_t overflow = crtc[timingInput(kCrtcOverflow)];
  detail::CrtTiming t{};
  // Clock select 01 is the 28.322 MHz crystal; 00 and the external clocks
  // (NOT IMPLEMENTED) run at 25.175 MHz.
  t.dotClockHz = ((vga.misc >> 2) & 0x03) == 1 ? 28'322'000 : 25'175'000;
  if ((vga.seq[kSeqClockingMode] & 0x08) != 0) t.dotClockHz /= 2;
  int32_t dotsPerCharacter = (vga.seq[kSeqClockingMode] & 0x01) != 0 ? 8 : 9;
  t.dotsPerLine = (crtc[timingInput(kCrtcHorizontalTotal)] + 5) * dotsPerCharacter;
  t.activeDots = (crtc[timingInput(kCrtcHorizontalDisplayEnd)] + 1) * dotsPerCharacter;
  if (t.activeDots > t.dotsPerLine) t.activeDots = t.dotsPerLine;

  int32_t verticalTotal =
      crtc[timingInput(kCrtcVerticalTotal)] | (overflow & 0x01) << 8 | (overflow & 0x20) << 4;
  int32_t displayEnd =
      crtc[timingInput(kCrtcVerticalDisplayEnd)] | (overflow & 0x02) << 7 | (overflow & 0x40) << 3;
  int32_t retraceStart = crtc[timingInput(kCrtcVerticalRetraceStart)] | (overflow & 0x04) << 6 |
                         (overflow & 0x80) << 2;
  t.linesPerFrame = verticalTotal + 2;
  t.activeLines = displayEnd + 1 < t.linesPerFrame ? displayEnd + 1 : t.linesPerFrame;
  t.frameDots = static_cast<int64_t>(t.dotsPerLine) * t.linesPerFrame;

  // The retrace ends at the first line whose low four bits equal the end
  // register: one to sixteen lines after it starts.
  int32_t width = ((crtc[timingInput(kCrtcVerticalRetraceEnd)] & 0x0F) - retraceStart) & 0x0F;
  if (width == 0) width = 16;
  if (width > t.linesPerFrame) width = t.linesPerFrame;
  t.hasRetrace = retraceStart < t.linesPerFrame;
  t.retraceStartDot = static_cast<int64_t>(retraceStart) * t.dotsPerLine;
  t.retraceDots = static_cast<int64_t>(width) * t.dotsPerLine;
  return t;
}

}  // namespace

namespace detail {

int64_t framePosition(int64_t t) {
  return (vga.anchorDot + dotsSinceAnchor(t)) % vga.timing.frameDots;
}

// ---- Input status 1 ----------------------------------------------------------
// A retrace wait reads the status thousands of times a frame. Its bits change
// only where the active part of a line ends and where a line ends (the
// retrace starts and ends on whole lines), so the value is kept for one such
// part of a line, and the next part follows from it with one conversion of a
// dot to a time: no division of the beam's position per read.

namespace {

uint8_t statusOfLinePart(int64_t line, bool activePart) {
  const CrtTiming& t = vga.timing;
  uint8_t status = 0;
  if (line >= t.activeLines || !activePart) status |= 0x01;
  if (t.hasRetrace) {
    int64_t sinceStart = line * t.dotsPerLine - t.retraceStartDot;
    if (sinceStart < 0) sinceStart += t.frameDots;
    if (sinceStart < t.retraceDots) status |= 0x08;
  }
  return status;
}

// Where the kept part ends: the line's display end or the line's end.
int64_t statusPartEndDot() {
  return vga.statusActivePart ? vga.statusLineEnd - vga.timing.dotsPerLine + vga.timing.activeDots
                              : vga.statusLineEnd;
}

// The part of the line the beam is on at t, from its position.
void findStatusPart(int64_t t) {
  const CrtTiming& timing = vga.timing;
  int64_t dots = dotsSinceAnchor(t);
  int64_t pos = (vga.anchorDot + dots) % timing.frameDots;
  int64_t dot = pos % timing.dotsPerLine;
  vga.statusLine = pos / timing.dotsPerLine;
  vga.statusLineEnd = dots - dot + timing.dotsPerLine;
  vga.statusActivePart = dot < timing.activeDots;
  vga.statusFromNs = t;
  vga.statusUntilNs = timeOfDot(statusPartEndDot());
  vga.status = statusOfLinePart(vga.statusLine, vga.statusActivePart);
}

// The part that follows the one kept.
void nextStatusPart() {
  const CrtTiming& timing = vga.timing;
  vga.statusFromNs = vga.statusUntilNs;
  if (vga.statusActivePart) {
    vga.statusActivePart = false;
  } else {
    vga.statusLine = vga.statusLine + 1 == timing.linesPerFrame ? 0 : vga.statusLine + 1;
    vga.statusLineEnd += timing.dotsPerLine;
    vga.statusActivePart = timing.activeDots > 0;
  }
  vga.statusUntilNs = timeOfDot(statusPartEndDot());
  vga.status = statusOfLinePart(vga.statusLine, vga.statusActivePart);
}

}  // namespace

// Out of line, so that a read within the part kept costs two comparisons.
[[gnu::noinline]] uint8_t moveStatusTo(int64_t t) {
  if (t < vga.statusFromNs) {
    findStatusPart(t);
  } else {
    // A poll every bus cycle reaches the next part or the one after it.
    for (int step = 0; step < 3 && t >= vga.statusUntilNs; ++step) nextStatusPart();
    if (t >= vga.statusUntilNs) findStatusPart(t);
  }
  return vga.status;
}

uint16_t startRegister() {
  return static_cast<uint16_t>(vga.crtc[kCrtcStartAddressHigh] << 8 |
                               vga.crtc[kCrtcStartAddressLow]);
}

void restartFrame(int64_t nowNs) {
  vga.timing = timingFromRegisters();
  vga.anchorNs = nowNs;
  vga.anchorDot = 0;
  vga.nextRetraceNs = nextRetraceStartAfter(vga.processedNs);
  vga.eventFromNs = vga.eventNs = 0;
  vga.statusFromNs = vga.statusUntilNs = kNever;  // found again at the next read
  clock::scheduleChanged();
}

// A timing register changed: the counters keep their line and dot and run
// on against the new totals (a line or dot past a new total starts the next
// line or frame, as the counters' reset would).
void updateTiming(int64_t nowNs) {
  if (nowNs < vga.anchorNs) nowNs = vga.anchorNs;
  int64_t pos = framePosition(nowNs);
  int64_t line = pos / vga.timing.dotsPerLine;
  int64_t dot = pos % vga.timing.dotsPerLine;
  CrtTiming next = timingFromRegisters();
  if (dot >= next.dotsPerLine) {
    dot = 0;
    ++line;
  }
  if (line >= next.linesPerFrame) line = 0;
  vga.timing = next;
  vga.anchorNs = nowNs;
  vga.anchorDot = line * next.dotsPerLine + dot;
  vga.nextRetraceNs = nextRetraceStartAfter(vga.processedNs);
  vga.eventFromNs = vga.eventNs = 0;
  vga.statusFromNs = vga.statusUntilNs = kNever;  // found again at the next read
  clock::scheduleChanged();
}

}  // namespace detail

int64_t nextEventNs(int64_t nowNs) {
  if (nowNs > vga.latestNs) vga.latestNs = nowNs;
  if (!vga.timing.hasRetrace) return kNever;
  // The clock asks at every pause; the answer changes only twice a frame,
  // and computing it takes a dozen 64-bit divisions.
  if (nowNs >= vga.eventFromNs && nowNs < vga.eventNs) return vga.eventNs;
  int64_t dots = dotsSinceAnchor(nowNs);
  int64_t start = nextDotAt(dots, vga.timing.retraceStartDot);
  int64_t end =
      nextDotAt(dots, (vga.timing.retraceStartDot + vga.timing.retraceDots) % vga.timing.frameDots);
  int64_t t = timeOfDot(start < end ? start : end);
  // Before the anchor (a mode set later than nowNs) the beam waits at dot 0.
  if (t <= nowNs) return nowNs + 1;
  vga.eventFromNs = nowNs;
  vga.eventNs = t;
  return t;
}

int64_t nextRetraceStartNs(int64_t fromNs) { return nextRetraceStartAfter(fromNs - 1); }

BeamPosition beamAt(int64_t timeNs) {
  const detail::CrtTiming& timing = vga.timing;
  BeamPosition b{};
  b.dotsPerLine = timing.dotsPerLine;
  b.linesPerFrame = timing.linesPerFrame;
  b.activeDots = timing.activeDots;
  b.activeLines = timing.activeLines;
  if (timeNs < vga.anchorNs || timing.frameDots <= 0) {
    b.frame = -1;  // before this timing began: no place in its frames
    return b;
  }
  int64_t beam = vga.anchorDot + dotsSinceAnchor(timeNs);
  b.frame = beam / timing.frameDots;
  int64_t inFrame = beam % timing.frameDots;
  b.line = static_cast<int32_t>(inFrame / timing.dotsPerLine);
  b.dot = static_cast<int32_t>(inFrame % timing.dotsPerLine);
  return b;
}

void advanceTo(int64_t nowNs) {
  if (nowNs > vga.latestNs) vga.latestNs = nowNs;
  if (nowNs <= vga.processedNs) return;
  bool scanned = false;
  // Port reads in a retrace wait come here thousands of times a frame; the
  // next retrace start is kept, so most calls end at this comparison.
  while (vga.nextRetraceNs <= nowNs) {
    int64_t t = vga.nextRetraceNs;
    vga.processedNs = t;
    vga.nextRetraceNs = nextRetraceStartAfter(t);
    ++vga.retraces;
    vga.latchedStart = detail::startRegister();
    const HostHooks& hooks = pc::detail::hostHooks;
    if (hooks.present == nullptr) continue;
    // Registers and memory cannot change between retraces of one call: the
    // CPU runs only between calls. One scan-out serves them all.
    Picture& picture = vga.picture;
    if (!scanned) {
      detail::scanOut(vga.latchedStart, picture);
      scanned = true;
    } else {
      detail::noChange(picture);
    }
    picture.timeNs = t;
    picture.retraceCount = vga.retraces;
    hooks.present(picture, hooks.context);
  }
  vga.processedNs = nowNs;
}

}  // namespace pc::vga
