// Mode X services on the port trace: register changes and their order, the
// interrupt flag around indexed accesses, page display, palette bytes, the
// blanking round trip, the video memory clear and the text-mode exit hook.
#include "hw/mode_x.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/machine.h"

namespace {

using support::linesOf;
using support::Machine;
using Lines = std::vector<std::string>;

class ModeX : public Machine {};

// Each indexed access sequence, as it must appear on the bus, with a timer
// interrupt due every 1.7 us: none may be taken before the sequence is
// complete, and one is taken right after it (the flag comes back on).
struct IndexedCase {
  const char* name;
  void (*setup)();
  void (*operation)();
  Lines accesses;
};

const IndexedCase kIndexedCases[] = {
    {"EnterModeX",
     [] {},
     EnterModeX,
     {"out 3C4 04", "in 3C5 0E", "out 3C5 06",    // Memory Mode
      "out 3CE 05", "in 3CF 40", "out 3CF 40",    // Graphics Mode
      "out 3CE 06", "in 3CF 05", "out 3CF 05",    // Miscellaneous
      "out 3D4 14", "in 3D5 40", "out 3D5 00",    // Underline Location
      "out 3D4 17", "in 3D5 A3", "out 3D5 E3"}},  // Mode Control
    {"ScreenOff", EnterModeX, ScreenOff, {"out 3C4 01", "in 3C5 01", "out 3C5 21"}},
    {"ScreenOn",
     [] {
       EnterModeX();
       ScreenOff();
     },
     ScreenOn,
     {"out 3C4 01", "in 3C5 21", "out 3C5 01"}},
    {"SetDisplayStart4000",
     EnterModeX,
     [] { SetDisplayStart(kVideoSegment, 0x4000); },
     {"out 3D4 0C", "out 3D5 40", "out 3D4 0D", "out 3D5 00"}},
    {"SetDisplayStart8000",
     EnterModeX,
     [] { SetDisplayStart(kVideoSegment, 0x8000); },
     {"out 3D4 0C", "out 3D5 80", "out 3D4 0D", "out 3D5 00"}},
    {"SetDisplayStart1234",
     EnterModeX,
     [] { SetDisplayStart(kVideoSegment, 0x1234); },
     {"out 3D4 0C", "out 3D5 12", "out 3D4 0D", "out 3D5 34"}},
    {"SetPaletteBackground",
     EnterModeX,
     [] { SetPaletteEntry(0, 0, 0, 15); },
     {"out 3C8 00", "out 3C9 00", "out 3C9 00", "out 3C9 0F"}},
    {"SetPaletteNegative",
     EnterModeX,
     [] { SetPaletteEntry(30, 0, -3, -1); },
     {"out 3C8 1E", "out 3C9 00", "out 3C9 FD", "out 3C9 FF"}},
    {"ClearVideoMemoryMapMask", EnterModeX, ClearVideoMemory, {"out 3C4 02", "out 3C5 0F"}},
};

TEST_F(ModeX, IndexedAccessesInOrderWithInterruptsOff) {
  for (const IndexedCase& c : kIndexedCases) {
    SCOPED_TRACE(c.name);
    pc::reset(pc::ClockMode::kVirtual);
    pc::traceToMemory(true);
    c.setup();
    support::programPit(2);  // the BIOS timer handler, 596,591 times a second
    Lines lines = linesOf(c.operation);
    size_t firstIrq = 0;
    while (firstIrq < lines.size() && lines[firstIrq] != "irq 0") ++firstIrq;
    ASSERT_LT(firstIrq, lines.size()) << "no interrupt was due: the case proves nothing";
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<long>(firstIrq)), c.accesses);
  }
}

TEST_F(ModeX, EnterModeXRegistersAndRowOffsets) {
  EnterModeX();
  struct Register {
    uint16_t port;
    uint8_t index;
    uint8_t value;
  };
  for (Register r :
       {Register{0x3C4, 0x04, 0x06}, Register{0x3CE, 0x05, 0x40}, Register{0x3CE, 0x06, 0x05},
        Register{0x3D4, 0x14, 0x00}, Register{0x3D4, 0x17, 0xE3}}) {
    EXPECT_EQ(pc::vgaRegister(r.port, r.index), r.value) << std::hex << r.port << " " << +r.index;
  }
  EXPECT_EQ(pc::videoMode(), 0x13);
  struct Row {
    int y;
    uint16_t offset;
  };
  for (Row r : {Row{0, 0}, Row{1, 80}, Row{199, 15920}, Row{240, 19200}}) {
    EXPECT_EQ(RowOffset[r.y], r.offset) << "row " << r.y;
  }
  for (int y = 0; y <= 240; ++y) ASSERT_EQ(RowOffset[y], 80 * y) << "row " << y;
}

TEST_F(ModeX, DisplayStartReachesTheCrtc) {
  EnterModeX();
  for (uint16_t page : {0x4000, 0x8000, 0x0000}) {
    SetDisplayStart(kVideoSegment, page);
    EXPECT_EQ(support::crtcStartAddress(), page);
  }
}

