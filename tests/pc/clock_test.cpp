// The clock: time moves only by bus cycles and idle(), which jumps to the
// next device event; the host's hooks run at every retrace; paced time is
// the same time, waiting for the host once a retrace and for its events.
#include "pc/clock.h"

#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "pc/vga.h"
#include "tests/support/machine.h"

namespace pc::testing {
namespace {

using namespace support;

int polls = 0;
int presents = 0;
int64_t lastPresentNs = 0;

class ClockTest : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    polls = 0;
    presents = 0;
    HostHooks hooks;
    hooks.poll = [](void*) { ++polls; };
    hooks.present = [](const Picture& p, void*) {
      ++presents;
      lastPresentNs = p.timeNs;
    };
    setHostHooks(hooks);
    setVideoMode(0x13);
  }
};

TEST_F(ClockTest, TimeMovesOnlyByBusCyclesAndIdle) {
  int64_t t0 = nowNs();
  for (int i = 0; i < 10; ++i) vramStore8(static_cast<uint16_t>(i), 1);  // memory is free
  cli();
  sti();
  EXPECT_EQ(nowNs(), t0);
  inb(0x3DA);
  EXPECT_EQ(nowNs(), t0 + clock::kBusCycleNs);
  idle();
  EXPECT_GT(nowNs(), t0 + clock::kBusCycleNs);
}

TEST_F(ClockTest, IdleStopsAtEachRetraceEdge) {
  // Polling with idle() between reads sees every change of the retrace bit
  // at the nanosecond it happens: no bus cycles are spent on the wait.
  cli();
  int changes = 0;
  uint8_t last = inb(0x3DA) & 0x08;
  while (changes < 20) {
    idle();
    uint8_t bit = inb(0x3DA) & 0x08;
    if (bit != last) ++changes;
    last = bit;
  }
  EXPECT_EQ(presents, 10);
  EXPECT_GE(polls, 10);
}

TEST_F(ClockTest, HostPollRunsAtEveryRetraceAndMayQueueKeys) {
  HostHooks hooks;
  hooks.poll = [](void*) {
    if (++polls == 3) {
      const uint8_t escape[] = {0x01, 0x81};
      queueKeyBytes(escape, 2);
    }
  };
  setHostHooks(hooks);
  static int keys = 0;
  keys = 0;
  setIntVec(0x09, [] {
    inb(0x60);
    outb(0x61, 0x80);
    outb(0x61, 0x00);
    ++keys;
    outb(0x20, 0x20);
  });
  idleUntil(5 * 14'268'000);
  EXPECT_GE(polls, 5);
  EXPECT_EQ(keys, 2);
}

