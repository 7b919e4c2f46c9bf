// The retrace-locked timer on the emulated PIT, PIC and VGA in virtual time:
// the divisor bytes, which interrupts become frame ticks, where ticks fall
// against the display's retraces and how far apart, the order of install and
// remove against the interrupt mask, and the guard that takes the handlers
// back on every other way the run can end.
#include "hw/timer_irq.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hw/keyboard.h"
#include "hw/mode_x.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/machine.h"

namespace {

using support::Machine;
using Lines = std::vector<std::string>;

// Mode 13h: 800 dots a line, 449 lines a frame, retrace lines 412-413, at
// 25.175 MHz.
constexpr double kFrameNs = 449.0 * 800.0 * 1e9 / 25'175'000.0;         // 14,268,123.1 ns
constexpr int64_t kRetraceNs = 2 * 800 * 1'000'000'000LL / 25'175'000;  // 63,555 ns
constexpr int64_t kBusCycleNs = 1000;

// The interrupts taken on IRQ0 and what each handler put on the bus (up to
// the next interrupt).
struct TimerInterrupt {
  int64_t timeNs;
  Lines lines;
  std::vector<pc::TraceEvent> events;
  bool isFrameTick() const { return !lines.empty() && lines[0].rfind("in 3DA", 0) == 0; }
};

std::vector<TimerInterrupt> TimerInterrupts(size_t from) {
  std::vector<TimerInterrupt> out;
  bool inTimer = false;
  for (const pc::TraceEvent& e : support::events(from)) {
    if (e.kind == pc::TraceKind::kIrq) {
      inTimer = e.port == 0;
      if (inTimer) out.push_back({e.timeNs, {}, {}});
    } else if (inTimer) {
      out.back().lines.push_back(support::traceLine(e));
      out.back().events.push_back(e);
    }
  }
  return out;
}

const Lines kRestart = {"out 043 36", "out 040 32", "out 040 0A"};
const Lines kEoi = {"out 020 20"};

class Timer : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    pc::setVideoMode(0x13);
  }
  void TearDown() override {
    RemoveTimer();
    Machine::TearDown();
  }
  static void IdleUntilFrameTicks(uint16_t ticks) {
    while (FrameTicks < ticks) pc::idle();
  }
};

