// Area averaging of the 320x200 picture down to a smaller one by any
// factor, whole or not: each target pixel is the rounded mean colour of the
// source pixels it covers, which keeps thin edges that sampling would drop.
// The terminal view's half-block pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/host.h"

namespace host {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The source pixels [first, end) along one axis that a target pixel covers.
struct AreaSpan {
  uint16_t first, end;
};

struct AreaScaler {
  std::vector<AreaSpan> columns, rows;
  // By pixel count n of a span pair: ceil(2^40 / n), so that an average is
  // a multiplication and a shift (exact for sums up to 256 n, n < 65536).
  std::vector<uint64_t> reciprocal;
  // The colours averaged: 8-bit red, green and blue in fields of 21 bits,
  // so a row of a span sums in one addition a pixel.
  uint64_t packed[256]{};

  // The spans for a target of width x height pixels (each 1 to 320 and 1
  // to 200 or more: a target row or column may repeat a source one).
  void Build(int width, int height);
  // The DAC's colours, from now on.
  void TakeColours(const uint8_t (&dac)[256][3]);
  // Target pixels [txFirst, txEnd) of target row ty into out[txFirst, txEnd).
  void ScaleRow(const uint8_t (&index)[pc::kPictureHeight][pc::kPictureWidth], int ty, int txFirst,
                int txEnd, Rgb* out) const;
};

}  // namespace host
