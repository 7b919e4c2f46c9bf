// The keyboard interrupt handler. It owns IRQ1 for the whole run: the BIOS
// handler is never chained to, so no key reaches the BIOS buffer and its key
// combinations have no effect.
#include "hw/keyboard.h"

#include "hw/ports.h"
#include "pc/pc.h"

// Position i stands for scan code i - 1. After the 105 characters the
// storage holds code 0, so positions 106..110 read as 0.
constexpr uint8_t KeyMap[111] =
    "\x69"  // length 105
    " e1234567890-=  QWERTYUIOP[]  ASDFGHJKL;`\\  ZXCVBNM,./"
    "                                                   ";  // positions 55..105
static_assert(KeyMap[0] == 105 && KeyMap[2] == 'e' && KeyMap[41] == 0x60 && KeyMap[42] == 0x5C);
static_assert(KeyMap[54] == '/' && KeyMap[55] == ' ' && KeyMap[105] == ' ' && KeyMap[106] == 0);

volatile uint8_t LastKey;
uint8_t PrefixSkip;

namespace {

constexpr uint8_t kPortBKeyboardClear = 0x80;  // bit 7: hold the interface clear
constexpr uint8_t kPrefixE0 = 0xE0;
constexpr uint8_t kPrefixE1 = 0xE1;
constexpr uint8_t kReleaseBit = 0x80;
constexpr uint8_t kLastPosition = 110;

pc::IntHandler PreviousKeyboardVector = nullptr;

}  // namespace

void KeyboardHandler() {
  const uint8_t code = pc::inb(kKbdData);

  // A pulse on bit 7 of port B acknowledges the byte and lets the next one
  // in; the other bits (speaker gate and the like) keep their values.
  const uint8_t portB = pc::inb(kPortB);
  pc::outb(kPortB, static_cast<uint8_t>(portB | kPortBKeyboardClear));
  pc::outb(kPortB, static_cast<uint8_t>(portB & ~kPortBKeyboardClear));

  if (code == kPrefixE0) {
    PrefixSkip = static_cast<uint8_t>(PrefixSkip + 1);  // one byte of an extended key follows
  } else if (code == kPrefixE1) {
    PrefixSkip = static_cast<uint8_t>(PrefixSkip + 2);  // Pause: two bytes follow
  } else if (PrefixSkip != 0) {
    PrefixSkip = static_cast<uint8_t>(PrefixSkip - 1);
  } else {
    const uint8_t index = static_cast<uint8_t>((code & 0x7F) + 1);
    if (index <= kLastPosition && (code & kReleaseBit) != 0) LastKey = KeyMap[index];
  }

  // The timer has the higher priority and may come in from here on.
  pc::sti();
  pc::outb(kPicCommand, kNonSpecificEoi);
}

void InstallKeyboard() {
  LastKey = 0;
  PrefixSkip = 0;
  PreviousKeyboardVector = pc::getIntVec(kKeyboardVector);
  pc::setIntVec(kKeyboardVector, KeyboardHandler);
}

void RemoveKeyboard() { pc::setIntVec(kKeyboardVector, PreviousKeyboardVector); }
