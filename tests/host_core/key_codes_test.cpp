// Host keys to the PC keyboard's set-1 bytes: the browser's code names and
// the USB usages SDL reports both go through the one table.
#include "host/core/key_codes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;

Bytes Event(const std::string& code, bool down) {
  Bytes out;
  AppendKeyEvent(out, UsbUsageOfKeyCode(code), down);
  return out;
}

struct KeyCase {
  const char* code;
  Bytes press;
  Bytes release;
};

TEST(KeyCodes, BrowserCodesGiveTheSet1PressAndRelease) {
  const KeyCase cases[] = {
      {"KeyA", {0x1E}, {0x9E}},
      {"KeyZ", {0x2C}, {0xAC}},
      {"Digit1", {0x02}, {0x82}},
      {"Digit0", {0x0B}, {0x8B}},
      {"Escape", {0x01}, {0x81}},
      {"Enter", {0x1C}, {0x9C}},
      {"Backquote", {0x29}, {0xA9}},
      {"IntlBackslash", {0x56}, {0xD6}},
      {"F1", {0x3B}, {0xBB}},
      {"F10", {0x44}, {0xC4}},
      {"F11", {0x57}, {0xD7}},
      {"F12", {0x58}, {0xD8}},
      {"ShiftRight", {0x36}, {0xB6}},
      // The keys the 101-key board added come with E0; the keypad's own
      // keys that share their codes do not.
      {"ControlRight", {0xE0, 0x1D}, {0xE0, 0x9D}},
      {"AltRight", {0xE0, 0x38}, {0xE0, 0xB8}},
      {"NumpadEnter", {0xE0, 0x1C}, {0xE0, 0x9C}},
      {"NumpadDivide", {0xE0, 0x35}, {0xE0, 0xB5}},
      {"ArrowUp", {0xE0, 0x48}, {0xE0, 0xC8}},
      {"Numpad8", {0x48}, {0xC8}},
      {"Delete", {0xE0, 0x53}, {0xE0, 0xD3}},
      {"NumpadDecimal", {0x53}, {0xD3}},
      {"Numpad0", {0x52}, {0xD2}},
      {"MetaLeft", {0xE0, 0x5B}, {0xE0, 0xDB}},
      {"ContextMenu", {0xE0, 0x5D}, {0xE0, 0xDD}},
      // Pause sends its whole E1 sequence on press and nothing on release;
      // Print Screen comes wrapped in a fake Shift.
      {"Pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
      {"PrintScreen", {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}},
      // Keys the PC keyboard lacks, and names that are no key.
      {"F13", {}, {}},
      {"F0", {}, {}},
      {"F01", {}, {}},
      {"Lang1", {}, {}},
      {"keya", {}, {}},
      {"", {}, {}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_THAT(Event(c.code, true), ElementsAreArray(c.press));
    EXPECT_THAT(Event(c.code, false), ElementsAreArray(c.release));
  }
}

// Every key of the table has a code name that reaches it, and no two names
// reach one usage, so the page loses no key the window has.
TEST(KeyCodes, EveryKeyOfTheTableHasOneBrowserName) {
  std::vector<std::string> names;
  for (char c = 'A'; c <= 'Z'; ++c) names.push_back(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c) {
    names.push_back(std::string("Digit") + c);
    names.push_back(std::string("Numpad") + c);
  }
  for (int n = 1; n <= 12; ++n) names.push_back("F" + std::to_string(n));
  for (const char* n : {"Enter",
                        "Escape",
                        "Backspace",
                        "Tab",
                        "Space",
                        "Minus",
                        "Equal",
                        "BracketLeft",
                        "BracketRight",
                        "Backslash",
                        "Semicolon",
                        "Quote",
                        "Backquote",
                        "Comma",
                        "Period",
                        "Slash",
                        "CapsLock",
                        "PrintScreen",
                        "ScrollLock",
                        "Pause",
                        "Insert",
                        "Home",
                        "PageUp",
                        "Delete",
                        "End",
                        "PageDown",
                        "ArrowRight",
                        "ArrowLeft",
                        "ArrowDown",
                        "ArrowUp",
                        "NumLock",
                        "NumpadDivide",
                        "NumpadMultiply",
                        "NumpadSubtract",
                        "NumpadAdd",
                        "NumpadEnter",
                        "NumpadDecimal",
                        "IntlBackslash",
                        "ContextMenu",
                        "ControlLeft",
                        "ShiftLeft",
                        "AltLeft",
                        "MetaLeft",
                        "ControlRight",
                        "ShiftRight",
                        "AltRight",
                        "MetaRight"}) {
    names.push_back(n);
  }
  std::vector<int> namedBy(usage::kLast + 1, 0);
  for (const std::string& n : names) {
    int u = UsbUsageOfKeyCode(n);
    ASSERT_GT(u, 0) << n;
    ASSERT_LE(u, usage::kLast) << n;
    ++namedBy[static_cast<size_t>(u)];
  }
  for (int u = 0; u <= usage::kLast; ++u) {
    Bytes press;
    AppendKeyEvent(press, u, true);
    bool hasKey = !press.empty();
    // The non-US hash key (32h) shares backslash's place and name.
    int expected = hasKey && u != 0x32 ? 1 : 0;
    EXPECT_EQ(namedBy[static_cast<size_t>(u)], expected) << "usage " << u;
  }
}

}  // namespace
}  // namespace host