TEST_F(ModeX, PaletteEntriesShowTheLowSixBitsOfTheLowByte) {
  EnterModeX();
  struct Entry {
    int16_t index, red, green, blue;
    uint8_t shown[3];
  };
  const Entry kEntries[] = {
      {0, 0, 0, 15, {0, 0, 15}},
      {30, 0, -3, -1, {0, 61, 63}},
      {36, 0, -22, -11, {0, 42, 53}},
      {255, 63, 64, 0x1234, {63, 0, 0x34}},  // no range check: 64 wraps, 1234h sends 34h
      {0x0181, 1, 2, 3, {1, 2, 3}},          // index 181h reaches entry 81h
  };
  for (const Entry& e : kEntries) {
    SetPaletteEntry(e.index, e.red, e.green, e.blue);
    int entry = e.index & 0xFF;
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(pc::dacEntry(entry, c), e.shown[c]) << "entry " << entry << " component " << c;
    }
  }
}

TEST_F(ModeX, ScreenOffThenOnRestoresClockingMode) {
  EnterModeX();
  for (uint8_t before : {0x01, 0x09, 0x05}) {
    SCOPED_TRACE(before);
    pc::outb(0x3C4, 0x01);
    pc::outb(0x3C5, before);
    pc::Picture picture;
    ScreenOff();
    EXPECT_EQ(pc::vgaRegister(0x3C4, 0x01), before | 0x20);
    pc::scanOutNow(picture);
    EXPECT_TRUE(picture.blank);
    ScreenOn();
    EXPECT_EQ(pc::vgaRegister(0x3C4, 0x01), before);
    pc::scanOutNow(picture);
    EXPECT_FALSE(picture.blank);
  }
}

TEST_F(ModeX, ClearVideoMemoryStopsFourBytesShortOfEachPlane) {
  EnterModeX();
  // Every byte of every plane to A5h, then a different mark per plane in the
  // four top bytes.
  pc::outw(0x3C4, 0x0F02);
  for (uint32_t a = 0; a <= 0xFFFF; ++a) pc::vramStore8(static_cast<uint16_t>(a), 0xA5);
  for (int plane = 0; plane < 4; ++plane) {
    pc::outw(0x3C4, static_cast<uint16_t>((1 << plane) << 8 | 0x02));
    for (uint16_t a = 0xFFFC; a != 0; ++a) pc::vramStore8(a, static_cast<uint8_t>(0x10 + plane));
  }
  pc::outw(0x3C4, 0x0402);  // Map Mask on plane 2 only, index elsewhere afterwards
  pc::outb(0x3C4, 0x01);

  ClearVideoMemory();

  for (int plane = 0; plane < 4; ++plane) {
    for (uint32_t a = 0; a < 0xFFFC; ++a) {
      ASSERT_EQ(pc::planeByte(plane, static_cast<uint16_t>(a)), 0)
          << "plane " << plane << " at " << a;
    }
    for (uint32_t a = 0xFFFC; a <= 0xFFFF; ++a) {
      EXPECT_EQ(pc::planeByte(plane, static_cast<uint16_t>(a)), 0x10 + plane);
    }
  }
  EXPECT_EQ(pc::vgaRegister(0x3C4, 0x02), 0x0F);
  EXPECT_EQ(pc::inb(0x3C4), 0x02);
}

// A hook registered ahead of EnterModeX: it must run after ModeXExitHook,
// and see text mode already set.
uint8_t ModeSeenByEarlierHook = 0;
int EarlierHookRuns = 0;
void EarlierHook() {
  ++EarlierHookRuns;
  ModeSeenByEarlierHook = pc::videoMode();
}

// The CRTC start address high is 00h in the standard mode 03h set: a mark put
// there after the program's own RestoreTextMode is wiped only by another
// mode 03h set, the exit hook's.
constexpr uint8_t kStartMark = 0x5A;
uint8_t ModeAfterRestore = 0;

TEST_F(ModeX, TextModeIsSetTwiceOnTheOrderlyPath) {
  EarlierHookRuns = 0;
  int code = pc::runProgram(+[] {
    pc::setExitHook(EarlierHook);
    EnterModeX();
    RestoreTextMode();
    ModeAfterRestore = pc::videoMode();
    pc::outb(0x3D4, 0x0C);
    pc::outb(0x3D5, kStartMark);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ModeAfterRestore, 0x03);
  EXPECT_EQ(pc::vgaRegister(0x3D4, 0x0C), 0x00) << "the exit hook did not set mode 03h again";
  EXPECT_EQ(EarlierHookRuns, 1);
  EXPECT_EQ(ModeSeenByEarlierHook, 0x03);
  EXPECT_EQ(pc::getExitHook(), nullptr);
}

TEST_F(ModeX, TextModeComesBackAfterARunTimeError) {
  EarlierHookRuns = 0;
  int code = pc::runProgram(+[] {
    pc::setExitHook(EarlierHook);
    EnterModeX();
    pc::runError(101, 0x0000, 0x0058);
  });
  EXPECT_EQ(code, 101);
  EXPECT_EQ(support::console, "Runtime error 101 at 0000:0058.\r\n");
  EXPECT_EQ(pc::videoMode(), 0x03);
  EXPECT_EQ(pc::vgaRegister(0x3C4, 0x04), 0x02) << "not the mode 03h register set";
  EXPECT_EQ(EarlierHookRuns, 1);
  EXPECT_EQ(ModeSeenByEarlierHook, 0x03);
}

TEST_F(ModeX, ModeXExitHookPutsThePreviousHookBack) {
  pc::setExitHook(EarlierHook);
  EnterModeX();
  EXPECT_EQ(pc::getExitHook(), ModeXExitHook);
  ModeXExitHook();
  EXPECT_EQ(pc::getExitHook(), EarlierHook);
  EXPECT_EQ(pc::videoMode(), 0x03);
}

}  // namespace
