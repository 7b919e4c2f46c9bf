// Palette and screenshot pictures.
#include "host/pictures.h"

#include <cstring>

namespace host {

void ShownPalette(const uint8_t (&dac)[256][3], bool black, uint8_t (&shown)[256][3]) {
  if (black) {
    std::memset(shown, 0, sizeof shown);
  } else {
    std::memcpy(shown, dac, sizeof shown);
  }
}

void AspectPicture(const uint8_t (&index)[200][320], uint8_t (&out)[kAspectHeight][kAspectWidth]) {
  for (int y = 0; y < kAspectHeight; ++y) {
    const uint8_t* src = index[y / kAspectScaleY];
    for (int x = 0; x < kAspectWidth; ++x) out[y][x] = src[x / kAspectScaleX];
  }
}

}  // namespace host
