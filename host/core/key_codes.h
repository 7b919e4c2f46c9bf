// The keys of a host keyboard by their USB HID usage (keyboard page 07h),
// the one numbering every front end's keys come in: SDL's scancodes are
// these usages, and a browser's KeyboardEvent.code names them. One table
// turns a usage into the set-1 key of the PC keyboard.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/core/set1_keys.h"

namespace host {

namespace usage {
constexpr int kEscape = 0x29;
constexpr int kEnter = 0x28;
constexpr int kF11 = 0x44;
constexpr int kF12 = 0x45;
constexpr int kPrintScreen = 0x46;
constexpr int kKeypadEnter = 0x58;
constexpr int kLast = 0xE7;  // right GUI, the highest usage a key here has
}  // namespace usage

// The set-1 key of a usage; {0} for usages the PC keyboard has no key for.
Set1Key KeyOfUsbUsage(int usage);

// The usage a KeyboardEvent.code value names ("KeyA", "ControlRight",
// "NumpadEnter", ...); 0 for names of keys the PC keyboard lacks.
int UsbUsageOfKeyCode(std::string_view code);

// The bytes a press (down) or release of the key with this usage sends,
// appended to out. Print Screen is sent wrapped in a fake Shift, as the
// keyboard itself does; keys the PC lacks send nothing.
void AppendKeyEvent(std::vector<uint8_t>& out, int usage, bool down);

}  // namespace host
