// The sharp-scaling tables: where the 4:3 picture goes, the whole-number
// upscale, which source pixels each output pixel mixes, and which output
// columns a change of source columns reaches.
#include "host/core/sharp_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "host/core/changed_columns.h"

namespace host {
namespace {

TEST(SharpScale, ThePictureIsCentredAt4To3AndUpscaledAtLeastToItsSize) {
  struct Case {
    int w, h;
    Rect rect;
    int k;
  };
  const Case cases[] = {
      {320, 240, {0, 0, 320, 240}, 2},  // 240 rows of 200: the upscale must reach 2
      {640, 480, {0, 0, 640, 480}, 3},
      {1920, 1080, {240, 0, 1440, 1080}, 6},  // wide: bars left and right
      {800, 1000, {0, 200, 800, 600}, 3},     // tall: bars above and below
      {1066, 800, {0, 0, 1066, 799}, 4},
      {8000, 6000, {0, 0, 8000, 6000}, kMaxSharpScale},
      {1, 1, {0, 0, 1, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Rect r = PictureRect(c.w, c.h);
    EXPECT_EQ(r.x, c.rect.x);
    EXPECT_EQ(r.y, c.rect.y);
    EXPECT_EQ(r.w, c.rect.w);
    EXPECT_EQ(r.h, c.rect.h);
    EXPECT_EQ(SharpScale(r), c.k);
  }
}

TEST(SharpScale, AnOutputPixelMixesTwoNeighboursOnlyAtTheirBorder) {
  struct Case {
    int source, output, k;
  };
  for (const Case& c : {Case{320, 1280, 4}, Case{320, 1066, 4}, Case{200, 800, 4},
                        Case{200, 1080, 6}, Case{320, 333, 2}, Case{200, 1199, 6}}) {
    SCOPED_TRACE(testing::Message() << c.source << " to " << c.output << " by " << c.k);
    std::vector<AxisStep> steps;
    BuildAxis(steps, c.source, c.output, c.k);
    ASSERT_EQ(steps.size(), static_cast<size_t>(c.output));
    int mixed = 0;
    for (int i = 0; i < c.output; ++i) {
      const AxisStep& s = steps[static_cast<size_t>(i)];
      ASSERT_LT(s.b, c.source);
      ASSERT_TRUE(s.b == s.a || s.b == s.a + 1) << i;
      if (s.a == s.b) {
        ASSERT_EQ(s.weight, 0) << i;
      }
      if (s.weight != 0) ++mixed;
      if (i > 0) {
        ASSERT_GE(s.a, steps[static_cast<size_t>(i - 1)].a) << i;
      }
    }
    // An exact whole-number scale mixes nothing; otherwise at most one output
    // pixel mixes at each border of two source pixels.
    if (c.output == c.source * c.k) {
      EXPECT_EQ(mixed, 0);
    } else {
      EXPECT_GT(mixed, 0);
      EXPECT_LE(mixed, c.source - 1);
    }
    EXPECT_EQ(steps.front().a, 0);
    EXPECT_EQ(steps.back().b, c.source - 1);
  }
}

// Output columns [firstReaching[first], firstPast[end]) are exactly those
// whose two sources include a column in [first, end): a change there is
// redrawn in full, and nothing else is.
TEST(SharpScale, ChangedColumnsReachExactlyTheOutputColumnsThatSampleThem) {
  for (int output : {320, 333, 1066, 1280, 1440, 2560}) {
    SCOPED_TRACE(output);
    int k = SharpScale(Rect{0, 0, output, output * 3 / 4});
    std::vector<AxisStep> steps;
    BuildAxis(steps, kPictureWidth, output, k);
    std::vector<int> firstReaching, firstPast;
    BuildReach(steps, kPictureWidth, firstReaching, firstPast);
    ASSERT_EQ(firstReaching.size(), static_cast<size_t>(kPictureWidth + 1));
    for (int first = 0; first < kPictureWidth; first += 7) {
      for (int end = first + 1; end <= kPictureWidth; end += 13) {
        int lo = firstReaching[static_cast<size_t>(first)],
            hi = firstPast[static_cast<size_t>(end)];
        for (int i = 0; i < output; ++i) {
          const AxisStep& s = steps[static_cast<size_t>(i)];
          bool samples = (s.a >= first && s.a < end) || (s.b >= first && s.b < end);
          ASSERT_EQ(samples, i >= lo && i < hi)
              << "columns " << first << ".." << end << ", output " << i;
        }
      }
    }
    std::vector<uint16_t> source, mixedColumns;
    BuildColumnTables(steps, source, mixedColumns);
    ASSERT_EQ(source.size(), steps.size());
    for (uint16_t m : mixedColumns) EXPECT_NE(steps[m].weight, 0);
  }
}

// A row drawn before and then redone over only the columns that changed,
// as the window and the page redo it, is the row drawn whole: at widths
// that mix source pixels and at whole multiples, for changes of any length
// and place.
TEST(SharpScale, RedoingTheChangedColumnsGivesTheRowDrawnWhole) {
  std::mt19937 random(11);
  uint32_t argb[256];
  for (uint32_t& c : argb) c = 0xFF000000u | (random() & 0xFFFFFFu);
  for (int output : {320, 333, 960, 1066, 1280, 1440}) {
    SCOPED_TRACE(output);
    RowScaler scaler;
    scaler.Build(kPictureWidth, output, SharpScale(Rect{0, 0, output, output * 3 / 4}));
    for (int trial = 0; trial < 200; ++trial) {
      uint8_t before[kPictureWidth], after[kPictureWidth];
      for (uint8_t& v : before) v = static_cast<uint8_t>(random());
      std::copy(std::begin(before), std::end(before), after);
      const int at = static_cast<int>(random() % kPictureWidth);
      const int length = 1 + static_cast<int>(random() % static_cast<unsigned>(kPictureWidth - at));
      for (int x = at; x < at + length; x += 1 + static_cast<int>(random() % 5)) after[x] ^= 0x5A;
      int first = 0, end = 0;
      ChangedColumns(before, after, kPictureWidth, first, end);
      std::vector<uint32_t> redone(static_cast<size_t>(output)), whole(static_cast<size_t>(output));
      scaler.ScaleRow(argb, before, 0, kPictureWidth, redone.data());
      if (first != end) scaler.ScaleRow(argb, after, first, end, redone.data());
      scaler.ScaleRow(argb, after, 0, kPictureWidth, whole.data());
      ASSERT_EQ(redone, whole) << "changed " << first << ".." << end;
    }
  }
}

TEST(SharpScale, MixingKeepsEqualColoursAndWeighsTheSecond) {
  const uint32_t colours[] = {0xFF000000u, 0xFFFFFFFFu, 0xFF123456u, 0xFFFF00FFu};
  for (uint32_t c : colours) {
    for (uint32_t w : {0u, 1u, 128u, 255u, 256u})
      EXPECT_EQ(Mix(c, c, w), c) << std::hex << c << " " << w;
  }
  EXPECT_EQ(Mix(0xFF000000u, 0xFFFFFFFFu, 0), 0xFF000000u);
  EXPECT_EQ(Mix(0xFF000000u, 0xFFFFFFFFu, 256), 0xFFFFFFFFu);
  EXPECT_EQ(Mix(0xFF000000u, 0xFFFFFFFFu, 128), 0xFF7F7F7Fu);
  EXPECT_EQ(Mix(0xFF0000FFu, 0xFFFF0000u, 64), 0xFF3F00BFu);
}

// A row mixed several pixels at a time must give Mix's bits for every
// weight, every channel's extremes, any length (the tail after the last
// whole group) and any start (unaligned rows), also written over its input.
TEST(SharpScale, AMixedRowIsMixPixelByPixel) {
  std::vector<uint32_t> p, q;
  uint32_t seed = 12345;
  for (int i = 0; i < 67; ++i) {
    seed = seed * 1103515245u + 12345u;
    p.push_back(0xFF000000u | (seed >> 8));
    seed = seed * 1103515245u + 12345u;
    q.push_back(0xFF000000u | (seed >> 8));
  }
  for (uint32_t c : {0xFF000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}) {
    p.push_back(c);
    q.push_back(0xFFFFFFFFu ^ (c & 0x00FFFFFFu));
  }
  for (uint32_t w = 0; w <= 256; ++w) {
    for (size_t start : {size_t{0}, size_t{1}, size_t{3}}) {
      for (size_t n : {size_t{0}, size_t{3}, size_t{4}, size_t{5}, p.size() - start}) {
        std::vector<uint32_t> out(n, 0u), over(p.begin(), p.end());
        MixRow(p.data() + start, q.data() + start, w, out.data(), n);
        MixRow(over.data() + start, q.data() + start, w, over.data() + start, n);
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(out[i], Mix(p[start + i], q[start + i], w))
              << "w " << w << " pixel " << start + i;
          ASSERT_EQ(over[start + i], out[i]) << "w " << w << " pixel " << start + i;
        }
      }
    }
  }
}

// A changed stretch of a source row rewrites exactly the output columns it
// reaches, each the mix of its two sources, on the whole-multiple path and
// on the table path alike.
TEST(SharpScale, AScaledRowStretchIsItsOutputColumnsAndNothingElse) {
  struct Case {
    int output, run;
  };
  std::mt19937 random(11);
  uint32_t argb[256];
  for (uint32_t& c : argb) c = 0xFF000000u | (static_cast<uint32_t>(random()) & 0xFFFFFFu);
  uint8_t index[kPictureWidth];
  for (uint8_t& v : index) v = static_cast<uint8_t>(random());
  for (const Case& c :
       {Case{320, 1}, Case{640, 2}, Case{960, 3}, Case{1280, 4}, Case{1920, 6}, Case{2240, 0},
        Case{1003, 0}, Case{1440, 0}, Case{333, 0}, Case{200, 0}, Case{2880, 0}}) {
    SCOPED_TRACE(c.output);
    RowScaler scaler;
    scaler.Build(kPictureWidth, c.output, SharpScale(Rect{0, 0, c.output, c.output * 3 / 4}));
    EXPECT_EQ(scaler.run, c.run);
    for (int first = 0; first < kPictureWidth; first += 9) {
      for (int end = first + 1; end <= kPictureWidth; end += 17) {
        constexpr uint32_t kUntouched = 0x00BADBADu;  // no opaque colour is this
        std::vector<uint32_t> row(static_cast<size_t>(c.output), kUntouched);
        scaler.ScaleRow(argb, index, first, end, row.data());
        const int lo = scaler.firstReaching[static_cast<size_t>(first)];
        const int hi = scaler.firstPast[static_cast<size_t>(end)];
        for (int i = 0; i < c.output; ++i) {
          const AxisStep& s = scaler.steps[static_cast<size_t>(i)];
          const uint32_t want =
              i >= lo && i < hi ? Mix(argb[index[s.a]], argb[index[s.b]], s.weight) : kUntouched;
          ASSERT_EQ(row[static_cast<size_t>(i)], want)
              << "source " << first << ".." << end << ", output " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace host
