// The keyboard handler fed through the emulated keyboard controller: key
// releases become KeyMap characters, prefixed sequences are skipped, and
// every byte is acknowledged and ended on the bus.
#include "hw/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/machine.h"

namespace {

using support::Machine;
using Lines = std::vector<std::string>;

constexpr uint8_t kPortBOtherBits = 0x03;  // speaker gate and data: must survive the pulse

class Keyboard : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    pc::outb(0x61, kPortBOtherBits);
    pc::outb(0x21, 0x00);  // every line of the master controller open
    InstallKeyboard();
  }
  void TearDown() override {
    RemoveKeyboard();
    Machine::TearDown();
  }
  // One byte from the keyboard, run through the handler.
  static void Feed(uint8_t byte) {
    pc::queueKeyBytes(&byte, 1);
    while (pc::pendingKeyBytes() > 0) pc::idle();
  }
};

TEST(KeyMapTable, LayoutByScanCode) {
  EXPECT_EQ(KeyMap[0], 105);
  const std::string first54(reinterpret_cast<const char*>(&KeyMap[1]), 54);
  EXPECT_EQ(first54, " e1234567890-=  QWERTYUIOP[]  ASDFGHJKL;`\\  ZXCVBNM,./");
  for (int i = 55; i <= 105; ++i) EXPECT_EQ(KeyMap[i], ' ') << "position " << i;
  for (int i = 106; i <= 110; ++i) EXPECT_EQ(KeyMap[i], 0) << "position " << i;
}

struct Step {
  uint8_t byte;
  uint8_t lastKey;  // LastKey once the byte has been handled
};
struct KeyCase {
  const char* name;
  std::vector<Step> steps;
};

const KeyCase kKeyCases[] = {
    {"EscapeOnlyAtRelease", {{0x01, 0}, {0x81, 'e'}}},
    {"AKey", {{0x1E, 0}, {0x9E, 'A'}}},
    {"CursorUpIgnored", {{0x9E, 'A'}, {0xE0, 'A'}, {0x48, 'A'}, {0xE0, 'A'}, {0xC8, 'A'}}},
    {"PauseIgnored",
     {{0x9E, 'A'}, {0xE1, 'A'}, {0x1D, 'A'}, {0x45, 'A'}, {0xE1, 'A'}, {0x9D, 'A'}, {0xC5, 'A'}}},
    {"PrefixEndsWithItsSequence", {{0xE0, 0}, {0x9E, 0}, {0x9E, 'A'}}},
    {"ReleaseOf69hGivesCode0", {{0x9E, 'A'}, {0xE9, 0}}},
    {"ReleaseOf6DhGivesCode0", {{0x9E, 'A'}, {0xED, 0}}},
    {"SpaceBar", {{0x39, 0}, {0xB9, ' '}}},
    {"Code00hIsASpace", {{0x80, ' '}}},
    {"GraveAndBackslash", {{0xA8, '`'}, {0xA9, '\\'}}},
    {"BeyondTheTableIgnored", {{0x9E, 'A'}, {0xEE, 'A'}, {0xFF, 'A'}, {0x7F, 'A'}}},
    {"PressesChangeNothing", {{0x81, 'e'}, {0x1E, 'e'}, {0x39, 'e'}, {0x01, 'e'}}},
};

TEST_F(Keyboard, SequencesSetLastKeyOnReleases) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    InstallKeyboard();
    for (const Step& s : c.steps) {
      Feed(s.byte);
      EXPECT_EQ(LastKey, s.lastKey) << "after byte " << std::hex << +s.byte;
    }
    EXPECT_EQ(PrefixSkip, 0);
  }
}

// For every byte, ignored or not: read it, pulse bit 7 of port B with the
// other bits kept, then the end-of-interrupt.
TEST_F(Keyboard, EveryByteIsAcknowledgedAndEnded) {
  const uint8_t bytes[] = {0x01, 0x81, 0xE0, 0x48, 0xE1, 0x1D, 0x45, 0xFF, 0xE9};
  size_t from = support::traceSize();
  for (uint8_t b : bytes) Feed(b);
  std::vector<pc::TraceEvent> events = support::events(from);

  std::vector<Lines> perInterrupt;
  for (const pc::TraceEvent& e : events) {
    if (e.kind == pc::TraceKind::kIrq) {
      ASSERT_EQ(e.port, 1);
      perInterrupt.emplace_back();
    } else if (!perInterrupt.empty()) {
      perInterrupt.back().push_back(support::traceLine(e));
    }
  }
  ASSERT_EQ(perInterrupt.size(), std::size(bytes));
  for (size_t i = 0; i < std::size(bytes); ++i) {
    char read[16];
    std::snprintf(read, sizeof read, "in 060 %02X", bytes[i]);
    EXPECT_EQ(perInterrupt[i], (Lines{read, "in 061 03", "out 061 83", "out 061 03", "out 020 20"}))
        << "byte " << i;
  }
}

TEST_F(Keyboard, InstallForgetsEarlierKeys) {
  Feed(0x81);
  ASSERT_EQ(LastKey, 'e');
  Feed(0xE0);
  InstallKeyboard();
  EXPECT_EQ(LastKey, 0);
  EXPECT_EQ(PrefixSkip, 0);
}

// The handler runs with interrupts off until its sti, which comes before the
// end-of-interrupt: a timer interrupt due meanwhile is taken right there.
TEST_F(Keyboard, TimerComesInOnlyAtTheEarlySti) {
  support::programPit(2);  // a timer edge every 1.7 us
  const uint8_t release = 0x9E;
  pc::queueKeyBytes(&release, 1);
  size_t from = support::traceSize();
  while (pc::pendingKeyBytes() > 0) pc::idle();
  Lines lines = support::traceLines(support::events(from));
  size_t at = 0;
  while (at < lines.size() && lines[at] != "irq 1") ++at;
  ASSERT_LT(at + 5, lines.size());
  // The timer handler (the BIOS's, nested) comes in after the acknowledge and
  // ahead of the keyboard's own end-of-interrupt, not before.
  EXPECT_EQ(Lines(lines.begin() + static_cast<long>(at), lines.begin() + static_cast<long>(at) + 6),
            (Lines{"irq 1", "in 060 9E", "in 061 03", "out 061 83", "out 061 03", "irq 0"}));
  EXPECT_EQ(LastKey, 'A');
}

TEST_F(Keyboard, RemovePutsThePreviousVectorBack) {
  RemoveKeyboard();
  pc::IntHandler bios = pc::getIntVec(0x09);
  ASSERT_NE(bios, KeyboardHandler);
  InstallKeyboard();
  EXPECT_EQ(pc::getIntVec(0x09), KeyboardHandler);
  RemoveKeyboard();
  EXPECT_EQ(pc::getIntVec(0x09), bios);
  Feed(0x9E);  // now the BIOS's: LastKey stays
  EXPECT_EQ(LastKey, 0);
  InstallKeyboard();
}

}  // namespace
