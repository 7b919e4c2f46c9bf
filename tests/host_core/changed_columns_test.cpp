// Where two rows differ, exactly: the columns the window and the page redo
// and a GIF frame's rectangle is cut from, at every width a recording can
// have, whole words or not.
#include "host/core/changed_columns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace host {
namespace {

// Every pair of first and last differing bytes, with or without further
// differences between them, at widths around and between whole words; and
// rows the same throughout.
TEST(ChangedColumns, TheyRunFromTheFirstToTheLastByteThatDiffers) {
  std::mt19937 random(7);
  for (int n : {1, 2, 7, 8, 9, 15, 16, 17, 80, 107, 320}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> a(static_cast<size_t>(n));
    for (uint8_t& v : a) v = static_cast<uint8_t>(random());
    int sameFirst = -1, sameEnd = -1;
    ChangedColumns(a.data(), a.data(), n, sameFirst, sameEnd);
    ASSERT_EQ(sameFirst, sameEnd);
    for (int first = 0; first < n; ++first) {
      for (int last = first; last < n; ++last) {
        std::vector<uint8_t> b = a;
        b[static_cast<size_t>(first)] ^= 0x01;
        b[static_cast<size_t>(last)] ^= 0x80;
        if (last - first > 1 && (random() & 1) != 0) b[static_cast<size_t>(first + 1)] ^= 0xFF;
        int gotFirst = -1, gotEnd = -1;
        ChangedColumns(a.data(), b.data(), n, gotFirst, gotEnd);
        ASSERT_EQ(gotFirst, first) << "last " << last;
        ASSERT_EQ(gotEnd, last + 1) << "first " << first;
      }
    }
  }
}

// The rectangles sent for a picture cover every changed pixel, each row in
// one of them, top to bottom; a row joins the one above while that takes in
// few unchanged pixels, so a shape that narrows and widens goes out in
// bands near its own area, not its bounding box, and shapes apart go
// apart.
TEST(CoverChangedRows, TheyCoverTheChangedSpansAndLittleElse) {
  constexpr int kJoin = 4096;
  struct Case {
    const char* name;
    int rows;
    int (*lo)(int), (*hi)(int);
    int64_t maxArea;  // at most this many pixels sent
    size_t bands;     // 0: any number
  };
  const Case cases[] = {
      // A diamond 800 wide at its middle: its spans are half its box.
      {"diamond", 800, [](int r) { return 400 - (r < 400 ? r : 799 - r); },
       [](int r) { return 400 + (r < 400 ? r : 799 - r) + 1; }, 800 * 800 * 6 / 10, 0},
      // Spans that stay put: one rectangle.
      {"block", 100, [](int) { return 10; }, [](int) { return 900; }, 100 * 890, 1},
      // Two shapes with 300 unchanged rows between them: two rectangles.
      {"apart", 500, [](int r) { return r < 100 || r >= 400 ? 50 : 0; },
       [](int r) { return r < 100 || r >= 400 ? 250 : 0; }, 200 * 200, 2},
      // One unchanged row inside a shape does not split it.
      {"gap", 21, [](int) { return 0; }, [](int r) { return r == 10 ? 0 : 100; }, 21 * 100, 1},
      {"nothing", 50, [](int) { return 0; }, [](int) { return 0; }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> lo, hi;
    for (int r = 0; r < c.rows; ++r) {
      lo.push_back(c.lo(r));
      hi.push_back(c.hi(r));
    }
    std::vector<Band> bands;
    CoverChangedRows(lo.data(), hi.data(), c.rows, kJoin, bands);
    int64_t area = 0;
    int below = 0;
    for (const Band& b : bands) {
      ASSERT_GE(b.top, below);
      ASSERT_LT(b.top, b.bottom);
      ASSERT_LT(b.left, b.right);
      below = b.bottom;
      area += static_cast<int64_t>(b.bottom - b.top) * (b.right - b.left);
    }
    for (int r = 0; r < c.rows; ++r) {
      if (lo[r] >= hi[r]) continue;
      bool covered = false;
      for (const Band& b : bands)
        covered = covered || (b.top <= r && r < b.bottom && b.left <= lo[r] && hi[r] <= b.right);
      ASSERT_TRUE(covered) << "row " << r;
    }
    EXPECT_LE(area, c.maxArea);
    if (c.bands != 0) {
      EXPECT_EQ(bands.size(), c.bands);
    }
    if (c.maxArea == 0) {
      EXPECT_TRUE(bands.empty());
    }
  }
}

}  // namespace
}  // namespace host
