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

}  // namespace
}  // namespace host
