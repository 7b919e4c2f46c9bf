// Area averaging (see area_scale.h).
#include "host/core/area_scale.h"

#include <algorithm>

#include "host/core/pictures.h"

namespace host {

namespace {

constexpr int kReciprocalBits = 40;
// Three fields take 63 of the 64 bits. A full row sums to at most 320 * 255 = 81,600, well below
// 2^21.
constexpr int kFieldBits = 21;
constexpr uint64_t kFieldMask = (uint64_t{1} << kFieldBits) - 1;

// Each span ends where the next begins when shrinking: 320 to 3 gives [0,106), [106,213),
// [213,320). When target exceeds source some spans come out empty and are widened to one pixel, so
// the pixel count is never 0.
void Spans(std::vector<AreaSpan>& out, int source, int target) {
  out.resize(static_cast<size_t>(target));
  for (int t = 0; t < target; ++t) {
    int first = t * source / target, end = (t + 1) * source / target;
    if (end <= first) end = first + 1;
    out[static_cast<size_t>(t)] = {static_cast<uint16_t>(first), static_cast<uint16_t>(end)};
  }
}

}  // namespace

void AreaScaler::Build(int width, int height) {
  Spans(columns, pc::kPictureWidth, width);
  Spans(rows, pc::kPictureHeight, height);
  uint32_t widest = 0, tallest = 0;
  for (const AreaSpan& x : columns) widest = std::max<uint32_t>(widest, x.end - x.first);
  for (const AreaSpan& y : rows) tallest = std::max<uint32_t>(tallest, y.end - y.first);
  // Indexed directly by pixel count, hence the extra entry; entry 0 stays 0 and is not used.
  reciprocal.assign(static_cast<size_t>(widest) * tallest + 1, 0);
  for (uint64_t n = 1; n < reciprocal.size(); ++n) {
    // Rounded up, because a truncated reciprocal falls just short on exact multiples: for n = 3, 3
    // * floor(2^40 / 3) is 2^40 - 1, which shifts down to 0 instead of 1.
    reciprocal[n] = ((uint64_t{1} << kReciprocalBits) + n - 1) / n;
  }
}

void AreaScaler::TakeColours(const uint8_t (&dac)[256][3]) {
  uint8_t rgb[256][3];
  Colours8(dac, rgb);
  for (int i = 0; i < 256; ++i) {
    packed[i] = uint64_t{rgb[i][0]} | uint64_t{rgb[i][1]} << kFieldBits |
                uint64_t{rgb[i][2]} << (2 * kFieldBits);
  }
}

// Needs Build and TakeColours first. Entries of out are addressed by absolute column, so those
// outside the range keep their contents.
void AreaScaler::ScaleRow(const uint8_t (&index)[pc::kPictureHeight][pc::kPictureWidth], int ty,
                          int txFirst, int txEnd, Rgb* out) const {
  const AreaSpan ys = rows[static_cast<size_t>(ty)];
  for (int tx = txFirst; tx < txEnd; ++tx) {
    const AreaSpan xs = columns[static_cast<size_t>(tx)];
    uint32_t r = 0, g = 0, b = 0;
    for (int y = ys.first; y < ys.end; ++y) {
      // At most 320 pixels of 255: no field overflows into the next.
      uint64_t sum = 0;
      for (int x = xs.first; x < xs.end; ++x) sum += packed[index[y][x]];
      // Unpacked after every source row, since a field could not hold a large span: 320 x 200
      // pixels of 255 sum to 16,320,000, which 32 bits hold easily.
      r += static_cast<uint32_t>(sum & kFieldMask);
      g += static_cast<uint32_t>(sum >> kFieldBits & kFieldMask);
      b += static_cast<uint32_t>(sum >> (2 * kFieldBits));
    }
    uint32_t n =
        static_cast<uint32_t>(xs.end - xs.first) * static_cast<uint32_t>(ys.end - ys.first);
    // Rounded to nearest: (sum + n / 2) / n.
    const uint64_t m = reciprocal[n];
    auto average = [&](uint32_t sum) {
      return static_cast<uint8_t>((uint64_t{sum + n / 2} * m) >> kReciprocalBits);
    };
    out[tx] = Rgb{average(r), average(g), average(b)};
  }
}

}  // namespace host
