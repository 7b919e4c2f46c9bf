// Area averaging: each target pixel is the rounded mean of the source
// pixels it covers, whatever the factor, with the packed sums and the
// reciprocals giving the same as a plain division.
#include "host/core/area_scale.h"

#include <gtest/gtest.h>

#include <memory>

#include "host/core/pictures.h"

namespace host {
namespace {

TEST(AreaScale, EachPixelIsTheRoundedMeanOfTheSourcePixelsItCovers) {
  auto picture = std::make_unique<pc::Picture>();
  for (int i = 0; i < 256; ++i) {
    picture->dac[i][0] = static_cast<uint8_t>(i & 63);
    picture->dac[i][1] = static_cast<uint8_t>((i * 7) & 63);
    picture->dac[i][2] = static_cast<uint8_t>(63 - (i >> 2));
  }
  for (int y = 0; y < pc::kPictureHeight; ++y) {
    for (int x = 0; x < pc::kPictureWidth; ++x)
      picture->index[y][x] = static_cast<uint8_t>(x * 31 + y * y * 3);
  }
  uint8_t rgb[256][3];
  Colours8(picture->dac, rgb);
  struct Size {
    int width, height;
  };
  // The terminal's largest (more rows than the source has), a common one,
  // factors that are not whole, and one pixel for all of it.
  for (const Size& size : {Size{320, 240}, Size{80, 46}, Size{123, 77}, Size{7, 3}, Size{1, 1}}) {
    AreaScaler scale;
    scale.Build(size.width, size.height);
    scale.TakeColours(picture->dac);
    std::vector<Rgb> row(static_cast<size_t>(size.width));
    for (int ty = 0; ty < size.height; ++ty) {
      scale.ScaleRow(picture->index, ty, 0, size.width, row.data());
      int y0 = ty * pc::kPictureHeight / size.height,
          y1 = (ty + 1) * pc::kPictureHeight / size.height;
      if (y1 <= y0) y1 = y0 + 1;
      for (int tx = 0; tx < size.width; ++tx) {
        int x0 = tx * pc::kPictureWidth / size.width,
            x1 = (tx + 1) * pc::kPictureWidth / size.width;
        if (x1 <= x0) x1 = x0 + 1;
        uint64_t sum[3] = {};
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) {
            for (int c = 0; c < 3; ++c) sum[c] += rgb[picture->index[y][x]][c];
          }
        }
        const uint64_t n = static_cast<uint64_t>((x1 - x0) * (y1 - y0));
        const Rgb mean{static_cast<uint8_t>((sum[0] + n / 2) / n),
                       static_cast<uint8_t>((sum[1] + n / 2) / n),
                       static_cast<uint8_t>((sum[2] + n / 2) / n)};
        ASSERT_EQ(row[static_cast<size_t>(tx)], mean)
            << size.width << "x" << size.height << " at " << tx << "," << ty;
      }
    }
  }
}

// A one-pixel line is kept in the mean, not sampled away; and only the
// pixels asked for are written.
TEST(AreaScale, AThinLineTintsThePixelOverItAndOnlyThePixelsAskedForAreWritten) {
  auto picture = std::make_unique<pc::Picture>();
  picture->dac[1][0] = 63;
  for (int y = 0; y < pc::kPictureHeight; ++y) picture->index[y][161] = 1;
  AreaScaler scale;
  scale.Build(80, 50);  // 4 x 4 source pixels a target pixel
  scale.TakeColours(picture->dac);
  std::vector<Rgb> row(80, Rgb{1, 2, 3});
  scale.ScaleRow(picture->index, 10, 39, 42, row.data());
  EXPECT_EQ(row[39], (Rgb{0, 0, 0}));
  EXPECT_EQ(row[40], (Rgb{64, 0, 0}));  // 255 over 4 of 16 pixels
  EXPECT_EQ(row[41], (Rgb{0, 0, 0}));
  EXPECT_EQ(row[38], (Rgb{1, 2, 3}));
  EXPECT_EQ(row[42], (Rgb{1, 2, 3}));
}

}  // namespace
}  // namespace host
