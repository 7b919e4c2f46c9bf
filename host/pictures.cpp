// Palette and screenshot pictures.
#include "host/pictures.h"

#include <cstring>

namespace host {

// Turns adapter pictures into what is seen: text or a blank screen becomes black, the rest is
// copied, compared or enlarged. Same judges a picture against the state Take stored last.
void ShownPalette(const uint8_t (&dac)[256][3], bool black, uint8_t (&shown)[256][3]) {
  if (black) {
    std::memset(shown, 0, sizeof shown);
  } else {
    std::memcpy(shown, dac, sizeof shown);
  }
}

bool ShownPicture::Same(const pc::Picture& p) const {
  bool blackNow = p.blank || p.textMode;
  // Two black pictures match whatever their indices and DAC hold.
  return have && blackNow == black &&
         (blackNow || (std::memcmp(index, p.index, sizeof index) == 0 && std::memcmp(dac, p.dac, sizeof dac) == 0));
}

void ShownPicture::Take(const pc::Picture& p) {
  have = true;
  black = p.blank || p.textMode;
  if (black) {
    std::memset(index, 0, sizeof index);
  } else {
    std::memcpy(index, p.index, sizeof index);
  }
  std::memcpy(dac, p.dac, sizeof dac);
}

void AspectPicture(const uint8_t (&index)[200][320], uint8_t (&out)[kAspectHeight][kAspectWidth]) {
  for (int y = 0; y < kAspectHeight; ++y) {
    // Output row 7 reads source row 7 / 6 = 1.
    const uint8_t* src = index[y / kAspectScaleY];
    for (int x = 0; x < kAspectWidth; ++x) out[y][x] = src[x / kAspectScaleX];
  }
}

}  // namespace host
