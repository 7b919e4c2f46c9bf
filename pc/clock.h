// The clock that drives every device of the emulated PC, in integer
// nanoseconds since reset. Time moves only by bus cycles and by idle(); in
// paced time the emulation also waits for the host clock before it passes
// the host's present moment (see clock.cpp).
#pragma once

#include <cstdint>

#include "pc/host.h"

namespace pc::clock {

// One ISA bus cycle: an 8-bit I/O access on an 8 MHz AT bus, with its wait
// states, takes about a microsecond. Each port byte access costs one.
constexpr int64_t kBusCycleNs = 1000;

// Paced: the longest stall of the host (a wake-up that late, or emulation
// that far behind the host) that is caught up by replaying it. A process
// descheduled on a busy machine is back within some tens of milliseconds,
// and a quarter second of emulation replays in a few milliseconds with no
// more than a handful of pictures flashing by. A longer stall (a stopped
// process, a frozen page, a terminal that held the output) is nobody's
// moment to replay: the clock resynchronises to the host instead, moving
// only the offset between host and emulated time, so no emulated time is
// skipped and the run goes on from where it stood.
constexpr int64_t kStallBoundNs = 250'000'000;

namespace detail {

struct Clock {
  ClockMode mode = ClockMode::kVirtual;
  int64_t nowNs = 0;
  int64_t originNs = 0;      // paced: host monotonic time of emulated time 0
  int64_t horizonNs = 0;     // paced: the host's time at the last wake-up
  bool eventsDue = false;    // paced: that wake-up's host events are not taken yet
  int64_t quietUntilNs = 0;  // see quietThrough(); 0: not known
  int64_t pauseEndNs = 0;    // paced: where the last pause ended
};
// Here rather than inside clock.cpp so that a port access, the commonest
// thing the emulated PC does, tests and moves the time inline.
extern Clock clock;

void waitForHost();  // paced: a bus cycle has passed the horizon

}  // namespace detail

void reset(ClockMode mode);
ClockMode mode();
// The emulated time (devices are brought up to it at each boundary).
inline int64_t now() { return detail::clock.nowNs; }
// After a port access: time moves on by one bus cycle (paced: first the
// clock waits, if that takes it past the host). Charging several cycles at
// once is for accesses that no device event falls between: stop at
// nextEventNs().
inline void busCycle(int cycles = 1) {
  detail::Clock& c = detail::clock;
  c.nowNs += kBusCycleNs * cycles;
  if (c.mode == ClockMode::kPaced && c.nowNs > c.horizonNs) detail::waitForHost();
}

// Bring every device up to now: PIT edges raise IRQ0, key bytes arrive,
// the adapter scans out pictures at its retraces; the host's poll hook runs
// once per retrace.
void advanceDevices();
// The earliest device event strictly after now.
int64_t nextEventNs();

// The quiet stretch: from the moment devices were last brought up to date
// until quietUntilNs, no device has an event and (paced) the host's horizon
// is not passed, so bringing devices up to any moment before it changes
// nothing. A port access that ends inside it needs no device update; each
// device calls scheduleChanged() when a register write or a queued key may
// move its next event, which ends the stretch until the next update.
inline bool quietThrough(int64_t t) { return t < detail::clock.quietUntilNs; }
void scheduleChanged();
// Let time reach the next device event (a pause of the CPU). The next
// advanceDevices() brings the devices there.
void waitForNextEvent();

// Paced time: the host monotonic time of emulated time 0, and moving it on
// (the host was away).
int64_t originHostNs();
// The host's CLOCK_MONOTONIC now.
int64_t hostMonotonicNs();
void shiftOrigin(int64_t ns);
void setOrigin(int64_t hostNs);

}  // namespace pc::clock
