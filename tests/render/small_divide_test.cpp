// The rasteriser's division by a small divisor: the quotient of the
// division itself, truncated toward zero, for every divisor it tables and
// beyond, at the extremes of the dividend and in between.
#include "render/small_divide.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace {

TEST(SmallDivide, IsTheTruncatingDivision) {
  std::mt19937 random(1);
  const int32_t extremes[] = {0,
                              1,
                              -1,
                              255,
                              -256,
                              32767,
                              -32768,
                              32767 * 65536,
                              -32768 * 65536,
                              std::numeric_limits<int32_t>::max(),
                              std::numeric_limits<int32_t>::min()};
  for (int32_t divisor = 1; divisor <= 400; ++divisor) {
    for (int32_t dividend : extremes) {
      ASSERT_EQ(DivideTowardZero(dividend, divisor), dividend / divisor)
          << dividend << " / " << divisor;
    }
    // Multiples of the divisor and their neighbours, where rounding shows.
    for (int k = 0; k < 2000; ++k) {
      const int32_t dividend = static_cast<int32_t>(random());
      const int32_t multiple = static_cast<int32_t>(static_cast<int16_t>(random())) * divisor;
      for (int32_t x : {dividend, multiple, multiple - 1, multiple + 1}) {
        ASSERT_EQ(DivideTowardZero(x, divisor), x / divisor) << x << " / " << divisor;
      }
    }
  }
}

}  // namespace
