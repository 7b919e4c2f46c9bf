// The screenshot pictures: 6-bit DAC colours in 8 bits, the black palette
// of a screen that shows nothing, and the 4:3 picture in whole pixels.
#include "host/pictures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace host {
namespace {

// Checks the picture conversions on small known inputs: colour widening against fixed pairs, the
// palette by whole-array compares, and the enlarged picture pixel by pixel.
TEST(Pictures, DacComponentsSpreadOverEightBits) {
  struct Case {
    uint8_t dac, eight;
  };
  // The last two inputs have bits above the sixth: FFh must count as 63 and 40h as 0. 32 must give
  // 130, where a plain shift by two would give 128.
  for (const Case& c : {Case{0, 0}, Case{1, 4}, Case{31, 125}, Case{32, 130}, Case{62, 251}, Case{63, 255},
                        Case{0xFF, 255}, Case{0x40, 0}}) {
    EXPECT_EQ(Dac6To8(c.dac), c.eight) << int{c.dac};
  }
}

TEST(Pictures, AScreenThatShowsNothingHasABlackPalette) {
  uint8_t dac[256][3];
  for (int i = 0; i < 256; ++i) dac[i][0] = dac[i][1] = dac[i][2] = static_cast<uint8_t>(i & 63);
  uint8_t shown[256][3];
  ShownPalette(dac, false, shown);
  EXPECT_EQ(std::memcmp(shown, dac, sizeof shown), 0);
  // The buffer still holds the ramp from the first call, so entries left unwritten would fail the
  // compare.
  ShownPalette(dac, true, shown);
  uint8_t black[256][3] = {};
  EXPECT_EQ(std::memcmp(shown, black, sizeof shown), 0);
}

TEST(Pictures, TheFourByThreePictureMakesEachPixelFiveWideAndSixTall) {
  auto index = std::make_unique<uint8_t[][320]>(200);
  for (int y = 0; y < 200; ++y) {
    // Neighbours differ by 7 across and 13 down, modulo 256, so a source position off by one
    // shows.
    for (int x = 0; x < 320; ++x) index[y][x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
  auto out = std::make_unique<uint8_t[][kAspectWidth]>(kAspectHeight);
  AspectPicture(*reinterpret_cast<const uint8_t(*)[200][320]>(index.get()),
                *reinterpret_cast<uint8_t(*)[kAspectHeight][kAspectWidth]>(out.get()));
  ASSERT_EQ(kAspectWidth * 3, kAspectHeight * 4);
  for (int y = 0; y < kAspectHeight; ++y) {
    for (int x = 0; x < kAspectWidth; ++x) {
      // For example, out[13][9] must equal index[2][1], which is 7 + 26 = 33.
      ASSERT_EQ(out[y][x], index[y / 6][x / 5]) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace host
