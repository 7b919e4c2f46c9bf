// The language run-time: the exit-hook chain, the run-time error exit and
// its line, break and termination requests, and the determinism of a whole
// virtual-time run.
#include <string>

#include "tests/support/machine.h"

namespace pc::testing {
namespace {

using namespace support;

std::string calls;
// Each variable holds the hook that was installed before its owner, so the pair forms a linked
// list that the hooks unwind.
ExitHook savedByFirst = nullptr;
ExitHook savedBySecond = nullptr;

// A hook puts its predecessor back before it logs, so the chain is already one link shorter if the
// program ends again inside it.
void firstHook() {
  setExitHook(savedByFirst);
  calls += "first ";
}
void secondHook() {
  setExitHook(savedBySecond);
  calls += "second ";
}
// Each save must come before its own set: afterwards secondHook is the head, leads to firstHook,
// and that leads to whatever was installed earlier.
void installBothHooks() {
  savedByFirst = getExitHook();
  setExitHook(firstHook);
  savedBySecond = getExitHook();
  setExitHook(secondHook);
}

class RuntimeTest : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    calls.clear();
  }
};

TEST_F(RuntimeTest, ExitHooksRunLatestFirstOnEveryEnding) {
  struct Case {
    const char* name;
    void (*entry)();
    int exitCode;
  } cases[] = {
      {"return", [] { installBothHooks(); }, 0},
      {"halt",
       [] {
         installBothHooks();
         halt(3);
       },
       3},
      {"runError",
       [] {
         installBothHooks();
         runError(101, 0, 0x20);
       },
       101},
      {"break",
       [] {
         installBothHooks();
         requestBreak();
         // The request alone does not end the program; this port access gives it a point to be
         // delivered, as idle() does in the termination case.
         inb(0x61);
       },
       255},
      {"termination",
       [] {
         installBothHooks();
         requestTermination(143);
         idle();
       },
       143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset(ClockMode::kVirtual);
    calls.clear();
    EXPECT_EQ(runProgram(c.entry), c.exitCode);
    EXPECT_EQ(calls, "second first ");
    // firstHook restores the null saved at install time, so a null here shows the chain was
    // unwound to its end.
    EXPECT_EQ(getExitHook(), nullptr);
  }
}

TEST_F(RuntimeTest, RunErrorLineAfterTheHooks) {
  int code = runProgram([] {
    setExitHook([] {
      setExitHook(nullptr);
      consoleWrite("hook;", 5);
    });
    runError(5, 0x0000, 0x0010);
  });
  EXPECT_EQ(code, 5);
  EXPECT_EQ(console, "hook;Runtime error 005 at 0000:0010.\r\n");
}

TEST_F(RuntimeTest, HaltInsideAHookDoesNotRestartTheChain) {
  int code = runProgram([] {
    installBothHooks();
    // This hook covers secondHook without saving it, so it must reinstall it by name. halt(9) then
    // runs second and first once each, and 9 replaces the 1 of the outer halt.
    setExitHook([] {
      setExitHook(secondHook);
      halt(9);  // the remaining hooks still run once
    });
    halt(1);
  });
  EXPECT_EQ(code, 9);
  EXPECT_EQ(calls, "second first ");
}

TEST_F(RuntimeTest, BreakRequestedBeforeTheRunIsDeliveredAtTheFirstBoundary) {
  requestBreak();
  int code = runProgram([] {
    calls += "started ";
    // The append above touches no emulated hardware, so "started " is logged before sti() delivers
    // the pending request.
    sti();
    calls += "not reached";
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(calls, "started ");
}

// A program that exercises every device: timer reprogrammed, interrupts
// taken, keys handled, the retrace polled.
void busyProgram() {
  // Static, because the handler is a plain function pointer and its lambda can capture nothing;
  // ticks must therefore be zeroed on each run.
  static IntHandler previous = nullptr;
  static int ticks = 0;
  ticks = 0;
  previous = getIntVec(0x08);
  setIntVec(0x08, [] {
    // On ticks 7, 14 and so on, wait for the retrace bit, then restart the count at 0x0A32, which
    // is 2610.
    if (++ticks % 7 == 0) {
      while ((inb(0x3DA) & 0x08) == 0) {
      }
      outb(0x43, 0x36);
      outb(0x40, 0x32);
      outb(0x40, 0x0A);
    }
    outb(0x20, 0x20);
  });
  // Interrupts stay off so that the handler's own writes to these ports cannot fall between the
  // two count bytes.
  cli();
  outb(0x43, 0x36);
  outb(0x40, 0x32);
  outb(0x40, 0x0A);
  sti();
  while (nowNs() < 300'000'000) idle();
  setIntVec(0x08, previous);
}

std::vector<TraceEvent> runOnce() {
  reset(ClockMode::kVirtual);
  traceToMemory(true);
  const uint8_t keys[] = {0x01, 0x81, 0x1E, 0x9E};
  queueKeyBytes(keys, 2, 50'000'000);
  queueKeyBytes(keys + 2, 2, 120'000'000);
  EXPECT_EQ(runProgram(busyProgram), 0);
  size_t n = 0;
  const TraceEvent* e = traceEvents(n);
  return std::vector<TraceEvent>(e, e + n);
}

TEST_F(RuntimeTest, VirtualRunsAreDeterministic) {
  std::vector<TraceEvent> first = runOnce();
  std::vector<TraceEvent> second = runOnce();
  // A floor on the length, so that two empty or nearly empty traces cannot pass as equal.
  ASSERT_GT(first.size(), 1000u);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(first[i], second[i]) << "event " << i;
  }
}

}  // namespace
}  // namespace pc::testing
