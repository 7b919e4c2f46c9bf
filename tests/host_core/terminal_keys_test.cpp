// The terminal's key parser on the bytes terminals send: a byte alone, Alt
// as an ESC before it, CSI and SS3 sequences with xterm's modifiers, a lone
// ESC that waits, and the bytes a sequence cannot hold.
#include "host/core/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "host/printable.h"

namespace host {
namespace {

constexpr size_t kCapacity = 64;

struct Case {
  const char* bytes;
  bool timedOut;
  size_t used;  // 0: wait for more
  TerminalKey::Kind kind;
  Set1Key key;
  int modifiers;
};

TEST(TerminalKeys, EachByteAndSequenceIsItsKeyWithItsModifiers) {
  bool shifted = false;
  const Set1Key a = KeyOfCharacter('a', shifted), c = KeyOfCharacter('c', shifted),
                one = KeyOfCharacter('1', shifted);
  const Case cases[] = {
      {"a", false, 1, TerminalKey::kKey, a, 0},
      {"A", false, 1, TerminalKey::kKey, a, kModShift},
      {"!", false, 1, TerminalKey::kKey, one, kModShift},
      {"\x7F", false, 1, TerminalKey::kKey, key::kBackspace, 0},
      {"\x08", false, 1, TerminalKey::kKey, key::kBackspace, 0},
      {"\r", false, 1, TerminalKey::kKey, key::kEnter, 0},
      {"\n", false, 1, TerminalKey::kKey, key::kEnter, 0},
      {"\t", false, 1, TerminalKey::kKey, key::kTab, 0},
      {"\x01", false, 1, TerminalKey::kKey, a, kModCtrl},
      {"\x03", false, 1, TerminalKey::kInterrupt, c, kModCtrl},
      {"\x1A", false, 1, TerminalKey::kSuspend, {}, 0},
      {"\xC3\xA9", false, 1, TerminalKey::kNothing, {}, 0},  // UTF-8: no PC key
      // A lone ESC waits for the rest of a sequence, then is Escape.
      {"\x1B", false, 0, TerminalKey::kNothing, {}, 0},
      {"\x1B", true, 1, TerminalKey::kKey, key::kEscape, 0},
      // ESC and a character: Alt with it, Ctrl too for a control byte.
      {"\x1B"
       "a",
       false, 2, TerminalKey::kKey, a, kModAlt},
      {"\x1B"
       "\x1A",
       false,
       2,
       TerminalKey::kSuspend,
       {},
       0},
      {"\x1B"
       "\x1B",
       false, 2, TerminalKey::kKey, key::kEscape, kModAlt},
      // CSI and SS3, with xterm's modifier parameter (1 + the sum).
      {"\x1B[A", false, 3, TerminalKey::kKey, key::kUp, 0},
      {"\x1BOD", false, 3, TerminalKey::kKey, key::kLeft, 0},
      {"\x1BOP", false, 3, TerminalKey::kKey, FunctionKey(1), 0},
      {"\x1B[1;5C", false, 6, TerminalKey::kKey, key::kRight, kModCtrl},
      {"\x1B[1;2H", false, 6, TerminalKey::kKey, key::kHome, kModShift},
      {"\x1B[1;8F", false, 6, TerminalKey::kKey, key::kEnd, kModShift | kModAlt | kModCtrl},
      {"\x1B[1;9A", false, 6, TerminalKey::kKey, key::kUp, 0},  // Meta: beyond the PC's modifiers
      {"\x1B[3~", false, 4, TerminalKey::kKey, key::kDelete, 0},
      {"\x1B[5;3~", false, 6, TerminalKey::kKey, key::kPageUp, kModAlt},
      {"\x1B[15~", false, 5, TerminalKey::kKey, FunctionKey(5), 0},
      {"\x1B[17~", false, 5, TerminalKey::kKey, FunctionKey(6), 0},
      {"\x1B[24~", false, 5, TerminalKey::kKey, FunctionKey(12), 0},
      {"\x1B[16~", false, 5, TerminalKey::kKey, {}, 0},         // a gap in xterm's numbers: no key
      {"\x1B[99999999~", false, 11, TerminalKey::kKey, {}, 0},  // a number too large: no overflow
      // One key at a time: the bytes after a sequence are the next key's.
      {"\x1B[Ba", false, 3, TerminalKey::kKey, key::kDown, 0},
      // Unfinished: waits, unless timed out or the buffer is full.
      {"\x1B[1;5", false, 0, TerminalKey::kNothing, {}, 0},
      {"\x1B[1;5", true, 5, TerminalKey::kNothing, {}, 0},
      // A byte no sequence holds ends it, dropped, before that byte.
      {"\x1B[1\x01", false, 3, TerminalKey::kNothing, {}, 0},
  };
  for (const Case& t : cases) {
    std::string bytes = t.bytes;
    TerminalKey k;
    size_t used = ParseTerminalKey(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                   t.timedOut, kCapacity, k);
    SCOPED_TRACE(Printable(bytes) + (t.timedOut ? " (timed out)" : ""));
    EXPECT_EQ(used, t.used);
    if (used == 0) continue;
    EXPECT_EQ(k.kind, t.kind);
    EXPECT_EQ(k.key.code, t.key.code);
    EXPECT_EQ(k.key.extended, t.key.extended);
    if (t.kind == TerminalKey::kKey || t.kind == TerminalKey::kInterrupt) {
      EXPECT_EQ(k.modifiers, t.modifiers);
    }
  }
}

// A sequence that fills the whole buffer never completes: it is dropped
// rather than waited for for ever.
TEST(TerminalKeys, ASequenceAsLongAsTheBufferIsDropped) {
  std::string bytes = "\x1B[" + std::string(kCapacity - 2, '1');
  TerminalKey k;
  EXPECT_EQ(ParseTerminalKey(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false,
                             kCapacity, k),
            kCapacity);
  EXPECT_EQ(k.kind, TerminalKey::kNothing);
  EXPECT_EQ(ParseTerminalKey(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 1,
                             false, kCapacity, k),
            0u);
}

}  // namespace
}  // namespace host