TEST_F(Timer, SetTimerDivisorBytes) {
  struct Case {
    uint16_t divisor;
    Lines lines;
  };
  const Case kCases[] = {
      {2610, {"out 043 36", "out 040 32", "out 040 0A"}},
      {0, {"out 043 36", "out 040 00", "out 040 00"}},
      {0x1234, {"out 043 36", "out 040 34", "out 040 12"}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(support::linesOf([&] { SetTimerDivisor(c.divisor); }), c.lines) << c.divisor;
  }
}

// Six interrupts only count; the seventh waits for the retrace, restarts the
// timer and counts one frame tick; each ends with its EOI. Every tick is
// followed at once by the next timer interrupt, taken the moment the tick
// handler has sent its EOI and re-enabled interrupts: the first tick's by
// the request the controller held through its long wait, every later one's
// by the rising edge of its own restart, which falls in the low half of the
// square wave.
TEST_F(Timer, EverySeventhInterruptIsAFrameTick) {
  InstallTimer();
  size_t from = support::traceSize();
  uint16_t ticksBefore = 0;
  while (FrameTicks < 3) {
    pc::idle();
    EXPECT_LE(FrameTicks, ticksBefore + 1) << "a frame tick counts exactly one";
    ticksBefore = FrameTicks;
  }
  std::vector<TimerInterrupt> irqs = TimerInterrupts(from);
  ASSERT_GE(irqs.size(), 21u);
  for (size_t i = 0; i < irqs.size(); ++i) {
    SCOPED_TRACE("interrupt " + std::to_string(i + 1));
    const Lines& l = irqs[i].lines;
    ASSERT_EQ(irqs[i].isFrameTick(), (i + 1) % 7 == 0);
    if (!irqs[i].isFrameTick()) {
      EXPECT_EQ(l, kEoi);
      continue;
    }
    // Status reads until bit 3 is seen, then at once the restart and the EOI.
    ASSERT_GE(l.size(), 5u);
    size_t reads = l.size() - 4;
    for (size_t r = 0; r < reads; ++r) {
      ASSERT_EQ(l[r].rfind("in 3DA", 0), 0u) << l[r];
      EXPECT_EQ((irqs[i].events[r].value & 0x08) != 0, r + 1 == reads) << "read " << r;
    }
    EXPECT_EQ(Lines(l.end() - 4, l.end() - 1), kRestart);
    EXPECT_EQ(l.back(), "out 020 20");
    int64_t eoiNs = irqs[i].events.back().timeNs;
    if (i + 1 < irqs.size()) {
      EXPECT_EQ(irqs[i + 1].timeNs, eoiNs + kBusCycleNs) << "the next request, at the sti";
    }
  }
}

// With nobody resetting it, FrameTicks counts every tick; after a reset the
// next tick makes it 1.
TEST_F(Timer, FrameTicksAccumulateUntilReset) {
  InstallTimer();
  EXPECT_EQ(FrameTicks, 0);
  IdleUntilFrameTicks(3);
  EXPECT_EQ(FrameTicks, 3);
  FrameTicks = 0;
  IdleUntilFrameTicks(1);
  EXPECT_EQ(FrameTicks, 1);
}

// Timing over 240 frame-tick intervals. Seven periods of 2610 counts
// (15.312 ms) are longer than a displayed frame (14.268 ms), but the tick
// handler restarts the timer with a control word, and a control word sets
// the square wave's OUT high at once: a restart in its low half (the second
// 1.094 ms of a period) is a rising edge, an IRQ0 request, taken the moment
// the handler re-enables interrupts. The seventh interrupt after a restart
// then comes six periods (13.125 ms) after it, just ahead of the next
// retrace, whose start lies 1.143 ms into the period, in the low half
// again. So from the second tick on (the first one's wait is long, and the
// request held through it does the same) every tick falls one displayed
// frame after the one before: 70.09 a second, seven interrupts each, 490.6
// interrupts a second. Each restart follows the first status read that sees
// the retrace, one bus cycle after the one before: the only spread is under
// a bus cycle either way.
TEST_F(Timer, FrameTicksLockToEveryRetrace) {
  static std::vector<int64_t> retraceStartsNs;
  retraceStartsNs.clear();
  pc::HostHooks hooks;
  hooks.present = [](const pc::Picture& p, void*) { retraceStartsNs.push_back(p.timeNs); };
  pc::setHostHooks(hooks);

  InstallTimer();
  size_t from = support::traceSize();
  constexpr int kTicks = 241;
  while (FrameTicks < kTicks) pc::idle();

  std::vector<int64_t> restartsNs;
  std::vector<TimerInterrupt> irqs = TimerInterrupts(from);
  for (const TimerInterrupt& irq : irqs) {
    if (!irq.isFrameTick()) continue;
    const pc::TraceEvent& last = irq.events[irq.events.size() - 2];  // count high byte: the restart
    ASSERT_EQ(support::traceLine(last), "out 040 0A");
    restartsNs.push_back(last.timeNs);
  }
  ASSERT_EQ(restartsNs.size(), static_cast<size_t>(kTicks));

  // Each restart lies inside a vertical retrace, right at its start: the
  // status read that sees it comes less than a bus cycle after the retrace
  // begins, and the three restart writes take the next three cycles.
  size_t r = 0;
  for (int64_t t : restartsNs) {
    while (r + 1 < retraceStartsNs.size() && retraceStartsNs[r + 1] <= t) ++r;
    ASSERT_LE(retraceStartsNs[r], t);
    int64_t sinceRetraceNs = t - retraceStartsNs[r];
    EXPECT_LT(sinceRetraceNs, kRetraceNs) << "restart at " << t;
    EXPECT_GE(sinceRetraceNs, 3 * kBusCycleNs) << "restart at " << t;
    EXPECT_LT(sinceRetraceNs, 4 * kBusCycleNs) << "restart at " << t;
  }

  // Every interval, the first tick's own included, is one displayed frame.
  for (size_t i = 1; i < restartsNs.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(restartsNs[i] - restartsNs[i - 1]), kFrameNs, kBusCycleNs)
        << "interval " << i;
  }
  double spanNs = static_cast<double>(restartsNs.back() - restartsNs.front());
  double meanNs = spanNs / (kTicks - 1);
  EXPECT_NEAR(meanNs, kFrameNs, kBusCycleNs / static_cast<double>(kTicks - 1));

  // Seven interrupts a tick: the restart's own and six periods.
  size_t interrupts = 0;
  for (const TimerInterrupt& irq : irqs) {
    interrupts += irq.timeNs > restartsNs.front() && irq.timeNs <= restartsNs.back();
  }
  EXPECT_EQ(interrupts, 7u * (kTicks - 1));
  double perSecond = 1e9 * static_cast<double>(interrupts) / spanNs;
  EXPECT_NEAR(perSecond, 7 * 1e9 / kFrameNs, 0.1);
  RecordProperty("mean_frame_tick_interval_ns", std::to_string(meanNs));
  std::printf(
      "mean frame-tick interval %.1f ns, %.3f ticks a second, %.1f timer interrupts a second\n",
      meanNs, 1e9 / meanNs, perSecond);
}

