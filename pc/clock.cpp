// The clock and the order in which devices are brought up to date.
#include "pc/clock.h"

#include <time.h>

#include <limits>

#include "pc/kbc.h"
#include "pc/pit.h"
#include "pc/runtime_internal.h"
#include "pc/vga.h"

namespace pc::clock {
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

struct Clock {
  ClockMode mode = ClockMode::kVirtual;
  int64_t nowNs = 0;
  int64_t originNs = 0;  // host monotonic time of the reset (real time)
  // Real time: a sleep that reached its event holds the clock there until
  // the next bus cycle ends. The host wakes tens of microseconds late, and a
  // vertical retrace lasts only 64 us: the access that ends a busy-wait must
  // see the event it slept for.
  bool pinned = false;
};

Clock c;

int64_t hostMonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void callPoll() {
  if (detail::hostHooks.poll != nullptr) detail::hostHooks.poll(detail::hostHooks.context);
}

void sleepNs(int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);  // EINTR: wake early, the loop re-checks
}

}  // namespace

void reset(ClockMode mode) {
  c.mode = mode;
  c.nowNs = 0;
  c.pinned = false;
  c.originNs = hostMonotonicNs();
}

ClockMode mode() { return c.mode; }

int64_t now() {
  if (c.mode == ClockMode::kReal && !c.pinned) {
    int64_t host = hostMonotonicNs() - c.originNs;
    if (host > c.nowNs) c.nowNs = host;
  }
  return c.nowNs;
}

void busCycle(int cycles) {
  if (c.mode == ClockMode::kVirtual) c.nowNs += kBusCycleNs * cycles;
  c.pinned = false;
}

void advanceDevices() {
  int64_t t = now();
  pit::advanceTo(t);
  kbc::advanceTo(t);
  uint64_t retraces = vga::retraceCount();
  vga::advanceTo(t);
  if (vga::retraceCount() != retraces) {
    callPoll();
    kbc::advanceTo(t);  // the host may have queued a key for now
  }
}

int64_t nextEventNs() {
  int64_t t = now();
  int64_t next = pit::nextEventNs(t);
  int64_t key = kbc::nextEventNs(t);
  int64_t video = vga::nextEventNs(t);
  if (key < next) next = key;
  if (video < next) next = video;
  return next;
}

void waitForNextEvent() {
  advanceDevices();
  int64_t target = nextEventNs();
  if (c.mode == ClockMode::kVirtual) {
    // Nothing scheduled at all: time still passes, one bus cycle per pause.
    c.nowNs = target == kNever ? c.nowNs + kBusCycleNs : target;
  } else {
    for (;;) {
      callPoll();
      if (detail::pendingTermination != 0) break;
      int64_t host = hostMonotonicNs() - c.originNs;
      int64_t key = kbc::nextEventNs(c.nowNs);  // the poll may have queued a key
      int64_t until = key < target ? key : target;
      if (host >= until) {
        if (until > c.nowNs) c.nowNs = until;
        c.pinned = true;
        break;
      }
      sleepNs(until - host < kSleepSliceNs ? until - host : kSleepSliceNs);
    }
  }
  advanceDevices();
}

}  // namespace pc::clock
