// Truncating division by a small positive divisor, as one multiplication.
// The rasteriser divides by a span's width or height for every edge and
// every column: a few thousand divisions a frame, each far slower than a
// multiplication. For divisors 2..320 the quotient of a 32-bit magnitude is
// the high half of its 96-bit product with ceil(2^64 / d), exactly, for
// every magnitude below 2^32 (Lemire, Kaser and Kurz, "Faster remainder by
// direct computation", 2019); other divisors take the division itself.
#pragma once

#include <array>
#include <cstdint>

namespace small_divide_detail {

constexpr uint32_t kLargestTabled = 320;

constexpr std::array<uint64_t, kLargestTabled + 1> kReciprocals = [] {
  std::array<uint64_t, kLargestTabled + 1> r{};
  for (uint32_t d = 2; d <= kLargestTabled; ++d) r[d] = UINT64_MAX / d + 1;
  return r;
}();

}  // namespace small_divide_detail

// dividend / divisor, truncated toward zero, for a divisor of 1 or more;
// the dividend's magnitude must fit 32 bits (any int32_t does). Signs and
// the divisor 1 are taken by selection, not by branches: a span's shade
// difference goes either way, and one column in four is one pixel high.
inline int32_t DivideTowardZero(int32_t dividend, int32_t divisor) {
  using namespace small_divide_detail;
  if (divisor < 1 || static_cast<uint32_t>(divisor) > kLargestTabled) return dividend / divisor;
  const uint32_t sign = static_cast<uint32_t>(dividend >> 31);  // all ones when negative
  const uint32_t magnitude = (static_cast<uint32_t>(dividend) ^ sign) - sign;
  // The table holds 0 for the divisor 1, whose quotient is added instead.
  const uint32_t product = static_cast<uint32_t>(
      (static_cast<unsigned __int128>(kReciprocals[static_cast<uint32_t>(divisor)]) * magnitude) >>
      64);
  const uint32_t quotient = product + (magnitude & (0u - static_cast<uint32_t>(divisor == 1)));
  return static_cast<int32_t>((quotient ^ sign) - sign);
}
