// The clock and the order in which devices are brought up to date.
//
// Real time samples the host's monotonic clock at every port access and
// every boundary (the boundary that ends an access's own instruction shares
// the access's sample, and a run of writes to one port shares one sample
// among eight), with two rules on top. A sample never passes a device
// event: if the host has run past the next event since the last sample (it
// woke late from a sleep, or was busy or descheduled), the sample is that
// event. And a sample that stops at an event, unless it is a read of the
// port being polled, holds the clock there until that port is read again:
// an interrupt handler's EOI between two polls must not use up the event.
// A pause of idle() starts from the host's time as it is. A
// vertical retrace lasts only 64 us, less than a host's wake-up latency;
// with these rules every retrace is seen by a program that polls for it,
// and the clock catches up with the host one event per access.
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
  // Stopped at an event that the port being polled (the port read last) has
  // not been read at yet.
  bool held = false;
  int heldAccesses = 0;
  uint16_t lastReadPort = 0;
  // Real time: a port access has just ended and nothing has sampled since.
  bool accessEnded = false;
  // Real time: the port of the write that last read the host clock, while
  // writes to it follow one another (-1: none), and how many writes have
  // shared that sample since.
  int burstPort = -1;
  int burstShared = 0;
  // The last sample took the moment of the one before: the devices are
  // there already.
  bool reused = false;
};

// A hold ends after this many other accesses, so that a stretch of writes
// (a handler's EOI, a palette load) keeps the event for the poller but a
// program that stops polling does not stop the clock.
constexpr int kMostHeldAccesses = 64;

// In a run of writes to one port (a Map Mask a column, a palette load),
// every eighth reads the host clock and the others keep its moment: reading
// it costs more than the rest of an access, and between such writes a
// program does little (a column of stores), so the clock runs behind the
// host by at most seven of those gaps. Any read, pause or boundary of its
// own ends the run.
constexpr int kMostBurstShares = 7;

Clock c;

int64_t hostNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec - c.originNs;
}

void callPoll() {
  if (detail::hostHooks.poll != nullptr) detail::hostHooks.poll(detail::hostHooks.context);
}

void sleepNs(int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);  // EINTR: wake early, the loop re-checks
}

int64_t nextEventAfter(int64_t t) {
  int64_t next = pit::nextEventNs(t);
  int64_t key = kbc::nextEventNs(t);
  int64_t video = vga::nextEventNs(t);
  if (key < next) next = key;
  if (video < next) next = video;
  return next;
}

}  // namespace

void reset(ClockMode mode) {
  c.mode = mode;
  c.nowNs = 0;
  c.held = false;
  c.lastReadPort = 0;
  c.accessEnded = false;
  c.burstPort = -1;
  c.burstShared = 0;
  c.reused = false;
  c.originNs = 0;
  c.originNs = hostNs();
}

ClockMode mode() { return c.mode; }

int64_t now() { return c.nowNs; }

int64_t sample(Sample kind, uint16_t port) {
  if (c.mode != ClockMode::kReal) return c.nowNs;
  // The sample right after an access (the boundary that ends its
  // instruction, or the second byte of a 16-bit output) is the same moment
  // to within the host's own few nanoseconds.
  bool afterAccess = c.accessEnded;
  c.accessEnded = false;
  c.reused = false;
  if (kind == Sample::kPause) {
    // Nothing polls during a pause: devices may pass any number of events.
    c.held = false;
    c.burstPort = -1;
    int64_t host = hostNs();
    if (host > c.nowNs) c.nowNs = host;
    return c.nowNs;
  }
  bool pollerRead = kind == Sample::kRead && port == c.lastReadPort;
  if (kind == Sample::kRead) c.lastReadPort = port;
  if (kind == Sample::kRead || (kind == Sample::kBoundary && !afterAccess)) c.burstPort = -1;
  if (c.held) {
    if (pollerRead || (kind != Sample::kBoundary && ++c.heldAccesses > kMostHeldAccesses)) {
      c.held = false;  // this access is the last one at the held time
    }
    return c.nowNs;
  }
  if (kind != Sample::kRead) {
    bool burst = kind == Sample::kWrite && port == c.burstPort && c.burstShared < kMostBurstShares;
    if (afterAccess || burst) {
      if (!afterAccess) ++c.burstShared;
      c.reused = true;
      return c.nowNs;
    }
  }
  if (kind == Sample::kWrite) {
    c.burstPort = port;
    c.burstShared = 0;
  }
  int64_t host = hostNs();
  if (host > c.nowNs) {
    int64_t event = nextEventAfter(c.nowNs);
    if (host < event) {
      c.nowNs = host;
    } else {
      c.nowNs = event;
      c.held = !pollerRead;
      c.heldAccesses = 0;
    }
  }
  return c.nowNs;
}

bool holding() { return c.held; }

void busCycle(int cycles) {
  if (c.mode == ClockMode::kVirtual) {
    c.nowNs += kBusCycleNs * cycles;
  } else {
    c.accessEnded = true;
  }
}

void advanceDevices(Sample kind, uint16_t port) {
  int64_t t = sample(kind, port);
  // A sample that kept the last access's moment: that access brought the
  // devices here, and nothing an access does schedules an event at its own
  // moment (a count or a timing restarted now, a key acknowledged now, all
  // have their next event later).
  if (c.reused) return;
  pit::advanceTo(t);
  kbc::advanceTo(t);
  uint64_t retraces = vga::retraceCount();
  vga::advanceTo(t);
  if (vga::retraceCount() != retraces) {
    callPoll();
    kbc::advanceTo(t);  // the host may have queued a key for now
  }
}

int64_t nextEventNs() { return nextEventAfter(c.nowNs); }

void waitForNextEvent(Wait kind) {
  if (kind == Wait::kPoll) {
    // The polled port must not miss an event the host has already passed.
    advanceDevices(Sample::kBoundary);
    if (c.held) return;
  } else {
    advanceDevices(Sample::kPause);
  }
  int64_t target = nextEventNs();
  if (c.mode == ClockMode::kVirtual) {
    // Nothing scheduled at all: time still passes, one bus cycle per pause.
    c.nowNs = target == kNever ? c.nowNs + kBusCycleNs : target;
  } else {
    for (;;) {
      callPoll();
      if (detail::pendingTermination != 0) break;
      int64_t host = hostNs();
      int64_t key = kbc::nextEventNs(c.nowNs);  // the poll may have queued a key
      int64_t until = key < target ? key : target;
      if (host >= until) break;
      sleepNs(until - host < kSleepSliceNs ? until - host : kSleepSliceNs);
    }
  }
  // The caller's next sample is the event itself: the access or boundary
  // that follows happens there.
}

}  // namespace pc::clock
