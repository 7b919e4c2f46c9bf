// PIT channel 0. Time is kept in input ticks counted from the last (re)start,
// converted to and from integer nanoseconds exactly (1,193,182 ticks are
// 10^9 ns), so periods accumulate without drift and without floating point.
// OUT0 is not stored: its level follows from the mode and the ticks since the
// start, and a write compares the level before it with the level after it,
// so an edge a control word makes is raised at the write itself.
#include "pc/pit.h"

#include <cstdint>
#include <limits>

#include "pc/clock.h"
#include "pc/pic.h"

namespace pc::pit {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// Bits 5-4 of the control word.
enum Access : uint8_t { kLatch = 0, kLow = 1, kHigh = 2, kLowHigh = 3 };

struct Channel0 {
  uint8_t mode = 3;
  Access access = kLowHigh;
  uint32_t divisor = 65536;  // the count in effect, 0 already mapped to 65536
  uint8_t pendingLow = 0;    // first byte of a lobyte/hibyte count write
  bool writeHighNext = false;
  bool readHighNext = false;
  bool latched = false;
  uint16_t latch = 0;
  bool running = true;
  int64_t startNs = 0;     // the moment the count was (re)started
  int64_t edgesDone = 0;   // edges raised since the start
  int64_t nextEdgeNs = 0;  // cached time of edge edgesDone + 1
};

Channel0 ch;

// floor(ns * F / 10^9), split so that no product overflows.
int64_t nsToTicksFloor(int64_t ns) {
  return (ns / kNsPerSecond) * kInputHz + (ns % kNsPerSecond) * kInputHz / kNsPerSecond;
}

void scheduleNextEdge() {
  bool periodic = ch.mode == 2 || ch.mode == 3;
  if (!ch.running || (!periodic && (ch.mode != 0 || ch.edgesDone > 0))) {
    ch.nextEdgeNs = kNever;
    return;
  }
  ch.nextEdgeNs = ch.startNs + ticksToNsCeil((ch.edgesDone + 1) * static_cast<int64_t>(ch.divisor));
}

void start(uint16_t count, int64_t nowNs) {
  ch.divisor = count == 0 ? 65536u : count;
  ch.running = true;
  ch.startNs = nowNs;
  ch.edgesDone = 0;
  scheduleNextEdge();
}

// The level of OUT0 at nowNs, edges up to nowNs already raised. A control
// word sets it at once to the mode's initial level: low in mode 0, high in
// the others; a count then changes it only as its mode does.
bool outHigh(int64_t nowNs) {
  if (!ch.running) return ch.mode != 0;
  int64_t ticks = nsToTicksFloor(nowNs - ch.startNs);
  int64_t d = ch.divisor;
  switch (ch.mode) {
    case 0:
      return ticks >= d;  // high from the terminal count until a new count or control word
    case 2:
      return d < 2 || ticks % d != d - 1;  // low for the one tick before each reload
    case 3:
      return ticks % d < d - d / 2;  // high for the first (N+1)/2 ticks, low for the rest
    default:
      return true;  // modes 1 and 5 wait for a gate trigger; mode 4's strobe is not modelled
  }
}

// A write has changed the channel: a rising edge of OUT0 is an IRQ0 request.
void raiseIfRisen(bool wasHigh, int64_t nowNs) {
  if (!wasHigh && outHigh(nowNs)) pic::raise(0);
}

// The counting element as a program would read it.
uint16_t liveCount(int64_t nowNs) {
  if (!ch.running) return static_cast<uint16_t>(ch.divisor);
  int64_t ticks = nsToTicksFloor(nowNs - ch.startNs);
  int64_t d = ch.divisor;
  switch (ch.mode) {
    case 3: {
      // The count drops by two per tick through each half period.
      int64_t half = d / 2 > 0 ? d / 2 : 1;
      return static_cast<uint16_t>((d & ~int64_t{1}) - 2 * (ticks % half));
    }
    case 2:
      return static_cast<uint16_t>(d - ticks % d);
    default:
      return static_cast<uint16_t>(d - ticks);  // mode 0 wraps past zero
  }
}

}  // namespace

