// Where two rows of 320 palette indices differ: the front ends redo only
// the part of the picture over changed source pixels.
#pragma once

#include <bit>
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

// The first and the last byte where two rows of n bytes differ, exactly,
// 8 bytes at a time; the rows must differ somewhere. In a little-endian
// word the first byte in memory is the lowest: the first difference is the
// lowest set bit of the words' XOR, the last its highest.
inline void DifferingBytes(const uint8_t* a, const uint8_t* b, int n, int& first, int& last) {
  static_assert(std::endian::native == std::endian::little);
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
      last = x;
      return;
    }
    if (const uint64_t d = word(a, x - 8) ^ word(b, x - 8); d != 0) {
      last = x - 1 - std::countl_zero(d) / 8;
      return;
    }
  }
}

}  // namespace host
