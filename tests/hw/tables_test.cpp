// Start-up tables: the telling sine entries, the palette as set and shown
// after SetupPaletteAndTables with the order of its writes, and ISqrt32.
#include "render/tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/mode_x.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/machine.h"

namespace {

using support::Machine;

TEST(SineTable, TellingEntries) {
  BuildSineTable();
  struct Entry {
    int index;
    int16_t value;
  };
  const Entry kEntries[] = {{0, 0},        {1, 402},     {2, 804}, {64, 23170},
                            {127, 32765},  {128, 32767}, {256, 0}, {257, -402},
                            {384, -32767}, {511, -402},  {512, 0}, {639, 32765}};
  for (Entry e : kEntries) EXPECT_EQ(SineTable[e.index], e.value) << "entry " << e.index;
  for (int i = 0; i < 128; ++i) ASSERT_EQ(SineTable[512 + i], SineTable[i]) << "entry " << 512 + i;
  for (int i = 0; i < 640; ++i) {
    ASSERT_GE(SineTable[i], -32767);
    ASSERT_LE(SineTable[i], 32767);
  }
}

class Palette : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    EnterModeX();
    // Video memory and the palette hold something before the set-up.
    pc::outw(0x3C4, 0x0F02);
    for (uint16_t a = 0; a < 0x4000; ++a) pc::vramStore8(a, 0x77);
    for (int16_t i = 0; i < 256; ++i) SetPaletteEntry(i, 9, 9, 9);
    RotationState.angleZ = RotationState.angleX = RotationState.angleY = 300;
    SineTable[128] = 0;
    from_ = support::traceSize();
    SetupPaletteAndTables();
  }
  size_t from_ = 0;
};

TEST_F(Palette, EntriesAsShown) {
  struct Row {
    int entry;
    uint8_t shown[3];
  };
  const Row kRows[] = {
      {0, {0, 0, 15}},   {1, {0, 0, 0}},    {2, {0, 3, 1}},    {15, {0, 32, 16}},
      {29, {0, 0, 0}},   {30, {0, 61, 63}}, {36, {0, 42, 53}}, {43, {0, 32, 48}},
      {56, {0, 61, 63}}, {57, {0, 0, 0}},   {64, {0, 22, 11}}, {128, {0, 0, 0}},
  };
  for (const Row& r : kRows) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(pc::dacEntry(r.entry, c), r.shown[c]) << "entry " << r.entry << " component " << c;
    }
  }
  for (int i = 129; i <= 255; ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pc::dacEntry(i, c), 0) << "entry " << i;
  }
  // One period is 56 entries: 57..112 repeat 1..56 and 113..127 repeat 1..15.
  for (int i = 57; i <= 127; ++i) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(pc::dacEntry(i, c), pc::dacEntry(i - 56, c)) << "entry " << i;
    }
  }
}

// The rising half of the wave as sent (green e, blue e div 2); the falling
// half is its negative, sent as such.
TEST_F(Palette, WaveAsWritten) {
  const int kE[29] = {0,  3,  7,  10, 14, 17, 20, 22, 25, 27, 29, 30, 31, 32, 32,
                      32, 31, 30, 29, 27, 25, 22, 20, 17, 14, 10, 7,  3,  0};
  std::vector<pc::TraceEvent> events = support::events(from_);
  // Bytes sent to 3C9h after each write of 3C8h, by entry, first write only.
  std::vector<std::vector<uint8_t>> sent(256);
  std::vector<int> order;
  int current = -1;
  for (const pc::TraceEvent& e : events) {
    if (e.kind != pc::TraceKind::kOut) continue;
    if (e.port == 0x3C8) {
      current = e.value;
      order.push_back(current);
    } else if (e.port == 0x3C9 && current >= 0 && order.size() <= 128) {
      sent[current].push_back(e.value);
    }
  }
  for (int i = 1; i <= 56; ++i) {
    int e = i <= 29 ? kE[i - 1] : -kE[i - 29];
    std::vector<uint8_t> expected = {0, static_cast<uint8_t>(e), static_cast<uint8_t>(e / 2)};
    EXPECT_EQ(sent[i], expected) << "entry " << i;
  }
  // Entries 1..128, then 0, then 128..255: 128 twice, its black last.
  std::vector<int> expectedOrder;
  for (int i = 1; i <= 128; ++i) expectedOrder.push_back(i);
  expectedOrder.push_back(0);
  for (int i = 128; i <= 255; ++i) expectedOrder.push_back(i);
  EXPECT_EQ(order, expectedOrder);
}

// Blank first, then the clear, the palette, and the screen back on last;
// the tables and the start angles are in place afterwards.
TEST_F(Palette, StepsInOrder) {
  std::vector<std::string> lines = support::traceLines(support::events(from_));
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"out 3C4 01", "in 3C5 01", "out 3C5 21",  // ScreenOff
                                      "out 3C4 02", "out 3C5 0F"}));            // Map Mask
  EXPECT_EQ(lines[5], "out 3C8 01");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"out 3C4 01", "in 3C5 21", "out 3C5 01"}));  // ScreenOn
  for (uint16_t a = 0; a < 0x4000; ++a) ASSERT_EQ(pc::planeByte(a & 3, a), 0) << a;
  EXPECT_EQ(SineTable[128], 32767);
  EXPECT_EQ(RotationState.angleZ, 0);
  EXPECT_EQ(RotationState.angleX, 0);
  EXPECT_EQ(RotationState.angleY, 128);
}

TEST(ISqrt32, Cases) {
  struct Case {
    uint32_t value;
    uint16_t root;
  };
  const Case kCases[] = {{0, 0},
                         {1, 1},
                         {3, 1},
                         {4, 2},
                         {4095, 63},
                         {4096, 64},
                         {65535, 255},
                         {65536, 256},
                         {1073741824u, 32768},
                         {4294836224u, 65534},
                         {4294836225u, 65535},
                         {4294967295u, 65535}};
  for (Case c : kCases) EXPECT_EQ(ISqrt32(c.value), c.root) << c.value;
}

// Floor of the root at both sides of every perfect square.
TEST(ISqrt32, AroundEverySquare) {
  for (uint32_t k = 1; k <= 65535; ++k) {
    uint32_t square = k * k;
    ASSERT_EQ(ISqrt32(square), k) << square;
    ASSERT_EQ(ISqrt32(square - 1), k - 1) << square - 1;
  }
}

}  // namespace
