// The emulated BIOS (see bios.h). Its handlers reach the hardware only
// through the port bus, exactly as a program's own handlers do.
#include "pc/bios.h"

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "pc/vga.h"

namespace pc {
namespace bios {
namespace {

struct DataArea {
  uint32_t tickCount = 0;  // 0040:006C
  uint8_t midnight = 0;    // 0040:0070
  uint16_t keyBuffer[kKeyBufferEntries] = {};
  int keyHead = 0;
  int keys = 0;
  bool ctrl = false;
  bool shift = false;
  bool extended = false;   // the last byte was the E0h prefix
  int pauseBytesLeft = 0;  // bytes of an E1h (Pause) sequence still to come
  uint8_t videoMode = 0x03;
};

DataArea bda;

// ASCII of the set-1 make codes 00h-39h without and with Shift.
constexpr char kPlain[] =
    "\0\x1b"
    "1234567890-=\b\t"
    "qwertyuiop[]\r\0"
    "asdfghjkl;'`\0\\"
    "zxcvbnm,./\0*\0 ";
constexpr char kShifted[] =
    "\0\x1b"
    "!@#$%^&*()_+\b\t"
    "QWERTYUIOP{}\r\0"
    "ASDFGHJKL:\"~\0|"
    "ZXCVBNM<>?\0*\0 ";
static_assert(sizeof kPlain == 0x3A + 1 && sizeof kShifted == 0x3A + 1);

void bareIret() {}

// IRQ2-IRQ7 with no driver behind them: acknowledge so the line is not
// blocked for good.
void unexpectedInterrupt() { outb(0x20, 0x20); }

void storeKey(uint16_t key) {
  if (bda.keys == kKeyBufferEntries) return;  // full: the key is dropped (a real BIOS beeps)
  bda.keyBuffer[(bda.keyHead + bda.keys) % kKeyBufferEntries] = key;
  ++bda.keys;
}

void keyByte(uint8_t code) {
  if (bda.pauseBytesLeft > 0) {
    --bda.pauseBytesLeft;
    return;
  }
  if (code == 0xE1) {  // Pause: E1h 1Dh 45h, then E1h 9Dh C5h at the release
    bda.pauseBytesLeft = 2;
    return;
  }
  bool extended = bda.extended;
  bda.extended = false;
  if (code == 0xE0) {
    bda.extended = true;
    return;
  }
  uint8_t make = code & 0x7F;
  bool release = (code & 0x80) != 0;
  if (make == 0x1D) {  // left Ctrl, or right Ctrl after E0h
    bda.ctrl = !release;
    return;
  }
  if ((make == 0x2A || make == 0x36) && !extended) {  // E0h 2Ah is a fake shift
    bda.shift = !release;
    return;
  }
  if (release) return;
  if (bda.ctrl && extended && make == 0x46) {  // Ctrl-Break
    bda.keyHead = 0;
    bda.keys = 0;
    requestBreak();
    return;
  }
  if (bda.ctrl && !extended && make == 0x2E) {  // Ctrl-C
    requestBreak();
    return;
  }
  char ascii = 0;
  if (!extended && make < sizeof kPlain - 1) ascii = (bda.shift ? kShifted : kPlain)[make];
  if (bda.ctrl && ascii >= 'a' && ascii <= 'z') ascii = static_cast<char>(ascii - 'a' + 1);
  if (bda.ctrl && ascii >= 'A' && ascii <= 'Z') ascii = static_cast<char>(ascii - 'A' + 1);
  storeKey(static_cast<uint16_t>(make << 8 | static_cast<uint8_t>(ascii)));
}

}  // namespace

void timerHandler() {
  if (++bda.tickCount >= kTicksPerDay) {
    bda.tickCount = 0;
    bda.midnight = 1;
  }
  // The user timer tick, as a software interrupt (the flag stays clear).
  if (IntHandler user = cpu::vectorOf(0x1C); user != nullptr) user();
  outb(0x20, 0x20);
}

void keyboardHandler() {
  uint8_t code = inb(0x60);
  uint8_t portB = inb(0x61);
  outb(0x61, portB | 0x80);
  outb(0x61, portB);
  keyByte(code);
  outb(0x20, 0x20);
}

void reset() {
  bda = DataArea{};
  for (int v = 0; v < 256; ++v) cpu::installVector(static_cast<uint8_t>(v), bareIret);
  for (int v = 0x0A; v <= 0x0F; ++v)
    cpu::installVector(static_cast<uint8_t>(v), unexpectedInterrupt);
  cpu::installVector(0x08, timerHandler);
  cpu::installVector(0x09, keyboardHandler);
}

uint16_t readKey() {
  if (bda.keys == 0) return 0;
  uint16_t key = bda.keyBuffer[bda.keyHead];
  bda.keyHead = (bda.keyHead + 1) % kKeyBufferEntries;
  --bda.keys;
  return key;
}

int keyCount() { return bda.keys; }
bool ctrlDown() { return bda.ctrl; }
uint8_t midnightFlag() { return bda.midnight; }

}  // namespace bios

// INT 10h, AH = 00h. The mode number is kept as the BIOS keeps it at
// 0040:0049, without bit 7 (the "keep video memory" request).
void setVideoMode(uint8_t mode) {
  clock::advanceDevices();  // pictures due before the switch are of the old mode
  vga::setMode(mode, clock::now());
  bios::bda.videoMode = static_cast<uint8_t>(mode & 0x7F);
}

uint32_t biosTickCount() { return bios::bda.tickCount; }
uint8_t videoMode() { return bios::bda.videoMode; }

}  // namespace pc
