// PIT channel 0: exact periods, the restart by control word and count, the
// latch, observed through the IRQ0 interrupts it causes.
#include "pc/pit.h"

#include <vector>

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
    reset(ClockMode::kVirtual);
    traceToMemory(true);
    setIntVec(0x08, countingTimer);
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
  idleUntil(10'000'000);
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

TEST_F(PitTest, RestartPostponesTheNextEdge) {
  // The retrace-locked handler's trick: a restart in mid-period starts a
  // full period from that moment.
  cli();
  programPit(2610);
  busyUntil(1'500'000);
  int64_t restartNs = nowNs();
  programPit(2610);
  sti();
  busyUntil(restartNs + 2187429 + 3000);
  std::vector<int64_t> times = irqTimes(0);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_GE(times[0], restartNs + 2000 + 2187429);
  EXPECT_LT(times[0], restartNs + 2000 + 2187429 + 1000);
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
    reset(ClockMode::kVirtual);
    traceToMemory(true);
    timerInterrupts = 0;
    setIntVec(0x08, countingTimer);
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
