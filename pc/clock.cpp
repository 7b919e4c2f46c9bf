// The clock and the order in which devices are brought up to date.
//
// Emulated time is the same in every mode: a port access costs one bus
// cycle, a pause jumps to the next device event, and nothing else moves it.
// Paced time adds one rule: the emulation never passes the host's present
// moment. The host's time at the last wake-up is a horizon the emulation
// may run up to at once; to go past it, the clock sleeps until the host
// reaches the next retrace start (the only moment a new picture appears),
// or until a host event (a key, a close, a signal) ends the sleep first,
// and the moment of waking is the new horizon. On reaching that horizon the
// host's events are taken, so a key that arrived at host time t enters the
// keyboard controller at emulated time t. The host thus wakes once a
// retrace and once an input; after a key, also where the work of the next
// frame or two is expected to end, so that the program's answer (its end,
// a new picture's drawing) is not held back to the retrace after. A run
// fed only scripted keys does exactly what it does in virtual time. A host
// that wakes late by a moment (descheduled) gets a far horizon and catches
// up in one burst, every device event and picture in order; one that wakes
// later than kStallBoundNs resynchronises instead (see clock.h).
#include "pc/clock.h"

#include <time.h>

#include <limits>

#include "pc/kbc.h"
#include "pc/paced_wake.h"
#include "pc/pit.h"
#include "pc/runtime_internal.h"
#include "pc/vga.h"

namespace pc::clock {
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

detail::Clock& c = detail::clock;

int64_t nextEventAfter(int64_t t) {
  int64_t next = pit::nextEventNs(t);
  int64_t key = kbc::nextEventNs(t);
  int64_t video = vga::nextEventNs(t);
  if (key < next) next = key;
  if (video < next) next = video;
  return next;
}

// Paced: one sleep, until the host reaches the first retrace start at or
// after target (target itself when the adapter has no retrace), or less:
// after a key, where the program's work is expected to be done (see
// paced_wake.h). busy: a bus cycle, not a pause, met the horizon.
void sleepToward(int64_t target, bool busy) {
  int64_t wakeNs = paced_wake::wakeNs(target, vga::nextRetraceStartNs(target), busy);
  int64_t untilHostNs = c.originNs + wakeNs;
  const HostHooks& hooks = pc::detail::hostHooks;
  if (hooks.sleep != nullptr) {
    hooks.sleep(untilHostNs, hooks.context);
  } else {
    timespec ts{static_cast<time_t>(untilHostNs / 1'000'000'000),
                static_cast<long>(untilHostNs % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);  // a signal ends it early
  }
  int64_t host = hostMonotonicNs() - c.originNs;
  // wakeNs is never behind the emulation, so this is how far the emulation
  // would have to run, beyond what an on-time wake-up asks, to reach the
  // host: a stall too long to replay moves the origin on by all of it, and
  // the emulation goes on as if woken on time.
  int64_t lateNs = host - wakeNs;
  if (lateNs > kStallBoundNs) {
    c.originNs += lateNs;
    host = wakeNs;
  }
  if (host > c.horizonNs) c.horizonNs = host;
  c.eventsDue = true;
}

void takeHostEvents() {
  c.eventsDue = false;
  const HostHooks& hooks = pc::detail::hostHooks;
  if (hooks.hostEvents == nullptr) return;
  size_t keyBytes = kbc::pendingBytes();
  hooks.hostEvents(hooks.context);
  if (kbc::pendingBytes() > keyBytes) paced_wake::keyArrived();
}

}  // namespace

namespace detail {

Clock clock;

// Paced: a bus cycle has taken the emulation past the horizon; it waits
// there until the host has reached it.
void waitForHost() {
  if (c.eventsDue) takeHostEvents();
  while (c.nowNs > c.horizonNs && !pc::detail::terminationPending()) {
    sleepToward(c.nowNs, true);
    // Woken within this very cycle: its events are taken here.
    if (c.nowNs > c.horizonNs) takeHostEvents();
  }
}

}  // namespace detail

void reset(ClockMode mode) {
  c = detail::Clock{};
  c.mode = mode;
  c.originNs = hostMonotonicNs();
  paced_wake::reset();
}

ClockMode mode() { return c.mode; }

int64_t originHostNs() { return c.originNs; }

int64_t hostMonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void shiftOrigin(int64_t ns) {
  if (ns > 0) c.originNs += ns;
}

void setOrigin(int64_t hostNs) { c.originNs = hostNs; }

void advanceDevices() {
  int64_t t = c.nowNs;
  pit::advanceTo(t);
  kbc::advanceTo(t);
  uint64_t retraces = vga::retraceCount();
  vga::advanceTo(t);
  if (vga::retraceCount() != retraces) {
    const HostHooks& hooks = pc::detail::hostHooks;
    if (hooks.poll != nullptr) hooks.poll(hooks.context);
    kbc::advanceTo(t);  // the host may have queued a key for now
    if (c.mode == ClockMode::kPaced) paced_wake::noteRetrace(t);
  }
  // Devices stand at t: nothing happens before their next event, nor, paced,
  // before a bus cycle would pass the horizon and wait for the host.
  int64_t quiet = nextEventAfter(t);
  if (c.mode == ClockMode::kPaced && c.horizonNs < quiet) quiet = c.horizonNs + 1;
  c.quietUntilNs = quiet;
}

void scheduleChanged() { c.quietUntilNs = 0; }

int64_t nextEventNs() { return nextEventAfter(c.nowNs); }

void waitForNextEvent() {
  advanceDevices();
  // Nothing scheduled at all: time still passes, one bus cycle per pause.
  auto next = [] {
    int64_t t = nextEventNs();
    return t == kNever ? c.nowNs + kBusCycleNs : t;
  };
  int64_t target = next();
  if (c.mode == ClockMode::kPaced) {
    paced_wake::noteWork(c.nowNs, c.pauseEndNs);
    while (target > c.horizonNs) {
      if (pc::detail::terminationPending()) {
        // The caller's boundary delivers it, as soon as the host is here.
        if (c.horizonNs > c.nowNs) c.nowNs = c.horizonNs;
        return;
      }
      if (!c.eventsDue) {
        sleepToward(target, false);
        continue;
      }
      // The emulation stands at the host's moment of waking: no device event
      // lies between here and there, and the host's events are taken there.
      if (c.horizonNs > c.nowNs) {
        c.nowNs = c.horizonNs;
        advanceDevices();
      }
      size_t keyBytes = kbc::pendingBytes();
      takeHostEvents();
      if (kbc::pendingBytes() != keyBytes) {
        // A key came: the pause ends here, where it may interrupt.
        advanceDevices();
        c.pauseEndNs = c.nowNs;
        return;
      }
      target = next();
    }
  }
  // The caller's next boundary is the event itself.
  c.nowNs = target;
  c.pauseEndNs = target;
}

}  // namespace pc::clock
