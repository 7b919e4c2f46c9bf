// Where two rows differ: the window and the page redo only the part of the
// picture over changed source pixels, the recorder writes only the
// rectangle of a GIF frame that changed.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace host {

// The columns [first, end) outside which two rows of n bytes are the same,
// exactly; first == end when they are the same throughout. Found 8 bytes at
// a time: in a little-endian word the first byte in memory is the lowest,
// so the first difference is the lowest set bit of the words' XOR, the last
// its highest.
inline void ChangedColumns(const uint8_t* a, const uint8_t* b, int n, int& first, int& end) {
  static_assert(std::endian::native == std::endian::little);
  first = end = 0;
  if (std::memcmp(a, b, static_cast<size_t>(n)) == 0) return;
  auto word = [](const uint8_t* row, int at) {
    uint64_t v;
    std::memcpy(&v, row + at, 8);
    return v;
  };
  int x = 0;
  for (;; x += 8) {
    if (x + 8 > n) {
      while (a[x] == b[x]) ++x;
      first = x;
      break;
    }
    if (const uint64_t d = word(a, x) ^ word(b, x); d != 0) {
      first = x + std::countr_zero(d) / 8;
      break;
    }
  }
  for (x = n;; x -= 8) {
    if (x - 8 < first) {
      --x;
      while (a[x] == b[x]) --x;
      end = x + 1;
      return;
    }
    if (const uint64_t d = word(a, x - 8) ^ word(b, x - 8); d != 0) {
      end = x - std::countl_zero(d) / 8;
      return;
    }
  }
}

}  // namespace host