int64_t ticksToNsCeil(int64_t ticks) {
  int64_t whole = (ticks / kInputHz) * kNsPerSecond;
  int64_t rest = (ticks % kInputHz) * kNsPerSecond;
  return whole + (rest + kInputHz - 1) / kInputHz;
}

void reset() {
  ch = Channel0{};
  start(0, 0);
  clock::scheduleChanged();
}

void advanceTo(int64_t nowNs) {
  if (nowNs < ch.nextEdgeNs) return;
  // Edges that fall between two instruction boundaries (a bus cycle longer
  // than the period, or a host that lagged in real time) reach the
  // controller's one-deep latch together: raising the line once is what
  // they amount to.
  int64_t edges = nsToTicksFloor(nowNs - ch.startNs) / ch.divisor;
  if (ch.mode == 0 && edges > 1) edges = 1;
  if (edges > ch.edgesDone) {
    pic::raise(0);
    ch.edgesDone = edges;
  }
  scheduleNextEdge();
}

int64_t nextEventNs(int64_t nowNs) {
  advanceTo(nowNs);
  return ch.nextEdgeNs;
}

uint8_t readPort(uint16_t port, int64_t nowNs) {
  if (port != 0x40) return 0xFF;  // 41h, 42h: channels not implemented; 43h is write-only
  uint16_t count = ch.latched ? ch.latch : liveCount(nowNs);
  uint8_t value;
  if (ch.access == kLow) {
    value = static_cast<uint8_t>(count);
    ch.latched = false;
  } else if (ch.access == kHigh) {
    value = static_cast<uint8_t>(count >> 8);
    ch.latched = false;
  } else if (!ch.readHighNext) {
    value = static_cast<uint8_t>(count);
    ch.readHighNext = true;
  } else {
    value = static_cast<uint8_t>(count >> 8);
    ch.readHighNext = false;
    ch.latched = false;
  }
  return value;
}

void writePort(uint16_t port, uint8_t value, int64_t nowNs) {
  clock::scheduleChanged();  // a new mode or count moves the next edge
  if (port == 0x43) {
    if ((value >> 6) != 0) return;  // channels 1 and 2, read-back: not implemented
    Access access = static_cast<Access>((value >> 4) & 3);
    if (access == kLatch) {
      if (!ch.latched) {
        ch.latch = liveCount(nowNs);
        ch.latched = true;
      }
      return;
    }
    advanceTo(nowNs);
    bool wasHigh = outHigh(nowNs);
    ch.access = access;
    ch.mode = (value >> 1) & 7;
    if (ch.mode >= 6) ch.mode -= 4;  // 110 and 111 are aliases of modes 2 and 3
    ch.writeHighNext = false;
    ch.readHighNext = false;
    ch.latched = false;
    ch.running = false;
    scheduleNextEdge();
    raiseIfRisen(wasHigh, nowNs);
    return;
  }
  if (port != 0x40) return;  // 41h, 42h: not implemented
  advanceTo(nowNs);
  bool wasHigh = outHigh(nowNs);
  switch (ch.access) {
    case kLow:
      start(value, nowNs);
      break;
    case kHigh:
      start(static_cast<uint16_t>(value << 8), nowNs);
      break;
    default:
      if (!ch.writeHighNext) {
        ch.pendingLow = value;
        ch.writeHighNext = true;
      } else {
        ch.writeHighNext = false;
        start(static_cast<uint16_t>(ch.pendingLow | (value << 8)), nowNs);
      }
      break;
  }
  raiseIfRisen(wasHigh, nowNs);
}

uint32_t divisor() { return ch.divisor; }
bool running() { return ch.running; }

}  // namespace pc::pit
