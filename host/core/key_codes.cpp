// USB HID keyboard usages to set-1 keys, and KeyboardEvent.code names to
// usages.
#include "host/core/key_codes.h"

namespace host {
namespace {

// Turns the keys of a front end into the scan code bytes of a PC keyboard, with the USB HID usage
// number as the common step. A browser's key name first becomes a usage in UsbUsageOfKeyCode; a
// front end that has usages already skips that. AppendKeyEvent takes the usage and the direction,
// gets the set-1 key from KeyOfUsbUsage and appends the bytes to the caller's vector. Nothing is
// remembered between calls, so pairing each press with its release is up to the caller.
struct CodeName {
  const char* name;
  int usage;
};

// The names of the UI Events key codes for the keys of a 102-key board.
// Letters, digits, F-keys and keypad digits are read from their pattern.
constexpr CodeName kCodeNames[] = {
    {"Enter", 0x28},
    {"Escape", 0x29},
    {"Backspace", 0x2A},
    {"Tab", 0x2B},
    {"Space", 0x2C},
    {"Minus", 0x2D},
    {"Equal", 0x2E},
    {"BracketLeft", 0x2F},
    {"BracketRight", 0x30},
    {"Backslash", 0x31},
    {"Semicolon", 0x33},
    {"Quote", 0x34},
    {"Backquote", 0x35},
    {"Comma", 0x36},
    {"Period", 0x37},
    {"Slash", 0x38},
    {"CapsLock", 0x39},
    {"PrintScreen", 0x46},
    {"ScrollLock", 0x47},
    {"Pause", 0x48},
    {"Insert", 0x49},
    {"Home", 0x4A},
    {"PageUp", 0x4B},
    {"Delete", 0x4C},
    {"End", 0x4D},
    {"PageDown", 0x4E},
    {"ArrowRight", 0x4F},
    {"ArrowLeft", 0x50},
    {"ArrowDown", 0x51},
    {"ArrowUp", 0x52},
    {"NumLock", 0x53},
    {"NumpadDivide", 0x54},
    {"NumpadMultiply", 0x55},
    {"NumpadSubtract", 0x56},
    {"NumpadAdd", 0x57},
    {"NumpadEnter", 0x58},
    {"NumpadDecimal", 0x63},
    {"IntlBackslash", 0x64},
    {"ContextMenu", 0x65},
    {"ControlLeft", 0xE0},
    {"ShiftLeft", 0xE1},
    {"AltLeft", 0xE2},
    {"MetaLeft", 0xE3},
    {"ControlRight", 0xE4},
    {"ShiftRight", 0xE5},
    {"AltRight", 0xE6},
    {"MetaRight", 0xE7},
};

// A number from 1 to 12 written in full after a prefix ("F7", "Digit0"), or -1.
int NumberAfter(std::string_view code, std::string_view prefix) {
  if (code.size() <= prefix.size() || code.substr(0, prefix.size()) != prefix) return -1;
  int n = 0;
  for (char c : code.substr(prefix.size())) {
    // The test of n comes before the multiplication, so a third digit after a two-digit number is
    // refused: "F123" stops at the 3 with n at 12. That also keeps n from overflowing on a long
    // name. Up to 99 can come back, and the caller narrows the range.
    if (c < '0' || c > '9' || n > 9) return -1;
    n = n * 10 + (c - '0');
  }
  // Refuses a leading zero, so "F07" does not pass for "F7". A lone "F0" gets through as 0 and
  // falls to the caller's range test.
  if (code.size() > prefix.size() + 1 && code[prefix.size()] == '0') return -1;
  return n;
}

}  // namespace

Set1Key KeyOfUsbUsage(int u) {
  if (u >= 0x04 && u <= 0x1D) {
    bool shifted = false;
    // Usages number the letters alphabetically while set-1 numbers them by their place on the
    // board, so no fixed offset would do: 0x10 becomes 'm' and is looked up as a character. The
    // shifted result is not used here.
    return KeyOfCharacter(static_cast<char>('a' + (u - 0x04)), shifted);
  }
  // The digit row, 1 to 9 then 0, is set-1 02h to 0Bh in the same order.
  if (u >= 0x1E && u <= 0x27) return {static_cast<uint8_t>(0x02 + (u - 0x1E))};
  if (u >= 0x3A && u <= 0x45) return FunctionKey(1 + (u - 0x3A));
  // Usage 0x46, Print Screen, has no case and gives the empty key, because AppendKeyEvent handles
  // it before coming here.
  switch (u) {
    case 0x28:
      return key::kEnter;
    case 0x29:
      return key::kEscape;
    case 0x2A:
      return key::kBackspace;
    case 0x2B:
      return key::kTab;
    case 0x2C:
      return key::kSpace;
    case 0x2D:
      return {0x0C};
    case 0x2E:
      return {0x0D};
    case 0x2F:
      return {0x1A};
    case 0x30:
      return {0x1B};
    case 0x31:
      return {0x2B};
    case 0x32:
      return {0x2B};  // the hash key of non-US boards sits where backslash is
    case 0x33:
      return {0x27};
    case 0x34:
      return {0x28};
    case 0x35:
      return {0x29};
    case 0x36:
      return {0x33};
    case 0x37:
      return {0x34};
    case 0x38:
      return {0x35};
    case 0x39:
      return {0x3A};
    case 0x47:
      return {0x46};
    case 0x48:
      return key::kPause;
    case 0x49:
      return key::kInsert;
    case 0x4A:
      return key::kHome;
    case 0x4B:
      return key::kPageUp;
    case 0x4C:
      return key::kDelete;
    case 0x4D:
      return key::kEnd;
    case 0x4E:
      return key::kPageDown;
    case 0x4F:
      return key::kRight;
    case 0x50:
      return key::kLeft;
    case 0x51:
      return key::kDown;
    case 0x52:
      return key::kUp;
    case 0x53:
      return {0x45};
    case 0x54:
      return key::kKeypadSlash;
    case 0x55:
      return {0x37};
    case 0x56:
      return {0x4A};
    case 0x57:
      return {0x4E};
    case 0x58:
      return key::kKeypadEnter;
    // Keypad usages count 1 to 9 and then 0, but set-1 codes run along the rows from 7-8-9
    // downwards, with minus (4Ah) and plus (4Eh) between them, so each digit needs its own case.
    case 0x59:
      return {0x4F};
    case 0x5A:
      return {0x50};
    case 0x5B:
      return {0x51};
    case 0x5C:
      return {0x4B};
    case 0x5D:
      return {0x4C};
    case 0x5E:
      return {0x4D};
    case 0x5F:
      return {0x47};
    case 0x60:
      return {0x48};
    case 0x61:
      return {0x49};
    case 0x62:
      return {0x52};
    case 0x63:
      return {0x53};
    case 0x64:
      return {0x56};
    case 0x65:
      return key::kMenu;
    case 0xE0:
      return key::kLeftCtrl;
    case 0xE1:
      return key::kLeftShift;
    case 0xE2:
      return key::kLeftAlt;
    case 0xE3:
      return key::kLeftGui;
    case 0xE4:
      return key::kRightCtrl;
    case 0xE5:
      return key::kRightShift;
    case 0xE6:
      return key::kRightAlt;
    case 0xE7:
      return key::kRightGui;
    default:
      return {};
  }
}

int UsbUsageOfKeyCode(std::string_view code) {
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
    return 0x04 + (code[3] - 'A');
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9') {
    // HID puts 0 after 9, so it cannot share the offset: "Digit5" gives 0x22, "Digit0" gives 0x27.
    return code[5] == '0' ? 0x27 : 0x1E + (code[5] - '1');
  }
  if (code.size() == 7 && code.substr(0, 6) == "Numpad" && code[6] >= '0' && code[6] <= '9') {
    return code[6] == '0' ? 0x62 : 0x59 + (code[6] - '1');
  }
  if (int n = NumberAfter(code, "F"); n >= 1 && n <= 12) return 0x3A + (n - 1);
  for (const CodeName& c : kCodeNames) {
    if (code == c.name) return c.usage;
  }
  return 0;
}

void AppendKeyEvent(std::vector<uint8_t>& out, int u, bool down) {
  if (u == usage::kPrintScreen) {
    // Print Screen is sent as if with a fake Shift around it.
    if (down) {
      out.insert(out.end(), {0xE0, 0x2A, 0xE0, 0x37});
    } else {
      // A break code is the make code with bit 7 set (37h to B7h, 2Ah to AAh). The order is the
      // reverse of the press, so the fake Shift is let go last.
      out.insert(out.end(), {0xE0, 0xB7, 0xE0, 0xAA});
    }
    return;
  }
  Set1Key k = KeyOfUsbUsage(u);
  // Held keys repeat their make code, as the keyboard's typematic does.
  if (down) {
    AppendPress(out, k);
  } else {
    AppendRelease(out, k);
  }
}

}  // namespace host
