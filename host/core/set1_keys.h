// Keys of the PC keyboard as scan code set 1, the bytes the keyboard
// controller hands the system: a make code on press, the same code with bit 7
// set on release, E0 before the keys the 101-key board added, and Pause's
// own E1 sequence. Shared by the front ends and the key script reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Set1Key {
  uint8_t code = 0;       // 0: no key
  bool extended = false;  // sent with the E0 prefix
  bool pause = false;     // Pause: E1 1D 45 E1 9D C5 on press, nothing on release
};

// Named keys (set-1 make codes of the US layout).
namespace key {
constexpr Set1Key kEscape{0x01};
constexpr Set1Key kBackspace{0x0E};
constexpr Set1Key kTab{0x0F};
constexpr Set1Key kEnter{0x1C};
constexpr Set1Key kLeftCtrl{0x1D};
constexpr Set1Key kLeftShift{0x2A};
constexpr Set1Key kRightShift{0x36};
constexpr Set1Key kLeftAlt{0x38};
constexpr Set1Key kSpace{0x39};
constexpr Set1Key kRightCtrl{0x1D, true};
constexpr Set1Key kRightAlt{0x38, true};
constexpr Set1Key kKeypadEnter{0x1C, true};
constexpr Set1Key kKeypadSlash{0x35, true};
constexpr Set1Key kHome{0x47, true};
constexpr Set1Key kUp{0x48, true};
constexpr Set1Key kPageUp{0x49, true};
constexpr Set1Key kLeft{0x4B, true};
constexpr Set1Key kRight{0x4D, true};
constexpr Set1Key kEnd{0x4F, true};
constexpr Set1Key kDown{0x50, true};
constexpr Set1Key kPageDown{0x51, true};
constexpr Set1Key kInsert{0x52, true};
constexpr Set1Key kDelete{0x53, true};
constexpr Set1Key kLeftGui{0x5B, true};
constexpr Set1Key kRightGui{0x5C, true};
constexpr Set1Key kMenu{0x5D, true};
constexpr Set1Key kPause{0x45, false, true};
}  // namespace key

// F1..F12.
Set1Key FunctionKey(int n);

// The key that types an ASCII character on a US keyboard, and whether Shift
// is held for it ('A' is Shift + A, '!' is Shift + 1). {0} for characters
// no single key types.
Set1Key KeyOfCharacter(char c, bool& shifted);

// A key by its name in key scripts ("Escape", "A", "F5", "Ctrl", "Up", ...);
// case does not matter. {0} if unknown.
Set1Key KeyByName(const std::string& name);

// The bytes for a press or release, appended to out.
void AppendPress(std::vector<uint8_t>& out, Set1Key k);
void AppendRelease(std::vector<uint8_t>& out, Set1Key k);
// A press followed by its release.
void AppendTap(std::vector<uint8_t>& out, Set1Key k);

}  // namespace host
