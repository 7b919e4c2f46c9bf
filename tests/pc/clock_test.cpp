// The clock: virtual time moves only by bus cycles and idle(), which jumps
// to the next device event; the host's hooks run at every retrace; in real
// time a sleeping program wakes for a break request.
#include "pc/clock.h"

#include <signal.h>
#include <sys/time.h>
#include <time.h>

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

TEST_F(ClockTest, RealTimePolledPortSleepsAndSeesEveryRetrace) {
  reset(ClockMode::kReal);
  traceToMemory(true);
  EXPECT_EQ(runProgram([] {
              setVideoMode(0x13);
              for (int i = 0; i < 5; ++i) {
                while ((inb(0x3DA) & 0x08) != 0) {
                }
                while ((inb(0x3DA) & 0x08) == 0) {
                }
              }
            }),
            0);
  // Spinning for 70 ms would read the port millions of times; sleeping
  // between events leaves a few reads per event.
  size_t reads = 0;
  for (const TraceEvent& e : events()) reads += e.kind == TraceKind::kIn ? 1 : 0;
  EXPECT_LT(reads, 2000u);
  EXPECT_EQ(presents, 5);  // no retrace went by unseen
}

// A run of writes to one port in real time shares a host clock sample
// among a few writes, never among all of them: the clock keeps up with a
// program that writes one port for a long stretch.
TEST_F(ClockTest, RealTimeWriteRunKeepsUpWithTheHost) {
  reset(ClockMode::kReal);
  traceToMemory(true);
  constexpr int kWrites = 200;
  EXPECT_EQ(runProgram([] {
              for (int i = 0; i < kWrites; ++i) {
                outb(0x3C5, static_cast<uint8_t>(i));
                // About 2 us of the program's own work between writes.
                timespec start{}, now{};
                clock_gettime(CLOCK_MONOTONIC, &start);
                do {
                  clock_gettime(CLOCK_MONOTONIC, &now);
                } while ((now.tv_sec - start.tv_sec) * 1'000'000'000 + (now.tv_nsec - start.tv_nsec) < 2000);
              }
            }),
            0);
  int writes = 0, distinct = 0;
  int64_t last = -1;
  for (const TraceEvent& e : events()) {
    if (e.kind != TraceKind::kOut || e.port != 0x3C5) continue;
    ++writes;
    EXPECT_GE(e.timeNs, last);
    if (e.timeNs != last) ++distinct;
    last = e.timeNs;
  }
  EXPECT_EQ(writes, kWrites);
  // One host sample every eighth write: some 25, less those a hold at a
  // retrace's start or end takes (up to 64 accesses each).
  EXPECT_GE(distinct, 5);
  // 200 writes 2 us apart: the clock has moved on by most of those 400 us.
  EXPECT_GE(last, 200'000);
}

TEST_F(ClockTest, RealTimeSleepWakesForABreakRequest) {
  reset(ClockMode::kReal);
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
  EXPECT_GE(nowNs(), 50'000'000);
}

}  // namespace
}  // namespace pc::testing