// An adapter that never reports a retrace: the wait gives up after 65,535
// reads and the tick is counted anyway, so the frame loop goes on.
TEST_F(Timer, RetraceWaitIsBounded) {
  pc::outb(0x3D4, 0x10);  // vertical retrace start past the vertical total
  pc::outb(0x3D5, 0xFF);
  InstallTimer();
  size_t from = support::traceSize();
  IdleUntilFrameTicks(2);
  int frameTicks = 0;
  for (const TimerInterrupt& irq : TimerInterrupts(from)) {
    if (!irq.isFrameTick()) continue;
    ++frameTicks;
    ASSERT_EQ(irq.lines.size(), 65535u + 4u);
    for (size_t k = 0; k < 65535; ++k) {
      ASSERT_EQ(irq.events[k].port, 0x3DA) << k;
      ASSERT_EQ(irq.events[k].value & 0x08, 0) << k;
    }
    EXPECT_EQ(Lines(irq.lines.end() - 4, irq.lines.end() - 1), kRestart);
    EXPECT_EQ(irq.events.back().timeNs - irq.timeNs, (65535 + 3) * kBusCycleNs);
  }
  EXPECT_EQ(frameTicks, 2);
}

class Interrupts : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    pc::setVideoMode(0x13);
    biosTimer_ = pc::getIntVec(0x08);
    biosKeyboard_ = pc::getIntVec(0x09);
  }
  // With every line masked, wait until both the timer and the keyboard have
  // a request latched at the controller.
  static void LatchTimerAndKeyRequests(uint8_t keyByte) {
    pc::outb(0x21, 0xFF);
    pc::queueKeyBytes(&keyByte, 1);
    while ((pc::inb(0x20) & 0x03) != 0x03) pc::idle();  // IRR
  }
  pc::IntHandler biosTimer_ = nullptr;
  pc::IntHandler biosKeyboard_ = nullptr;
};

