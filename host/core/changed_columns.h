// Where two rows differ: the window and the page redo only the part of the
// picture over changed source pixels, the recorder writes only the
// rectangle of a GIF frame that changed.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Rows [top, bottom) and columns [left, right) of a picture.
struct Band {
  int top, bottom, left, right;
};

// Rows [0, n), row r changed over columns [lo[r], hi[r]) (not at all when
// lo[r] >= hi[r]), covered by rectangles top to bottom, so that what is
// sent and copied is near the changed pixels alone and not their bounding
// box: a rotating shape's rows change over spans half the box. A row joins
// the rectangle above it (across unchanged rows) while the rectangle takes
// in fewer than joinPixels pixels that did not change; one rectangle more
// costs about that much to send, so the unchanged pixels sent stay near the
// cost of the rectangles.
inline void CoverChangedRows(const int* lo, const int* hi, int n, int64_t joinPixels,
                             std::vector<Band>& bands) {
  bands.clear();
  int64_t changed = 0;  // in the last rectangle
  for (int r = 0; r < n; ++r) {
    if (lo[r] >= hi[r]) continue;
    if (!bands.empty()) {
      Band& b = bands.back();
      const int left = std::min(b.left, lo[r]), right = std::max(b.right, hi[r]);
      const int64_t joined = static_cast<int64_t>(r + 1 - b.top) * (right - left);
      if (joined - changed - (hi[r] - lo[r]) < joinPixels) {
        b.bottom = r + 1;
        b.left = left;
        b.right = right;
        changed += hi[r] - lo[r];
        continue;
      }
    }
    bands.push_back(Band{r, r + 1, lo[r], hi[r]});
    changed = hi[r] - lo[r];
  }
}

}  // namespace host
