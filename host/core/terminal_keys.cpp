// The terminal's key parser (see terminal_keys.h).
#include "host/core/terminal_keys.h"

namespace host {

namespace {

TerminalKey Key(Set1Key k, int modifiers) { return TerminalKey{TerminalKey::kKey, k, modifiers}; }

}  // namespace

TerminalKey KeyOfByte(uint8_t b, int modifiers) {
  if (b == 0x7F || b == 0x08) return Key(key::kBackspace, modifiers);
  if (b == '\r' || b == '\n') return Key(key::kEnter, modifiers);
  if (b == '\t') return Key(key::kTab, modifiers);
  if (b == 0x1B) return Key(key::kEscape, modifiers);
  if (b == 0x00) return Key(key::kSpace, modifiers | kModCtrl);
  if (b == 0x1A) return TerminalKey{TerminalKey::kSuspend, {}, 0};
  if (b >= 0x01 && b <= 0x1A) {
    // Ctrl + letter: raw mode hands Ctrl-C over as a byte like the others.
    bool shifted = false;
    TerminalKey k =
        Key(KeyOfCharacter(static_cast<char>('a' + b - 1), shifted), modifiers | kModCtrl);
    if (b == 0x03) k.kind = TerminalKey::kInterrupt;
    return k;
  }
  if (b < 0x80) {
    bool shifted = false;
    Set1Key k = KeyOfCharacter(static_cast<char>(b), shifted);
    return Key(k, modifiers | (shifted ? kModShift : 0));
  }
  // Bytes of other characters (UTF-8) have no key on the PC keyboard.
  return {};
}

Set1Key KeyOfFinal(char final, int number) {
  switch (final) {
    case 'A':
      return key::kUp;
    case 'B':
      return key::kDown;
    case 'C':
      return key::kRight;
    case 'D':
      return key::kLeft;
    case 'H':
      return key::kHome;
    case 'F':
      return key::kEnd;
    case 'P':
      return FunctionKey(1);
    case 'Q':
      return FunctionKey(2);
    case 'R':
      return FunctionKey(3);
    case 'S':
      return FunctionKey(4);
    case 'M':
      return key::kKeypadEnter;
    case '~':
      switch (number) {
        case 1:
        case 7:
          return key::kHome;
        case 2:
          return key::kInsert;
        case 3:
          return key::kDelete;
        case 4:
        case 8:
          return key::kEnd;
        case 5:
          return key::kPageUp;
        case 6:
          return key::kPageDown;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
          return FunctionKey(number - 10);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
          return FunctionKey(number - 11);
        case 23:
        case 24:
          return FunctionKey(number - 12);
        default:
          return {};
      }
    default:
      return {};
  }
}

size_t ParseTerminalKey(const uint8_t* b, size_t n, bool timedOut, size_t capacity,
                        TerminalKey& key) {
  key = {};
  if (b[0] != 0x1B) {
    key = KeyOfByte(b[0], 0);
    return 1;
  }
  if (n == 1) {
    if (!timedOut) return 0;
    key = Key(key::kEscape, 0);
    return 1;
  }
  if (b[1] == '[' || b[1] == 'O') {
    // CSI parameters then a final byte (40h..7Eh); SS3 is one final byte.
    size_t i = 2;
    int params[2] = {0, 0};
    int count = 0;
    for (; i < n; ++i) {
      uint8_t c = b[i];
      if (c >= '0' && c <= '9') {
        if (count < 2) params[count] = params[count] * 10 + (c - '0');
        if (params[0] > 1000 || params[1] > 1000) params[0] = params[1] = 0;
        continue;
      }
      if (c == ';') {
        ++count;
        continue;
      }
      if (c >= 0x40 && c <= 0x7E) break;
      if (c < 0x20 || c > 0x7E) return i;  // not a sequence after all: drop it
    }
    if (i >= n) {
      if (!timedOut && n < capacity) return 0;
      return n;  // never completed: drop it
    }
    int modifiers = count >= 1 && params[1] >= 2 ? params[1] - 1 : 0;
    // "CSI 1 ; 5 A": the number before the modifiers is 1 for letter finals.
    key = Key(KeyOfFinal(static_cast<char>(b[i]), params[0]),
              modifiers & (kModShift | kModAlt | kModCtrl));
    return i + 1;
  }
  // ESC and a character: Alt held with it.
  key = KeyOfByte(b[1], kModAlt);
  return 2;
}

}  // namespace host
