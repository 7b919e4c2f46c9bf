// Set-1 scan codes of the US keyboard layout, by character and by name.
#include "host/core/set1_keys.h"

#include <cctype>
#include <cstring>

namespace host {
namespace {

// Make codes of the letters, A to Z.
constexpr uint8_t kLetterCodes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The punctuation keys: the character unshifted, shifted, and the make code.
struct Punctuation {
  char plain;
  char shifted;
  uint8_t code;
  // Lower case, since KeyByName lowers its input before comparing.
  const char* name;
};
constexpr Punctuation kPunctuation[] = {
    {'-', '_', 0x0C, "minus"},       {'=', '+', 0x0D, "equals"},
    {'[', '{', 0x1A, "leftbracket"}, {']', '}', 0x1B, "rightbracket"},
    {';', ':', 0x27, "semicolon"},   {'\'', '"', 0x28, "apostrophe"},
    {'`', '~', 0x29, "grave"},       {'\\', '|', 0x2B, "backslash"},
    {',', '<', 0x33, "comma"},       {'.', '>', 0x34, "period"},
    {'/', '?', 0x35, "slash"},
};

// The shifted characters of the digit row, 1 to 0.
constexpr char kShiftedDigits[] = "!@#$%^&*()";

struct NamedKey {
  const char* name;
  Set1Key key;
};
// Several names may share one key: plain "ctrl", "shift" and "alt" give the left-hand one. Each
// name must be lower case, or the lowered input of KeyByName never equals it.
constexpr NamedKey kNamedKeys[] = {
    {"escape", key::kEscape},
    {"esc", key::kEscape},
    {"backspace", key::kBackspace},
    {"tab", key::kTab},
    {"enter", key::kEnter},
    {"return", key::kEnter},
    {"space", key::kSpace},
    {"ctrl", key::kLeftCtrl},
    {"leftctrl", key::kLeftCtrl},
    {"rightctrl", key::kRightCtrl},
    {"shift", key::kLeftShift},
    {"leftshift", key::kLeftShift},
    {"rightshift", key::kRightShift},
    {"alt", key::kLeftAlt},
    {"leftalt", key::kLeftAlt},
    {"rightalt", key::kRightAlt},
    {"capslock", {0x3A}},
    {"numlock", {0x45}},
    {"scrolllock", {0x46}},
    {"keypadenter", key::kKeypadEnter},
    {"keypadslash", key::kKeypadSlash},
    {"keypadstar", {0x37}},
    {"keypadminus", {0x4A}},
    {"keypadplus", {0x4E}},
    {"home", key::kHome},
    {"up", key::kUp},
    {"pageup", key::kPageUp},
    {"left", key::kLeft},
    {"right", key::kRight},
    {"end", key::kEnd},
    {"down", key::kDown},
    {"pagedown", key::kPageDown},
    {"insert", key::kInsert},
    {"delete", key::kDelete},
    {"pause", key::kPause},
};

std::string Lower(const std::string& s) {
  std::string out = s;
  // std::tolower is undefined for negative values other than EOF, so a char above 7Fh goes through
  // unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The prefix goes before the code on release as well as on press: right Ctrl is E0 1D down and E0
// 9D up.
void AppendCode(std::vector<uint8_t>& out, Set1Key k, bool release) {
  if (k.extended) out.push_back(0xE0);
  out.push_back(release ? static_cast<uint8_t>(k.code | 0x80) : k.code);
}

}  // namespace

// F1 to F10 have consecutive codes, so F10 is 3Bh + 9 = 44h; F11 and F12 lie apart from them. Any
// other number gives code 0, no key.
Set1Key FunctionKey(int n) {
  if (n >= 1 && n <= 10) return {static_cast<uint8_t>(0x3B + n - 1)};
  if (n == 11) return {0x57};
  if (n == 12) return {0x58};
  return {};
}

// Tries letters, digits, shifted digits, punctuation and then blanks. shifted is cleared first, so
// it is valid on every return, also when no key is found.
Set1Key KeyOfCharacter(char c, bool& shifted) {
  shifted = false;
  if (c >= 'a' && c <= 'z') return {kLetterCodes[c - 'a']};
  if (c >= 'A' && c <= 'Z') {
    shifted = true;
    return {kLetterCodes[c - 'A']};
  }
  // The digit row runs 1..9 then 0: codes 02h..0Bh.
  if (c >= '1' && c <= '9') return {static_cast<uint8_t>(0x02 + (c - '1'))};
  if (c == '0') return {0x0B};
  // strchr also finds the string's terminator, so without the test for '\0' a NUL would come out
  // as offset 10, code 0Ch, the minus key.
  if (const char* at = std::strchr(kShiftedDigits, c); at != nullptr && c != '\0') {
    shifted = true;
    // '(' is at offset 8, giving 0Ah, the code of the 9 key.
    return {static_cast<uint8_t>(0x02 + (at - kShiftedDigits))};
  }
  for (const Punctuation& p : kPunctuation) {
    if (c == p.plain) return {p.code};
    if (c == p.shifted) {
      shifted = true;
      return {p.code};
    }
  }
  if (c == ' ') return key::kSpace;
  if (c == '\t') return key::kTab;
  if (c == '\r' || c == '\n') return key::kEnter;
  return {};
}

// Tries a single letter or digit, then F and a number, then the two name tables. Shift is not
// reported: "A" and "a" both give the plain A key.
Set1Key KeyByName(const std::string& name) {
  std::string n = Lower(name);
  if (n.size() == 1) {
    char c = n[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      bool shifted = false;
      return KeyOfCharacter(c, shifted);
    }
  }
  // No name in either table starts with f, so returning from inside this branch hides none of
  // them. "f12" builds 1, then 12; FunctionKey turns down numbers out of range, such as 13.
  if (n.size() >= 2 && n.size() <= 3 && n[0] == 'f') {
    int number = 0;
    for (size_t i = 1; i < n.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(n[i]))) return {};
      number = number * 10 + (n[i] - '0');
    }
    return FunctionKey(number);
  }
  for (const NamedKey& k : kNamedKeys) {
    if (n == k.name) return k.key;
  }
  for (const Punctuation& p : kPunctuation) {
    if (n == p.name) return {p.code};
  }
  return {};
}

void AppendPress(std::vector<uint8_t>& out, Set1Key k) {
  // Tested before the code, because Pause carries 45h, which alone is Num Lock.
  if (k.pause) {
    // Pause has no break code: its make sequence holds both halves.
    out.insert(out.end(), {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5});
    return;
  }
  // Code 0 adds no bytes, so the result of a failed lookup can be passed straight in.
  if (k.code != 0) AppendCode(out, k, false);
}

void AppendRelease(std::vector<uint8_t>& out, Set1Key k) {
  if (k.pause || k.code == 0) return;
  AppendCode(out, k, true);
}

// For Pause this is just the six bytes of the press.
void AppendTap(std::vector<uint8_t>& out, Set1Key k) {
  AppendPress(out, k);
  AppendRelease(out, k);
}

}  // namespace host
