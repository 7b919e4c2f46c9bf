// The pictures: 6-bit DAC colours in 8 bits and in each front end's colour
// table, the black palette of a screen that shows nothing, which picture is
// a new one, and the 4:3 picture in whole pixels.
#include "host/core/pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace host {
namespace {

TEST(Pictures, DacComponentsSpreadOverEightBits) {
  struct Case {
    uint8_t dac, eight;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 4}, Case{31, 125}, Case{32, 130}, Case{62, 251},
                        Case{63, 255}, Case{0xFF, 255}, Case{0x40, 0}}) {
    EXPECT_EQ(Dac6To8(c.dac), c.eight) << int{c.dac};
  }
}

TEST(Pictures, AScreenThatShowsNothingHasABlackPalette) {
  uint8_t dac[256][3];
  for (int i = 0; i < 256; ++i) dac[i][0] = dac[i][1] = dac[i][2] = static_cast<uint8_t>(i & 63);
  uint8_t shown[256][3];
  ShownPalette(dac, false, shown);
  EXPECT_EQ(std::memcmp(shown, dac, sizeof shown), 0);
  ShownPalette(dac, true, shown);
  uint8_t black[256][3] = {};
  EXPECT_EQ(std::memcmp(shown, black, sizeof shown), 0);
}

// Each front end's colour table is the same 8-bit colours in its own
// order: the files' and the terminal's, the window's ARGB words and the
// canvas's bytes in memory.
TEST(Pictures, EveryColourTableHoldsTheSameEightBitColours) {
  uint8_t dac[256][3];
  for (int i = 0; i < 256; ++i) {
    dac[i][0] = static_cast<uint8_t>(i & 63);
    dac[i][1] = static_cast<uint8_t>((i * 5 + 1) & 63);
    dac[i][2] = static_cast<uint8_t>(63 - (i & 63));
  }
  uint8_t rgb[256][3];
  uint32_t argb[256], rgba[256];
  Colours8(dac, rgb);
  ColoursArgb(dac, false, argb);
  ColoursRgba(dac, false, rgba);
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb[i][c], Dac6To8(dac[i][c])) << i;
    EXPECT_EQ(argb[i],
              0xFF000000u | uint32_t{rgb[i][0]} << 16 | uint32_t{rgb[i][1]} << 8 | rgb[i][2])
        << i;
    uint8_t bytes[4];
    std::memcpy(bytes, &rgba[i], 4);
    EXPECT_EQ(bytes[0], rgb[i][0]) << i;
    EXPECT_EQ(bytes[1], rgb[i][1]) << i;
    EXPECT_EQ(bytes[2], rgb[i][2]) << i;
    EXPECT_EQ(bytes[3], 0xFF) << i;
  }
  ColoursArgb(dac, true, argb);
  ColoursRgba(dac, true, rgba);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(argb[i], 0xFF000000u) << i;
    EXPECT_EQ(rgba[i], 0xFF000000u) << i;
  }
}

// A new picture is a moved start address; the first retrace has nothing to
// differ from, and a palette change alone is none.
TEST(Pictures, ANewPictureIsAStartAddressThatMoved) {
  auto picture = std::make_unique<pc::Picture>();
  PageFlips flips;
  struct Case {
    uint16_t startAddress;
    uint8_t firstColour;
    bool flipped;
  };
  for (const Case& c : {Case{0x0000, 0, false}, Case{0x0000, 0, false}, Case{0x4000, 0, true},
                        Case{0x4000, 9, false}, Case{0x0000, 9, true}, Case{0x0000, 0, false}}) {
    picture->startAddress = c.startAddress;
    picture->dac[0][0] = c.firstColour;
    EXPECT_EQ(flips.Flipped(*picture), c.flipped) << std::hex << c.startAddress;
  }
}

TEST(Pictures, TheFourByThreePictureMakesEachPixelFiveWideAndSixTall) {
  auto index = std::make_unique<uint8_t[][320]>(200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) index[y][x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
  auto out = std::make_unique<uint8_t[][kAspectWidth]>(kAspectHeight);
  AspectPicture(*reinterpret_cast<const uint8_t(*)[200][320]>(index.get()),
                *reinterpret_cast<uint8_t(*)[kAspectHeight][kAspectWidth]>(out.get()));
  ASSERT_EQ(kAspectWidth * 3, kAspectHeight * 4);
  for (int y = 0; y < kAspectHeight; ++y) {
    for (int x = 0; x < kAspectWidth; ++x) {
      ASSERT_EQ(out[y][x], index[y / 6][x / 5]) << x << "," << y;
    }
  }
}

}  // namespace
// A colour on a terminal of 256 colours is the nearest of the cube and the
// grey ramp, and each of those maps to itself.
TEST(Pictures, TwentyFourBitColoursGoToTheNearestOfXtermsCubeAndGreys) {
  struct Case {
    uint8_t r, g, b, index;
  };
  for (const Case& c : {Case{0, 0, 0, 16}, Case{255, 255, 255, 231}, Case{255, 0, 0, 196},
                        Case{0, 0, 1, 16}, Case{95, 135, 175, 67}, Case{128, 128, 128, 244},
                        Case{100, 100, 100, 241}, Case{238, 238, 238, 255},
                        Case{250, 250, 250, 231}, Case{47, 48, 47, 236}, Case{200, 100, 50, 167}}) {
    EXPECT_EQ(NearestXterm256(c.r, c.g, c.b), c.index)
        << int{c.r} << "," << int{c.g} << "," << int{c.b};
  }
  // Nothing nearer by brute force, and every index of the cube and the
  // ramp its own nearest.
  auto distance = [](const uint8_t(&a)[3], int r, int g, int b) {
    return (a[0] - r) * (a[0] - r) + (a[1] - g) * (a[1] - g) + (a[2] - b) * (a[2] - b);
  };
  for (int r = 0; r < 256; r += 5) {
    for (int g = 0; g < 256; g += 7) {
      for (int b = 0; b < 256; b += 3) {
        uint8_t got[3];
        Xterm256Colour(NearestXterm256(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                       static_cast<uint8_t>(b)),
                       got);
        int best = 1 << 30;
        for (int i = 16; i < 256; ++i) {
          uint8_t c[3];
          Xterm256Colour(static_cast<uint8_t>(i), c);
          best = std::min(best, distance(c, r, g, b));
        }
        ASSERT_EQ(distance(got, r, g, b), best) << r << "," << g << "," << b;
      }
    }
  }
  for (int i = 16; i < 256; ++i) {
    uint8_t c[3];
    Xterm256Colour(static_cast<uint8_t>(i), c);
    EXPECT_EQ(NearestXterm256(c[0], c[1], c[2]), i);
  }
}

}  // namespace host
