// Mode X video services. Every indexed register access runs with interrupts
// disabled, so no handler can come between an index write and its data
// access; the handlers themselves touch only the input status port.
#include "hw/mode_x.h"

#include "hw/ports.h"
#include "pc/pc.h"

uint16_t RowOffset[241];

namespace {

// Register indices within their groups (the ports are in hw/ports.h).
constexpr uint8_t kSeqMemoryMode = 0x04;
constexpr uint8_t kGcGraphicsMode = 0x05;
constexpr uint8_t kGcMiscellaneous = 0x06;
constexpr uint8_t kCrtcStartHigh = 0x0C;
constexpr uint8_t kCrtcStartLow = 0x0D;
constexpr uint8_t kCrtcUnderlineLocation = 0x14;
constexpr uint8_t kCrtcModeControl = 0x17;

constexpr uint8_t kClockingScreenOff = 0x20;  // Clocking Mode bit 5

constexpr uint16_t kRowBytes = 80;  // 320 pixels over four planes
// 32-bit stores from offset 0 up to FFFBh: the last four bytes of each plane
// lie above every page and are left as they are.
constexpr uint16_t kClearStores = 16383;

// The hook that was current when EnterModeX registered ModeXExitHook.
pc::ExitHook PreviousExitHook = nullptr;

// One read-modify-write of an indexed register: index, read the data port
// (index port + 1), write the changed value back. Interrupts must be off.
void ChangeRegister(uint16_t indexPort, uint8_t index, uint8_t clearBits, uint8_t setBits) {
  const uint16_t dataPort = static_cast<uint16_t>(indexPort + 1);
  pc::outb(indexPort, index);
  uint8_t value = pc::inb(dataPort);
  value = static_cast<uint8_t>((value & ~clearBits) | setBits);
  pc::outb(dataPort, value);
}

}  // namespace

void EnterModeX() {
  for (uint16_t y = 0; y <= 240; ++y) RowOffset[y] = static_cast<uint16_t>(kRowBytes * y);

  pc::setVideoMode(0x13);

  pc::cli();
  // Memory Mode: chain-4 off (bit 3), odd/even host addressing off (bit 2 set).
  ChangeRegister(kSeqIndex, kSeqMemoryMode, 0x08, 0x04);
  // Graphics Mode: host odd/even read addressing off (bit 4).
  ChangeRegister(kGcIndex, kGcGraphicsMode, 0x10, 0x00);
  // Miscellaneous: chain odd/even off (bit 1).
  ChangeRegister(kGcIndex, kGcMiscellaneous, 0x02, 0x00);
  // Underline Location: double-word addressing off (bit 6).
  ChangeRegister(kCrtcIndex, kCrtcUnderlineLocation, 0x40, 0x00);
  // Mode Control: byte addressing (bit 6).
  ChangeRegister(kCrtcIndex, kCrtcModeControl, 0x00, 0x40);
  pc::sti();

  PreviousExitHook = pc::getExitHook();
  pc::setExitHook(ModeXExitHook);
}

void RestoreTextMode() { pc::setVideoMode(0x03); }

void ScreenOff() {
  pc::cli();
  ChangeRegister(kSeqIndex, kSeqClockingMode, 0x00, kClockingScreenOff);
  pc::sti();
}

void ScreenOn() {
  pc::cli();
  ChangeRegister(kSeqIndex, kSeqClockingMode, kClockingScreenOff, 0x00);
  pc::sti();
}

// Only the offset matters: the start address counts bytes within a plane.
// Each 16-bit output carries the CRTC index in its low byte and the value in
// its high byte.
void SetDisplayStart(uint16_t /*segment*/, uint16_t offset) {
  pc::cli();
  pc::outw(kCrtcIndex, static_cast<uint16_t>((offset & 0xFF00) | kCrtcStartHigh));
  pc::outw(kCrtcIndex, static_cast<uint16_t>((offset << 8) | kCrtcStartLow));
  pc::sti();
}

// The low byte of each argument goes out unchanged; the DAC keeps the low 6
// bits of a component, so a negative component shows as 64 plus its value.
void SetPaletteEntry(int16_t index, int16_t red, int16_t green, int16_t blue) {
  pc::cli();
  pc::outb(kDacWriteIndex, static_cast<uint8_t>(index));
  pc::outb(kDacData, static_cast<uint8_t>(red));
  pc::outb(kDacData, static_cast<uint8_t>(green));
  pc::outb(kDacData, static_cast<uint8_t>(blue));
  pc::sti();
}

void ClearVideoMemory() {
  pc::cli();
  pc::outw(kSeqIndex, kAllPlanesMapMask);
  pc::sti();
  // With all planes enabled each 32-bit store clears sixteen pixels.
  for (uint16_t k = 0; k < kClearStores; ++k) {
    pc::vramStore32(static_cast<uint16_t>(k * 4), 0);
  }
}

void ModeXExitHook() {
  pc::setExitHook(PreviousExitHook);
  RestoreTextMode();
}
