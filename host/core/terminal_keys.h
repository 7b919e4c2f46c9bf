// What a terminal in raw mode sends for a key, as the PC keyboard's keys:
// a byte alone (a character, a control character, DEL), ESC and a character
// (Alt held with it), or an escape sequence (CSI or SS3) for the cursor,
// editing and function keys with xterm's modifier parameter. Portable, so
// that it is tested without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/core/set1_keys.h"

namespace host {

// Modifier bits of xterm's CSI parameters (1 + the sum).
constexpr int kModShift = 1, kModAlt = 2, kModCtrl = 4;

struct TerminalKey {
  enum Kind {
    kNothing,    // bytes with no key on the PC keyboard, or a broken sequence
    kKey,        // key with modifiers held
    kInterrupt,  // Ctrl-C: key is Ctrl + C, for a program that lets the BIOS have the keyboard
    kSuspend,    // Ctrl-Z
  };
  Kind kind = kNothing;
  Set1Key key;
  int modifiers = 0;
};

// The key of one byte typed alone, with modifiers held.
TerminalKey KeyOfByte(uint8_t b, int modifiers);

// The key of a sequence's final byte and first number ("CSI 3 ~": Delete).
Set1Key KeyOfFinal(char final, int number);

// Parses one key from the front of the n bytes at b (n > 0) into key.
// Returns the bytes used, or 0 when they may still grow into a sequence:
// until timedOut (a lone ESC waited long enough) or the n bytes fill all of
// capacity, the buffer they are read into.
size_t ParseTerminalKey(const uint8_t* b, size_t n, bool timedOut, size_t capacity,
                        TerminalKey& key);

}  // namespace host
