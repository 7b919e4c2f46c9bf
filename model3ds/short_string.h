// Length-prefixed strings: one length byte and up to 255 character bytes, the
// form of file names, object names, selection slots and the key map.
#pragma once

#include <cstdint>
#include <cstring>

struct ShortString {
  uint8_t length = 0;
  char text[255] = {};
};

// Built from a C string, cut to 255 characters.
inline ShortString MakeShortString(const char* s) {
  ShortString r;
  size_t n = std::strlen(s);
  if (n > 255) n = 255;
  r.length = static_cast<uint8_t>(n);
  std::memcpy(r.text, s, n);
  return r;
}

inline bool ShortStringEquals(const ShortString& a, const ShortString& b) {
  return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
}
