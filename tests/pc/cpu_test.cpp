// Interrupt delivery: only at instruction boundaries with the flag set, the
// flag cleared inside a handler and restored on return, nesting after an
// early sti, clean unwinding when the process ends inside a handler; the
// port bus costs and trace.
#include "pc/cpu.h"

#include <unistd.h>

#include "pc/pic.h"
#include "tests/support/machine.h"

namespace pc::testing {
namespace {

using namespace support;

int timerCalls = 0;
bool flagInside = true;
int deepest = 0;

void timerHandler() {
  ++timerCalls;
  flagInside = interruptsEnabled();
  if (cpu::handlerDepth() > deepest) deepest = cpu::handlerDepth();
  outb(0x20, 0x20);
}

// The keyboard handler's shape: acknowledge, sti, then EOI.
void keyboardWithEarlySti() {
  inb(0x60);
  uint8_t b = inb(0x61);
  outb(0x61, b | 0x80);
  outb(0x61, b);
  sti();
  outb(0x20, 0x20);
}

void haltingHandler() { halt(7); }

class CpuTest : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    timerCalls = 0;
    flagInside = true;
    deepest = 0;
    setIntVec(0x08, timerHandler);
    outb(0x21, 0x00);
  }
};

TEST_F(CpuTest, NoInterruptWhileFlagClearThenTakenAtSti) {
  cli();
  idleUntil(54925402 + 1);
  inb(0x61);
  outb(0x80, 0);  // boundaries with the flag clear
  EXPECT_EQ(timerCalls, 0);
  int64_t stiNs = nowNs();
  sti();
  EXPECT_EQ(timerCalls, 1);
  EXPECT_FALSE(flagInside);
  EXPECT_TRUE(interruptsEnabled());
  std::vector<int64_t> times = irqTimes(0);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0], stiNs);
}

TEST_F(CpuTest, TakenAfterThePortAccessThatSeesTheEdge) {
  programPit(2);  // an edge every 1676 ns: at most two bus cycles away
  int before = timerCalls;
  inb(0x61);
  inb(0x61);
  EXPECT_GT(timerCalls, before);
  EXPECT_EQ(deepest, 1);
}

TEST_F(CpuTest, EarlyStiInKeyboardHandlerLetsTimerNest) {
  setIntVec(0x09, [] {
    if (cpu::handlerDepth() > deepest) deepest = cpu::handlerDepth();
    keyboardWithEarlySti();
  });
  // The key arrives 2.5 us before the timer edge: the edge comes while the
  // keyboard handler still has the flag clear.
  const uint8_t key = 0x01;
  queueKeyBytes(&key, 1, 54925402 - 2500);
  idleUntil(54925402 + 10'000);
  EXPECT_EQ(timerCalls, 1);
  EXPECT_EQ(deepest, 2);
  EXPECT_EQ(pic::inServiceRegister(), 0);
  std::vector<TraceEvent> e = events();
  // Inside the keyboard handler, after its sti and before its EOI.
  size_t irq0 = 0, keyEoi = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    if (e[i].kind == TraceKind::kIrq && e[i].port == 0) irq0 = i;
    if (e[i].kind == TraceKind::kOut && e[i].port == 0x20) keyEoi = i;  // the last EOI
  }
  EXPECT_EQ(e[irq0 - 1].port, 0x61);
  EXPECT_GT(keyEoi, irq0 + 1);
}

TEST_F(CpuTest, ProcessEndInsideHandlerUnwindsCleanly) {
  setIntVec(0x08, haltingHandler);
  int code = runProgram([] { idleUntil(60'000'000); });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(cpu::handlerDepth(), 0);
  EXPECT_TRUE(interruptsEnabled());
  EXPECT_EQ(pic::inServiceRegister(), 0);
  // The machine goes on: the next process gets timer interrupts again.
  setIntVec(0x08, timerHandler);
  EXPECT_EQ(runProgram([] { idleUntil(nowNs() + 60'000'000); }), 0);
  EXPECT_EQ(timerCalls, 1);
}

TEST_F(CpuTest, VectorsReadBackAndStartAtTheBios) {
  reset(ClockMode::kVirtual);
  IntHandler biosTimer = getIntVec(0x08);
  EXPECT_NE(biosTimer, nullptr);
  setIntVec(0x08, timerHandler);
  EXPECT_EQ(getIntVec(0x08), &timerHandler);
  setIntVec(0x08, biosTimer);
  EXPECT_EQ(getIntVec(0x08), biosTimer);
}

TEST_F(CpuTest, PortAccessCostsOneBusCycleAndIsTraced) {
  cli();
  traceClear();
  int64_t t0 = nowNs();
  outb(0x43, 0x36);
  outw(0x3C4, 0x0F02);
  uint8_t unknown = inb(0x2F8);
  EXPECT_EQ(unknown, 0xFF);  // nothing decodes it
  EXPECT_EQ(nowNs(), t0 + 4000);
  std::vector<TraceEvent> e = events();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0], (TraceEvent{t0, TraceKind::kOut, 0x43, 0x36}));
  EXPECT_EQ(e[1], (TraceEvent{t0 + 1000, TraceKind::kOut, 0x3C4, 0x02}));
  EXPECT_EQ(e[2], (TraceEvent{t0 + 2000, TraceKind::kOut, 0x3C5, 0x0F}));
  EXPECT_EQ(e[3], (TraceEvent{t0 + 3000, TraceKind::kIn, 0x2F8, 0xFF}));
}

TEST_F(CpuTest, OutwIsOneInstructionForInterrupts) {
  // Stop 500 ns before the timer edge (a masked key arrival marks the time).
  outb(0x21, 0x02);
  const uint8_t key = 0x01;
  queueKeyBytes(&key, 1, 54925402 - 500);
  idleUntil(54925402 - 500);
  ASSERT_EQ(nowNs(), 54925402 - 500);
  outw(0x3D4, 0x400C);
  // The edge falls inside the first byte cycle; the interrupt comes only
  // after both.
  std::vector<TraceEvent> e = events();
  ASSERT_GE(e.size(), 3u);
  size_t i = e.size() - 1;
  while (e[i].kind != TraceKind::kIrq) --i;
  EXPECT_EQ(e[i].timeNs, 54925402 + 1500);
  EXPECT_EQ(e[i - 1].port, 0x3D5);
  EXPECT_EQ(e[i - 2].port, 0x3D4);
}

TEST_F(CpuTest, TraceLinesToFd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  reset(ClockMode::kVirtual);
  traceToFd(fds[1]);
  cli();
  outb(0x61, 0x00);
  inb(0x21);
  idleUntil(54925402);
  sti();
  traceToFd(-1);
  close(fds[1]);
  char text[256] = {};
  ssize_t n = read(fds[0], text, sizeof text - 1);
  close(fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_STREQ(text,
               "0 out 0061 00\n1000 in 0021 B8\n54925402 irq 0000 00\n54925402 out 0020 20\n");
}

}  // namespace
}  // namespace pc::testing
