// Palette and screenshot pictures.
#include "host/core/pictures.h"

#include <cstring>

namespace host {

void ShownPalette(const uint8_t (&dac)[256][3], bool black, uint8_t (&shown)[256][3]) {
  if (black) {
    std::memset(shown, 0, sizeof shown);
  } else {
    std::memcpy(shown, dac, sizeof shown);
  }
}

void Colours8(const uint8_t (&dac)[256][3], uint8_t (&rgb)[256][3]) {
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) rgb[i][c] = Dac6To8(dac[i][c]);
  }
}

namespace {

// Each colour in an opaque 32-bit word: red redShift bits up, green 8, blue
// 16 - redShift.
void OpaqueColours(const uint8_t (&dac)[256][3], bool black, int redShift, uint32_t (&out)[256]) {
  for (int i = 0; i < 256; ++i) {
    const uint8_t* c = dac[i];
    const uint32_t r = Dac6To8(c[0]), g = Dac6To8(c[1]), b = Dac6To8(c[2]);
    // The conditional binds loosest, so black replaces the whole word and leaves only the opaque
    // alpha. Red and blue trade places through the two shifts: with redShift 16 blue lands at bit
    // 0, with redShift 0 it lands at bit 16.
    out[i] = black ? 0xFF000000u : 0xFF000000u | r << redShift | g << 8 | b << (16 - redShift);
  }
}

}  // namespace

void ColoursArgb(const uint8_t (&dac)[256][3], bool black, uint32_t (&argb)[256]) {
  OpaqueColours(dac, black, 16, argb);
}

void ColoursRgba(const uint8_t (&dac)[256][3], bool black, uint32_t (&rgba)[256]) {
  OpaqueColours(dac, black, 0, rgba);
}

bool ShownPicture::Same(const pc::Picture& p) const {
  bool blackNow = p.blank || p.textMode;
  // Two black pictures count as the same without a look at pixels or DAC, so a palette fade behind
  // a blanked screen is no change. Before the first Take, have is false and nothing matches.
  return have && blackNow == black &&
         (blackNow || (std::memcmp(index, p.index, sizeof index) == 0 &&
                       std::memcmp(dac, p.dac, sizeof dac) == 0));
}

void ShownPicture::Take(const pc::Picture& p) {
  have = true;
  black = p.blank || p.textMode;
  if (black) {
    std::memset(index, 0, sizeof index);
  } else {
    std::memcpy(index, p.index, sizeof index);
  }
  // The DAC is kept even while black, so whoever draws from it must apply black as well, as
  // ShownPalette does.
  std::memcpy(dac, p.dac, sizeof dac);
}

namespace {

constexpr uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// The cube level nearest to v: the midpoints between levels are 47.5,
// 115, 155, 195 and 235.
int NearestLevel(uint8_t v) {
  if (v < 48) return 0;
  if (v < 115) return 1;
  // From 115 up the levels are 40 apart, so one division finds the nearest: 154 gives 119 / 40 = 2
  // (level 135), 155 gives 3 (level 175), 255 gives 5.
  return (v - 35) / 40;
}

int Squared(int d) { return d * d; }

}  // namespace

uint8_t NearestXterm256(uint8_t r, uint8_t g, uint8_t b) {
  int cr = NearestLevel(r), cg = NearestLevel(g), cb = NearestLevel(b);
  int cube =
      Squared(r - kCubeLevels[cr]) + Squared(g - kCubeLevels[cg]) + Squared(b - kCubeLevels[cb]);
  // The grey nearest to the mean: 8 + 10 i, i from 0 to 23.
  int mean = (r + g + b) / 3;
  int step = mean < 8 ? 0 : (mean - 3) / 10;
  // Means from 243 up would step past the ramp's last grey, 238.
  if (step > 23) step = 23;
  int level = 8 + 10 * step;
  int grey = Squared(r - level) + Squared(g - level) + Squared(b - level);
  // A tie goes to the cube. For 128, 128, 128 the cube offers 135 at distance 147, while step 12
  // is exactly 128 at distance 0, so the result is 244.
  if (grey < cube) return static_cast<uint8_t>(232 + step);
  return static_cast<uint8_t>(16 + 36 * cr + 6 * cg + cb);
}

void Xterm256Colour(uint8_t index, uint8_t (&rgb)[3]) {
  if (index >= 232) {
    rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(8 + 10 * (index - 232));
    return;
  }
  // Indices below 16 have no fixed colour and come out as the cube's first entry, black.
  int i = index < 16 ? 0 : index - 16;
  rgb[0] = kCubeLevels[i / 36];
  rgb[1] = kCubeLevels[i / 6 % 6];
  rgb[2] = kCubeLevels[i % 6];
}

void AspectPicture(const uint8_t (&index)[pc::kPictureHeight][pc::kPictureWidth],
                   uint8_t (&out)[kAspectHeight][kAspectWidth]) {
  for (int y = 0; y < kAspectHeight; ++y) {
    // Integer division repeats each source row six times: y 0 to 5 read row 0, y 1199 reads row
    // 199. The output still holds palette indices, so no colours are blended.
    const uint8_t* src = index[y / kAspectScaleY];
    for (int x = 0; x < kAspectWidth; ++x) out[y][x] = src[x / kAspectScaleX];
  }
}

}  // namespace host