// The lines open only when both handlers are ours: the requests latched
// before are taken by TimerHandler and KeyboardHandler, not the BIOS's.
TEST_F(Interrupts, MaskOpensOnlyAfterBothHandlersAreIn) {
  LatchTimerAndKeyRequests(0x9E);
  uint32_t biosTicks = pc::biosTickCount();
  Lines lines = support::linesOf(InstallInterrupts);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
            (Lines{"out 043 36", "out 040 32", "out 040 0A", "out 021 5C"}));
  EXPECT_EQ(lines[4], "irq 0");
  EXPECT_EQ(SubTicks, 1);
  EXPECT_EQ(LastKey, 'A');
  EXPECT_EQ(pc::biosTickCount(), biosTicks);
  EXPECT_EQ(pc::getIntVec(0x08), TimerHandler);
  EXPECT_EQ(pc::getIntVec(0x09), KeyboardHandler);
  RemoveInterrupts();
}

// Symmetrically, 00h goes out only when both BIOS handlers are back: the
// requests latched under a full mask reach the BIOS's handlers.
TEST_F(Interrupts, MaskOpensAfterRemoveOnlyWithTheBiosHandlersBack) {
  InstallInterrupts();
  LatchTimerAndKeyRequests(0x9E);
  uint32_t biosTicks = pc::biosTickCount();
  Lines lines = support::linesOf(RemoveInterrupts);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
            (Lines{"out 043 36", "out 040 00", "out 040 00", "out 021 00"}));
  EXPECT_EQ(pc::biosTickCount(), biosTicks + 1);
  EXPECT_EQ(LastKey, 0) << "the key went to the BIOS";
  EXPECT_EQ(pc::pendingKeyBytes(), 0u);
  EXPECT_EQ(pc::getIntVec(0x08), biosTimer_);
  EXPECT_EQ(pc::getIntVec(0x09), biosKeyboard_);
}

// During the run the BIOS time of day stands still; afterwards it runs again
// at the standard rate.
TEST_F(Interrupts, BiosTickStandsStillDuringTheRun) {
  InstallInterrupts();
  uint32_t before = pc::biosTickCount();
  while (FrameTicks < 20) pc::idle();
  EXPECT_EQ(pc::biosTickCount(), before);
  RemoveInterrupts();
  int64_t until = pc::nowNs() + 200'000'000;  // 200 ms: three or four BIOS ticks
  while (pc::nowNs() < until) pc::idle();
  EXPECT_GE(pc::biosTickCount(), before + 3);
  EXPECT_EQ(pc::inb(0x21), 0x00);
}

// Whatever ends the run after InstallInterrupts, the process end gives the
// timer, the keyboard and the lines back before the display hook sets text
// mode.
struct EndCase {
  const char* name;
  void (*program)();
  int exitCode;
  bool insideRetraceWait = false;  // the end comes inside the tick handler's wait
};

int GuardRetraces = 0;

const EndCase kEndCases[] = {
    {"RunTimeError",
     [] {
       EnterModeX();
       InstallInterrupts();
       while (FrameTicks < 2) pc::idle();
       pc::runError(2, 0x0000, 0x00E4);
     },
     2},
    {"Halt",
     [] {
       EnterModeX();
       InstallInterrupts();
       while (FrameTicks < 2) pc::idle();
       pc::halt(7);
     },
     7},
    // The host asks at a retrace, when the timer handler is inside its wait:
    // the run ends from inside the handler.
    {"HostTerminationInsideTheRetraceWait",
     [] {
       GuardRetraces = 0;
       pc::HostHooks hooks = support::consoleInto(support::console);
       hooks.present = [](const pc::Picture&, void*) {
         if (++GuardRetraces == 6) pc::requestTermination(3);
       };
       pc::setHostHooks(hooks);
       EnterModeX();
       InstallInterrupts();
       for (;;) pc::idle();
     },
     3, true},
    {"Break",
     [] {
       EnterModeX();
       InstallInterrupts();
       while (FrameTicks < 2) pc::idle();
       pc::requestBreak();
       for (;;) pc::idle();
     },
     255},
    // Asked for before the install: it ends at the install's first DOS call,
    // with nothing of it in force yet.
    {"TerminationAtTheInstall",
     [] {
       EnterModeX();
       pc::requestTermination(4);
       InstallInterrupts();
       for (;;) pc::idle();
     },
     4},
};

