// Sharp scaling of the 320x200 picture to any size at 4:3: a whole-number
// nearest-neighbour upscale, then a smooth (linear) step to fit, so edges
// stay sharp and only the pixels on a border of two source pixels mix.
// Shared by the window (its own CPU path and its textures) and the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/host.h"

namespace host {

using pc::kPictureHeight;
using pc::kPictureWidth;
// The 4:3 picture in square pixels is 320x240: each row shows 1.2 times as
// tall as a pixel is wide.
constexpr int kShownHeight = 240;
constexpr int kMaxSharpScale = 8;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The 4:3 picture centred in a drawable area of w x h pixels.
Rect PictureRect(int w, int h);

// The smallest whole upscale that is at least the picture's scale in dest,
// so the last, linear step only shrinks a little and keeps the edges sharp.
int SharpScale(const Rect& dest);

// One output pixel along an axis: it samples the k-times upscaled picture
// linearly, mixing source pixels a and b with weight (0..256) of b; the
// weight is 0 where both are the same source pixel.
struct AxisStep {
  uint16_t a, b;
  uint16_t weight;
};
void BuildAxis(std::vector<AxisStep>& steps, int sourceSize, int outputSize, int k);

// Along a row most output pixels show one source pixel; the few that mix
// two are listed apart, so a row is one table lookup a pixel and a short
// pass over the mixed ones. columnSource: by output column, its first
// source column; mixedColumns: the output columns that mix two, in order.
void BuildColumnTables(const std::vector<AxisStep>& columnSteps,
                       std::vector<uint16_t>& columnSource, std::vector<uint16_t>& mixedColumns);

// By source column x (0..sourceWidth): the first output column that samples
// x or a column right of it, and the first one that samples only columns
// right of x (index sourceWidth: past every source column). Source columns
// [first, end) that changed reach output columns
// [firstReaching[first], firstPast[end]).
void BuildReach(const std::vector<AxisStep>& columnSteps, int sourceWidth,
                std::vector<int>& firstReaching, std::vector<int>& firstPast);

// Every colour here is opaque (alpha FFh), and a weighted sum of two equal
// components gives that component back, so the mix needs no branch for
// equal colours or a zero weight: a row of them vectorises.
inline uint32_t Mix(uint32_t p, uint32_t q, uint32_t w) {
  uint32_t rb = ((p & 0xFF00FFu) * (256 - w) + (q & 0xFF00FFu) * w) >> 8 & 0xFF00FFu;
  uint32_t g = ((p & 0x00FF00u) * (256 - w) + (q & 0x00FF00u) * w) >> 8 & 0x00FF00u;
  return 0xFF000000u | rb | g;
}

// out[i] = Mix(p[i], q[i], w) for i < n, the same bits, several pixels at a
// time where the machine has vectors (the output rows that mix two source
// rows are a quarter or more of a window's rows). out may be p or q.
void MixRow(const uint32_t* p, const uint32_t* q, uint32_t w, uint32_t* out, size_t n);

// What scales one source row of palette indices to an output row of
// colours, built once per output width.
struct RowScaler {
  std::vector<AxisStep> steps;
  std::vector<uint16_t> mixed;                // as BuildColumnTables makes it
  std::vector<int> firstReaching, firstPast;  // as BuildReach makes them
  // Where the output is a whole multiple m (1..6) of the source wide and
  // output column i shows source column i / m alone: m, and a row is each
  // colour written m times. 0 otherwise.
  int run = 0;
  // Otherwise, the most output columns that take one source column as their
  // first (firstPast[x + 1] - firstPast[x]): a row is each colour written
  // over that many columns, and the mixed ones written again.
  int widest = 0;

  void Build(int sourceWidth, int outputWidth, int k);
  // Source columns [first, end) of a row into its output row: the output
  // columns [firstReaching[first], firstPast[end]), each the Mix of its
  // two sources' colours argb[index[...]], and nothing else.
  void ScaleRow(const uint32_t* argb, const uint8_t* index, int first, int end,
                uint32_t* row) const;
};

}  // namespace host