int64_t HostNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A sleep hook's sleep: until that host moment.
void SleepUntilHostNs(int64_t untilHostNs) {
  timespec ts{static_cast<time_t>(untilHostNs / 1'000'000'000),
              static_cast<long>(untilHostNs % 1'000'000'000)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

// A frame-locked program with a timer interrupt: every kind of wait there is
// (polls of 3DAh, pauses, the timer's edges).
void FrameLockedProgram() {
  setVideoMode(0x13);
  setIntVec(0x08, [] { outb(0x20, 0x20); });
  outb(0x43, 0x36);
  outb(0x40, 0x00);
  outb(0x40, 0x0A);  // 2560: about 466 Hz
  for (int frame = 0; frame < 8; ++frame) {
    while ((inb(0x3DA) & 0x08) != 0) {
    }
    while ((inb(0x3DA) & 0x08) == 0) {
    }
    outw(0x3D4, static_cast<uint16_t>(0x0C | (frame & 1) << 14));
    for (int pause = 0; pause < 3; ++pause) idle();
  }
}

// The trace of that program in virtual time, to hold a paced run against.
std::vector<TraceEvent> VirtualTraceOfFrameLockedProgram() {
  setHostHooks(HostHooks{});
  reset(ClockMode::kVirtual);
  traceToMemory(true);
  EXPECT_EQ(runProgram(FrameLockedProgram), 0);
  return events();
}

struct PacedLog {
  int sleeps = 0;
  int sleepsOffRetrace = 0;  // sleeps whose end is not a retrace start
  // In order: each picture's retrace start, and each sleep's end negated.
  std::vector<int64_t> timeline;
  int presentedAhead = 0;  // pictures handed over before the host reached them
};
PacedLog paced;

HostHooks PacedHooks() {
  paced = PacedLog{};
  HostHooks hooks;
  hooks.present = [](const Picture& p, void*) {
    paced.timeline.push_back(p.timeNs);
    if (HostNs() < pacedOriginNs() + p.timeNs) ++paced.presentedAhead;
  };
  hooks.sleep = [](int64_t untilHostNs, void*) {
    ++paced.sleeps;
    int64_t at = untilHostNs - pacedOriginNs();
    SleepUntilHostNs(untilHostNs);
    paced.timeline.push_back(-at);
  };
  return hooks;
}

// Paced time is virtual time that waits for the host: the same trace to the
// nanosecond, no picture before its time, and one sleep a retrace, each to a
// retrace start.
TEST_F(ClockTest, PacedRunIsTheVirtualRunWaitingOnceARetrace) {
  std::vector<TraceEvent> virtualTrace = VirtualTraceOfFrameLockedProgram();

  setHostHooks(PacedHooks());
  reset(ClockMode::kPaced);
  traceToMemory(true);
  int64_t start = HostNs();
  ASSERT_EQ(runProgram(FrameLockedProgram), 0);
  int64_t elapsed = HostNs() - start;
  std::vector<TraceEvent> pacedTrace = events();

  ASSERT_EQ(pacedTrace.size(), virtualTrace.size());
  EXPECT_TRUE(pacedTrace == virtualTrace);
  // The run took its emulated time on the host, and never got ahead of it.
  EXPECT_GE(elapsed, pacedTrace.back().timeNs);
  EXPECT_EQ(paced.presentedAhead, 0);
  int pictures = 0, sleeps = 0;
  for (size_t i = 0; i < paced.timeline.size(); ++i) {
    int64_t t = paced.timeline[i];
    if (t >= 0) {
      ++pictures;
      continue;
    }
    if (pictures == 0) continue;  // before the mode set, to a text-mode retrace
    // A sleep (negative): the next picture is the retrace it slept until.
    ++sleeps;
    bool next = false;
    for (size_t j = i + 1; j < paced.timeline.size() && !next; ++j) {
      if (paced.timeline[j] >= 0) {
        EXPECT_EQ(paced.timeline[j], -t);
        next = true;
      }
    }
  }
  EXPECT_GE(pictures, 8);
  EXPECT_LE(sleeps, pictures + 1);
}

// A host that wakes late (here once by 60 ms, four frames) catches up at
// once: every retrace's picture in order, none skipped, and the same trace.
std::vector<uint64_t> lateRetraces;
TEST_F(ClockTest, PacedHostThatWakesLateCatchesUpWithoutSkipping) {
  std::vector<TraceEvent> virtualTrace = VirtualTraceOfFrameLockedProgram();

  lateRetraces.clear();
  HostHooks hooks;
  hooks.present = [](const Picture& p, void*) { lateRetraces.push_back(p.retraceCount); };
  hooks.sleep = [](int64_t untilHostNs, void*) {
    static int sleeps = 0;
    if (++sleeps == 3) untilHostNs += 60'000'000;
    SleepUntilHostNs(untilHostNs);
  };
  setHostHooks(hooks);
  reset(ClockMode::kPaced);
  traceToMemory(true);
  ASSERT_EQ(runProgram(FrameLockedProgram), 0);
  EXPECT_TRUE(events() == virtualTrace);
  ASSERT_GE(lateRetraces.size(), 8u);
  for (size_t i = 1; i < lateRetraces.size(); ++i)
    EXPECT_EQ(lateRetraces[i], lateRetraces[i - 1] + 1);
}

// A host that stalls for longer than the bound (here once by twice the
// bound, as a stopped process or a frozen page would) is not replayed: the
// pictures go on from the retrace after the one the stall began at, not in
// a burst of every missed one, the origin has moved by the whole stall, and
// since no emulated time is skipped the trace is still the virtual run's.
struct Stall {
  int sleeps = 0;
  int64_t stallEndHostNs = -1;  // host time when the stalled sleep returned
  int64_t originBefore = 0;
  int burst = 0;  // pictures handed over before the next sleep after the stall
  bool counting = false;
};
Stall stall;

TEST_F(ClockTest, PacedStallLongerThanTheBoundResynchronisesInsteadOfReplaying) {
  std::vector<TraceEvent> virtualTrace = VirtualTraceOfFrameLockedProgram();

  stall = Stall{};
  HostHooks hooks;
  hooks.present = [](const Picture&, void*) {
    if (stall.counting) ++stall.burst;
  };
  hooks.sleep = [](int64_t untilHostNs, void*) {
    stall.counting = false;
    if (++stall.sleeps == 4) {
      stall.originBefore = pacedOriginNs();
      untilHostNs += 2 * clock::kStallBoundNs;
    }
    SleepUntilHostNs(untilHostNs);
    if (stall.sleeps == 4) {
      stall.stallEndHostNs = HostNs();
      stall.counting = true;
    }
  };
  setHostHooks(hooks);
  reset(ClockMode::kPaced);
  traceToMemory(true);
  ASSERT_EQ(runProgram(FrameLockedProgram), 0);
  EXPECT_TRUE(events() == virtualTrace);
  ASSERT_GE(stall.stallEndHostNs, 0);
  // Replayed, the rest of the run would go by in one burst.
  EXPECT_LE(stall.burst, 1);
  EXPECT_GE(pacedOriginNs() - stall.originBefore, 2 * clock::kStallBoundNs);
}

// A host event ends the sleep early; the emulation runs up to the moment
// of waking, takes the host's events there, and a key queued then enters
// at that emulated moment.
struct EarlyWake {
  int64_t wakeHostNs = -1;  // the host moment the sleep was cut short at
  int64_t eventsEmulatedNs = -1;
  int64_t eventsHostNs = -1;
};
EarlyWake early;

TEST_F(ClockTest, PacedKeyEntersAtTheEmulatedMomentOfTheWakeUp) {
  early = EarlyWake{};
  HostHooks hooks;
  hooks.sleep = [](int64_t untilHostNs, void*) {
    // An "event" 20.5 ms after the start, between two retraces.
    int64_t event = pacedOriginNs() + 20'500'000;
    bool cut = early.wakeHostNs < 0 && untilHostNs > event;
    int64_t until = cut ? event : untilHostNs;
    SleepUntilHostNs(until);
    if (cut) early.wakeHostNs = HostNs() - pacedOriginNs();
  };
  hooks.hostEvents = [](void*) {
    if (early.wakeHostNs < 0 || early.eventsEmulatedNs >= 0) return;
    early.eventsEmulatedNs = nowNs();
    early.eventsHostNs = HostNs() - pacedOriginNs();
    const uint8_t escape[] = {0x01, 0x81};
    queueKeyBytes(escape, 2);
  };
  setHostHooks(hooks);
  reset(ClockMode::kPaced);
  traceToMemory(true);
  ASSERT_EQ(runProgram([] {
              setVideoMode(0x13);
              setIntVec(0x09, [] {
                inb(0x60);
                outb(0x61, 0x80);
                outb(0x61, 0x00);
                outb(0x20, 0x20);
              });
              while (nowNs() < 60'000'000) idle();
            }),
            0);
  ASSERT_GE(early.eventsEmulatedNs, 0);
  EXPECT_GE(early.eventsEmulatedNs, early.wakeHostNs);    // the emulation caught up first
  EXPECT_LE(early.eventsEmulatedNs, early.eventsHostNs);  // and is not ahead of the host
  std::vector<int64_t> keys = irqTimes(1);
  ASSERT_EQ(keys.size(), 2u);
  // The first byte arrives there, the next a serial byte time after its
  // acknowledge.
  EXPECT_LE(keys[0] - early.eventsEmulatedNs, clock::kBusCycleNs);
  EXPECT_GE(keys[0], early.eventsEmulatedNs);
}

// After a key, the host does not wait for the retrace after the one where
// the program answers it: it wakes once more where that frame's work is
// expected to end (measured on the frames before), so the answer is seen a
// frame earlier; before the key every sleep ends at a retrace start.
struct KeyWork {
  std::vector<int64_t> sleepEnds;  // emulated
  int64_t keyEmulatedNs = -1;
  int64_t endNs = -1;  // where the program, having seen Escape, stops
  bool escape = false;
  bool woken = false;
};
KeyWork keyWork;

// One run of the key scenario in paced time. Where the host asks to wake is
// fixed by the emulation, but the early wake-up after the key is placed by
// the frames' work as measured on the host: a run descheduled on a loaded
// machine measures longer work and may place it later. That is timing, not
// a fault, so the caller may run it again; the rest holds on every run.
bool KeyWakeIsAtTheFramesEnd(std::string& why) {
  keyWork = KeyWork{};
  HostHooks hooks;
  hooks.sleep = [](int64_t untilHostNs, void*) {
    int64_t key = pacedOriginNs() + 50'500'000;  // between two retraces
    bool cut = !keyWork.woken && untilHostNs > key;
    int64_t until = cut ? key : untilHostNs;
    keyWork.sleepEnds.push_back(until - pacedOriginNs());
    SleepUntilHostNs(until);
    if (cut) keyWork.woken = true;
  };
  hooks.hostEvents = [](void*) {
    if (!keyWork.woken || keyWork.keyEmulatedNs >= 0) return;
    keyWork.keyEmulatedNs = nowNs();
    const uint8_t escape[] = {0x01, 0x81};
    queueKeyBytes(escape, 2);
  };
  setHostHooks(hooks);
  reset(ClockMode::kPaced);
  EXPECT_EQ(runProgram([] {
              setVideoMode(0x13);
              setIntVec(0x09, [] {
                if (inb(0x60) == 0x81) keyWork.escape = true;
                outb(0x61, 0x80);
                outb(0x61, 0x00);
                outb(0x20, 0x20);
              });
              for (;;) {
                while ((inb(0x3DA) & 0x08) == 0) idle();
                // A frame's work: 3 ms of port accesses from the retrace.
                for (int i = 0; i < 3000; ++i) inb(0x3C4);
                if (keyWork.escape) break;
                while ((inb(0x3DA) & 0x08) != 0) idle();
              }
              keyWork.endNs = nowNs();
            }),
            0);
  EXPECT_GE(keyWork.keyEmulatedNs, 0);
  if (keyWork.keyEmulatedNs < 0) return true;  // failed above; nothing to time
  int offRetrace = 0;
  int64_t lastBeforeEnd = -1;
  for (int64_t end : keyWork.sleepEnds) {
    bool atRetrace = vga::nextRetraceStartNs(end) == end;
    if (!atRetrace && end != 50'500'000) {
      ++offRetrace;
      EXPECT_GT(end, keyWork.keyEmulatedNs) << "an extra wake-up with no key before it";
    }
    if (end <= keyWork.endNs + 2'000'000) lastBeforeEnd = end;
  }
  EXPECT_LE(offRetrace, 2);
  // The host woke at most a margin after the end, not ~11 ms later.
  why = "off-retrace wake-ups " + std::to_string(offRetrace) + ", last wake before the end " +
        std::to_string(lastBeforeEnd) + " ns, end " + std::to_string(keyWork.endNs) + " ns";
  return offRetrace >= 1 && lastBeforeEnd >= keyWork.endNs &&
         lastBeforeEnd <= keyWork.endNs + 1'500'000;
}

TEST_F(ClockTest, PacedHostWakesWhereTheFrameAfterAKeyEnds) {
  std::string why;
  bool held = false;
  for (int run = 0; run < 3 && !held && !HasFailure(); ++run) {
    held = KeyWakeIsAtTheFramesEnd(why);
  }
  EXPECT_TRUE(held) << why;
}

TEST_F(ClockTest, PacedSleepWakesForABreakRequest) {
  reset(ClockMode::kPaced);
  const int64_t origin = pacedOriginNs();
  struct sigaction action {};
  action.sa_handler = [](int) { requestBreak(); };
  sigaction(SIGALRM, &action, nullptr);
  itimerval in50ms{};
  in50ms.it_value.tv_usec = 50'000;
  setitimer(ITIMER_REAL, &in50ms, nullptr);
  int code = runProgram([] {
    cli();  // nothing will interrupt the pause but the host
    for (;;) idle();
  });
  signal(SIGALRM, SIG_DFL);
  EXPECT_EQ(code, 255);
  // The pause lasted until the break, 50 ms on: on a host descheduled for
  // longer than the clock replays, the origin moved on by the stall instead
  // and the emulation stands that much short of it.
  EXPECT_GE(nowNs() + (pacedOriginNs() - origin), 50'000'000);
}

}  // namespace
}  // namespace pc::testing
