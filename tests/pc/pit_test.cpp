// PIT channel 0: exact periods, the restart by control word and count, the
// level of OUT0 and its rising edges, the latch, observed through the IRQ0
// requests and interrupts it causes.
#include "pc/pit.h"

#include <utility>
#include <vector>

#include "pc/pic.h"

#include "tests/support/machine.h"

namespace pc::testing {
namespace {

using namespace support;

int timerInterrupts = 0;
void countingTimer() {
  ++timerInterrupts;
  outb(0x20, 0x20);
}

class PitTest : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    timerInterrupts = 0;
    setIntVec(0x08, countingTimer);
  }
  // A fresh machine for each case of a table.
  void Restart() {
    reset(ClockMode::kVirtual);
    traceToMemory(true);
    timerInterrupts = 0;
    setIntVec(0x08, countingTimer);
  }
};

// Interrupt k comes at the first nanosecond at or after k periods from the
// start, with no drift however many periods have passed.
TEST_F(PitTest, PeriodsAreExactAndDoNotDrift) {
  struct Case {
    uint16_t divisor;
    int64_t firstNs;  // ceil(d * 10^9 / 1193182)
  } cases[] = {{2610, 2187429}, {0, 54925402}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    Restart();
    cli();
    programPit(c.divisor);
    int64_t startNs = nowNs() - 1000;  // the last count byte's bus cycle
    sti();
    int64_t ticks = c.divisor == 0 ? 65536 : c.divisor;
    idleUntil(startNs + pit::ticksToNsCeil(ticks * 200) + 1);
    std::vector<int64_t> times = irqTimes(0);
    ASSERT_GE(times.size(), 200u);
    EXPECT_EQ(times[0] - startNs, c.firstNs);
    for (int k = 1; k <= 200; ++k) {
      EXPECT_EQ(times[k - 1], startNs + pit::ticksToNsCeil(ticks * k)) << "period " << k;
    }
  }
}

TEST_F(PitTest, PowerOnRunsAt65536FromTimeZero) {
  idleUntil(54925402 * 3);
  std::vector<int64_t> times = irqTimes(0);
  ASSERT_GE(times.size(), 3u);
  EXPECT_EQ(times[0], 54925402);
  EXPECT_EQ(times[1], 109850803);  // ceil(2 * 65536e9 / 1193182)
  EXPECT_EQ(times[2], 164776204);
  EXPECT_EQ(pit::divisor(), 65536u);
}