TEST_F(Interrupts, EveryEndGivesTheHandlersBack) {
  for (const EndCase& c : kEndCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    int code = pc::runProgram(c.program);
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(pc::getIntVec(0x08), biosTimer_);
    EXPECT_EQ(pc::getIntVec(0x09), biosKeyboard_);
    EXPECT_EQ(pc::videoMode(), 0x03);
    EXPECT_EQ(pc::getExitHook(), nullptr);
    // The last PIT and mask writes of the run: the standard rate, all lines open.
    Lines pitAndMask;
    for (const std::string& l : support::traceLines(support::events())) {
      if (l.rfind("out 04", 0) == 0 || l.rfind("out 021", 0) == 0) pitAndMask.push_back(l);
    }
    ASSERT_GE(pitAndMask.size(), 4u);
    EXPECT_EQ(Lines(pitAndMask.end() - 4, pitAndMask.end()),
              (Lines{"out 043 36", "out 040 00", "out 040 00", "out 021 00"}));
    if (c.insideRetraceWait) {
      // The last timer interrupt read the status and never restarted the
      // timer: the guard's own writes follow its reads.
      Lines lines = support::traceLines(support::events());
      size_t last = lines.size();
      while (last > 0 && lines[last - 1] != "irq 0") --last;
      ASSERT_GT(last, 0u);
      ASSERT_LT(last + 2, lines.size());
      EXPECT_EQ(lines[last].rfind("in 3DA", 0), 0u);
      size_t k = last;
      while (lines[k].rfind("in 3DA", 0) == 0) ++k;
      auto guardWrites = lines.begin() + static_cast<long>(k);
      EXPECT_EQ(Lines(guardWrites, guardWrites + 3),
                (Lines{"out 043 36", "out 040 00", "out 040 00"}));
    }
    // The BIOS counts time again.
    uint32_t before = pc::biosTickCount();
    int64_t until = pc::nowNs() + 120'000'000;
    while (pc::nowNs() < until) pc::idle();
    EXPECT_GE(pc::biosTickCount(), before + 2);
  }
}

// On the orderly path RemoveInterrupts has done it all: the guard adds
// nothing to the bus at the process end.
TEST_F(Interrupts, OrderlyEndLeavesTheGuardNothingToDo) {
  static size_t afterRemove = 0;
  int code = pc::runProgram(+[] {
    EnterModeX();
    InstallInterrupts();
    while (FrameTicks < 2) pc::idle();
    RemoveInterrupts();
    RestoreTextMode();
    afterRemove = support::traceSize();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(support::traceLines(support::events(afterRemove)), Lines{});
  EXPECT_EQ(pc::getIntVec(0x08), biosTimer_);
  EXPECT_EQ(pc::getIntVec(0x09), biosKeyboard_);
  EXPECT_EQ(pc::getExitHook(), nullptr);
}

// The chain: the guard, registered after ModeXExitHook, runs first, takes
// the handlers back while the display is still in Mode X, and hands over to
// ModeXExitHook.
TEST_F(Interrupts, GuardRunsAheadOfTheDisplayHook) {
  EnterModeX();
  InstallInterrupts();
  pc::ExitHook guard = pc::getExitHook();
  ASSERT_NE(guard, nullptr);
  ASSERT_NE(guard, ModeXExitHook);
  guard();
  EXPECT_EQ(pc::getExitHook(), ModeXExitHook);
  EXPECT_EQ(pc::getIntVec(0x08), biosTimer_);
  EXPECT_EQ(pc::getIntVec(0x09), biosKeyboard_);
  EXPECT_EQ(pc::inb(0x21), 0x00);
  EXPECT_EQ(pc::videoMode(), 0x13);
}

}  // namespace
