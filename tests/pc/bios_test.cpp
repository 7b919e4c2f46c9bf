// The BIOS's own handlers: the tick count through vector 08h, the keyboard
// buffer and Ctrl-C / Ctrl-Break through vector 09h, the INT 10h mode set.
#include "pc/bios.h"

#include <string>

#include "tests/support/machine.h"

namespace pc::testing {
namespace {

using namespace support;

class BiosTest : public Machine {};

TEST_F(BiosTest, TickCountAdvancesOncePerTimerInterrupt) {
  EXPECT_EQ(biosTickCount(), 0u);
  idleUntil(10 * 54925402);
  EXPECT_EQ(biosTickCount(), 10u);
  EXPECT_EQ(irqTimes(0).size(), 10u);
}

TEST_F(BiosTest, TickCountStandsStillWhileVectorIsReplaced) {
  IntHandler bios = getIntVec(0x08);
  setIntVec(0x08, [] { outb(0x20, 0x20); });
  idleUntil(3 * 54925402);
  EXPECT_EQ(biosTickCount(), 0u);
  setIntVec(0x08, bios);
  idleUntil(5 * 54925402);
  EXPECT_EQ(biosTickCount(), 2u);
}

TEST_F(BiosTest, KeyboardHandlerAcknowledgesAndBuffersPresses) {
  const uint8_t bytes[] = {0x1E, 0x9E, 0x2A, 0x30, 0xB0, 0xAA, 0xE0, 0x48, 0xE0,
                           0xC8, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x2E};
  // Typed a byte a millisecond: more at once than the keyboard's buffer holds.
  for (size_t i = 0; i < sizeof bytes; ++i)
    queueKeyBytes(&bytes[i], 1, static_cast<int64_t>(i + 1) * 1'000'000);
  idleUntil(20'000'000);
  EXPECT_EQ(pendingKeyBytes(), 0u);
  EXPECT_EQ(bios::readKey(), 0x1E61);  // a
  EXPECT_EQ(bios::readKey(), 0x3042);  // Shift-B
  EXPECT_EQ(bios::readKey(), 0x4800);  // cursor up: no ASCII
  EXPECT_EQ(bios::readKey(), 0x2E63);  // c: the Pause sequence left no Ctrl behind
  EXPECT_EQ(bios::readKey(), 0);
  // Every byte was read, acknowledged by a pulse and ended with an EOI.
  int pulses = 0, eois = 0;
  uint8_t last61 = 0;
  for (const TraceEvent& e : events()) {
    if (e.kind == TraceKind::kOut && e.port == 0x61) {
      if ((last61 & 0x80) && !(e.value & 0x80)) ++pulses;
      last61 = e.value;
    }
    if (e.kind == TraceKind::kOut && e.port == 0x20 && e.value == 0x20) ++eois;
  }
  EXPECT_EQ(pulses, 17);
  EXPECT_GE(eois, 17);
}

TEST_F(BiosTest, BufferHoldsSixteenKeys) {
  // The key held down: the keyboard repeats its make.
  for (int i = 0; i < 20; ++i) {
    const uint8_t make = 0x1E;
    queueKeyBytes(&make, 1, (i + 1) * 1'000'000);
  }
  idleUntil(40'000'000);
  EXPECT_EQ(bios::keyCount(), bios::kKeyBufferEntries);
}

std::string hookLog;

struct BreakCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int exitCode;
};

TEST_F(BiosTest, CtrlCAndCtrlBreakEndTheRunWith255AfterTheExitHooks) {
  const BreakCase cases[] = {
      {"Ctrl-C", {0x1D, 0x2E, 0xAE, 0x9D}, 255},
      {"Ctrl-Break", {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}, 255},
      {"C alone", {0x2E, 0xAE}, 0},
      {"Ctrl released before C", {0x1D, 0x9D, 0x2E, 0xAE}, 0},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset(ClockMode::kVirtual);
    hookLog.clear();
    queueKeyBytes(c.bytes.data(), c.bytes.size(), 1'000'000);
    int code = runProgram([] {
      setExitHook([] { hookLog += "hook"; });
      for (int i = 0; i < 200; ++i) idle();  // a busy-wait of the main flow
    });
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(hookLog, "hook");
  }
}

TEST_F(BiosTest, ModeSetIsRemembered) {
  EXPECT_EQ(videoMode(), 0x03);
  setVideoMode(0x13);
  EXPECT_EQ(videoMode(), 0x13);
  setVideoMode(0x83);
  EXPECT_EQ(videoMode(), 0x03);
}

}  // namespace
}  // namespace pc::testing