TEST_F(PitTest, ControlWordStopsAndSecondCountByteRestarts) {
  programPit(2610);
  int64_t startNs = nowNs() - 1000;
  // Half a millisecond into a period: OUT is high, so the control word
  // raises nothing of its own.
  idleUntil(startNs + 4 * 2187429 + 500'000);
  int before = timerInterrupts;
  outb(0x43, 0x36);
  outb(0x40, 0x32);
  EXPECT_FALSE(pit::running());
  idleUntil(nowNs() + 20'000'000);  // stopped: no edge at all
  EXPECT_EQ(timerInterrupts, before);
  int64_t restartNs = nowNs();
  outb(0x40, 0x0A);
  busyUntil(restartNs + 5 * 2187429 / 2);
  std::vector<int64_t> times = irqTimes(0);
  ASSERT_EQ(timerInterrupts, before + 2);
  // Taken at the first boundary at or after the edge.
  EXPECT_GE(times[times.size() - 2], restartNs + 2187429);
  EXPECT_LT(times[times.size() - 2], restartNs + 2187429 + 1000);
}

// The retrace-locked handler's restart, with interrupts off, at two moments
// of the square wave: in the high half it only postpones the next edge to a
// full period after the restart; in the low half its control word sets OUT
// high, a rising edge, and that request is taken at the sti.
TEST_F(PitTest, RestartInTheLowHalfRaisesIrq0AtOnce) {
  struct Case {
    const char* name;
    int64_t restartNs;
    bool atOnce;
  } cases[] = {{"high half", 500'000, false}, {"low half", 1'500'000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    cli();
    programPit(2610);
    busyUntil(c.restartNs);
    int64_t restartNs = nowNs();
    programPit(2610);
    int64_t stiNs = nowNs();
    sti();
    busyUntil(restartNs + 2187429 + 3000);
    std::vector<int64_t> times = irqTimes(0);
    ASSERT_EQ(times.size(), c.atOnce ? 2u : 1u);
    if (c.atOnce) {
      EXPECT_EQ(times[0], stiNs);
    }
    // The period's edge, taken at the boundary of the bus cycle it falls in.
    int64_t edgeNs = restartNs + 2000 + pit::ticksToNsCeil(2610);
    EXPECT_GE(times.back(), edgeNs);
    EXPECT_LT(times.back(), edgeNs + 1000);
  }
}

// A write that finds OUT0 low and leaves it high is a rising edge, an IRQ0
// request at the write; every other write raises none. Each case programs
// the channel at 0, lets it run to the given input tick, clears the request
// the count's own edges latched, writes, and reads the request register.
TEST_F(PitTest, WritesRaiseIrq0ExactlyWhenTheyRaiseOut) {
  using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
  const Writes mode3Count2610 = {{0x43, 0x36}, {0x40, 0x32}, {0x40, 0x0A}};
  const Writes mode2Count100 = {{0x43, 0x34}, {0x40, 100}, {0x40, 0}};
  const Writes mode0Count1000 = {{0x43, 0x30}, {0x40, 0xE8}, {0x40, 0x03}};
  const Writes mode3Control = {{0x43, 0x36}};
  struct Case {
    const char* name;
    Writes program;
    int64_t atTick;
    Writes write;
    bool edge;
  } cases[] = {
      // Mode 3, divisor 2610: high for ticks 0-1304 of a period, low for 1305-2609.
      {"mode 3, last tick of the high half", mode3Count2610, 1304, mode3Control, false},
      {"mode 3, first tick of the low half", mode3Count2610, 1305, mode3Control, true},
      {"mode 3, last tick of the low half", mode3Count2610, 2609, mode3Control, true},
      {"mode 3, at the period's own edge", mode3Count2610, 2610, mode3Control, false},
      {"mode 3, low half of a later period", mode3Count2610, 5 * 2610 + 2000, mode3Control, true},
      {"mode 3, odd divisor: high for three ticks of five",
       {{0x43, 0x16}, {0x40, 5}},
       2,
       mode3Control,
       false},
      {"mode 3, odd divisor: low for two", {{0x43, 0x16}, {0x40, 5}}, 3, mode3Control, true},
      {"mode 3 low half, count bytes alone restart it high",
       mode3Count2610,
       2000,
       {{0x40, 0x32}, {0x40, 0x0A}},
       true},
      {"mode 3 low half, mode 2's control word", mode3Count2610, 2000, {{0x43, 0x34}}, true},
      {"mode 3 low half, mode 1's control word (OUT high)",
       mode3Count2610,
       2000,
       {{0x43, 0x32}},
       true},
      // Mode 0's control word sets OUT low: never an edge.
      {"mode 3 low half, mode 0's control word", mode3Count2610, 2000, {{0x43, 0x30}}, false},
      {"mode 3 high half, mode 0's control word", mode3Count2610, 500, {{0x43, 0x30}}, false},
      {"mode 0 counting, mode 0's control word", mode0Count1000, 500, {{0x43, 0x30}}, false},
      {"mode 0 counting (OUT low), mode 3's control word", mode0Count1000, 999, mode3Control, true},
      {"mode 0 past terminal count (OUT high), mode 3's control word", mode0Count1000, 1000,
       mode3Control, false},
      {"mode 0 past terminal count, a new count sets OUT low",
       mode0Count1000,
       1500,
       {{0x40, 0xE8}, {0x40, 0x03}},
       false},
      {"mode 0's control word alone (OUT low), then mode 3's",
       {{0x43, 0x30}},
       10,
       mode3Control,
       true},
      {"mode 3's control word alone (OUT high), then mode 3's", mode3Control, 10, mode3Control,
       false},
      // Mode 2, divisor 100: low only for tick 99 of each period.
      {"mode 2, the tick before the reload", mode2Count100, 99, mode3Control, true},
      {"mode 2, the tick before that", mode2Count100, 98, mode3Control, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset(ClockMode::kVirtual);
    for (auto [port, value] : c.program) pit::writePort(port, value, 0);
    int64_t atNs = pit::ticksToNsCeil(c.atTick);
    pit::advanceTo(atNs);
    if (pic::requestRegister() & 1) {
      pic::acknowledge(0);
      pic::endOfInterrupt(0);
    }
    for (auto [port, value] : c.write) pit::writePort(port, value, atNs);
    EXPECT_EQ(pic::requestRegister() & 1, c.edge ? 1 : 0);
  }
}

TEST_F(PitTest, ModesAndAccessModes) {
  struct Case {
    const char* name;
    uint8_t control;
    uint16_t countPort;
    std::vector<uint8_t> count;
    int edgesIn5000Ticks;
  } cases[] = {
      {"mode 3, lobyte/hibyte", 0x36, 0x40, {0xE8, 0x03}, 5},
      {"mode 2, lobyte/hibyte", 0x34, 0x40, {0xE8, 0x03}, 5},
      {"mode 0 fires once", 0x30, 0x40, {0xE8, 0x03}, 1},
      {"mode 3, lobyte only", 0x16, 0x40, {0xFA}, 20},
      {"mode 3, hibyte only", 0x26, 0x40, {0x04}, 4},  // 1024 ticks
      {"control word alone: stopped", 0x36, 0x40, {}, 0},
      {"channel 2: channel 0 runs on at 65536", 0xB6, 0x42, {0xE8, 0x03}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    outb(0x43, c.control);
    for (uint8_t b : c.count) outb(c.countPort, b);
    int64_t startNs = nowNs() - 1000;
    busyUntil(startNs + pit::ticksToNsCeil(5000) + 500);
    EXPECT_EQ(timerInterrupts, c.edgesIn5000Ticks);
  }
}

TEST_F(PitTest, LatchedCountReadsLowThenHigh) {
  cli();
  programPit(1000);  // mode 3: counts down by two through each half period
  int64_t startNs = nowNs() - 1000;
  idleUntil(startNs + 100'000);
  outb(0x43, 0x00);
  int64_t latchNs = nowNs() - 1000;
  uint8_t low = inb(0x40);
  uint8_t high = inb(0x40);
  int64_t ticks = (latchNs - startNs) * 1193182 / 1'000'000'000;
  EXPECT_EQ(low | high << 8, 1000 - 2 * (ticks % 500));
}

}  // namespace
}  // namespace pc::testing
