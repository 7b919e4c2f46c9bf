// Where two rows of 320 palette indices differ: the front ends redo only
// the part of the picture over changed source pixels.
#pragma once

#include <cstdint>
#include <cstring>

namespace host {

// The first and one past the last column where two source rows differ,
// found 8 bytes at a time; first == end when they are the same.
inline void ChangedColumns(const uint8_t* a, const uint8_t* b, int& first, int& end) {
  constexpr int kRowBytes = 320;
  constexpr int kWords = kRowBytes / 8;
  first = end = 0;
  if (std::memcmp(a, b, kRowBytes) == 0) return;
  auto word = [](const uint8_t* row, int i) {
    uint64_t v;
    std::memcpy(&v, row + 8 * i, 8);
    return v;
  };
  int lo = 0;
  while (lo < kWords && word(a, lo) == word(b, lo)) ++lo;
  if (lo == kWords) return;
  int hi = kWords - 1;
  while (word(a, hi) == word(b, hi)) --hi;
  first = 8 * lo;
  end = 8 * hi + 8;
}

}  // namespace host
