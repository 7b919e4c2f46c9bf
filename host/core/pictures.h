// The pictures a front end makes of what the adapter scanned out: the
// colours of the DAC in 8 bits, and the screenshot's 4:3 picture in whole
// pixels. Shared by the window, the recorder and the page.
#pragma once

#include <cstdint>

#include "pc/host.h"

namespace host {

// 6-bit DAC component to 8 bits: the top bits repeat into the low ones, so
// 0 stays 0 and 63 becomes 255.
constexpr uint8_t Dac6To8(uint8_t v) {
  return static_cast<uint8_t>(((v & 0x3F) << 2) | ((v & 0x3F) >> 4));
}

// The palette a picture is shown with: the DAC's, or all black while the
// screen is off or the adapter shows text.
void ShownPalette(const uint8_t (&dac)[256][3], bool black, uint8_t (&shown)[256][3]);

// Every way a front end takes the DAC's colours, each from Dac6To8: 8 bits a
// component (the PNG and GIF colour tables, the terminal); one opaque
// 32-bit word a colour, 0xAARRGGBB (the window's textures and surfaces) or
// red first in memory on a little-endian host (the page's canvas). black:
// all 256 shown black.
void Colours8(const uint8_t (&dac)[256][3], uint8_t (&rgb)[256][3]);
void ColoursArgb(const uint8_t (&dac)[256][3], bool black, uint32_t (&argb)[256]);
void ColoursRgba(const uint8_t (&dac)[256][3], bool black, uint32_t (&rgba)[256]);

// Whether a picture is a new one: the start address latched at its retrace
// differs from the one latched at the retrace before. A program shows each
// new picture by flipping the page it drew into on display; a palette fade
// or a text-mode screen changes what is shown but is no new picture.
struct PageFlips {
  bool have = false;  // a retrace was seen
  uint16_t latch = 0;

  // Notes p's start address; true when it differs from the one before.
  bool Flipped(const pc::Picture& p) {
    bool flipped = have && p.startAddress != latch;
    have = true;
    latch = p.startAddress;
    return flipped;
  }
};

// A 24-bit colour on a terminal of 256 colours: the nearest, by distance
// in RGB, of xterm's 6x6x6 cube (indices 16-231, levels 0, 95, 135, 175,
// 215, 255) and its grey ramp (232-255, 8 to 238 in steps of 10); the 16
// colours below them are left alone, each terminal shows them its own way.
uint8_t NearestXterm256(uint8_t r, uint8_t g, uint8_t b);
// The colour of one of those indices (16-255).
void Xterm256Colour(uint8_t index, uint8_t (&rgb)[3]);

// The picture a front end has on display: the adapter's indices and DAC,
// shown all black while the screen is off or the adapter shows text.
struct ShownPicture {
  bool have = false;  // a picture was taken
  bool black = true;
  uint8_t index[pc::kPictureHeight][pc::kPictureWidth]{};  // all 0 while black
  uint8_t dac[256][3]{};

  // Whether p looks the same as the picture on display.
  bool Same(const pc::Picture& p) const;
  // Makes p the picture on display.
  void Take(const pc::Picture& p);
};

// The screenshot's 4:3 picture: each pixel 5 wide and 6 tall, 1600x1200,
// the 1.2:1 pixels of 320x200 in whole square pixels.
constexpr int kAspectScaleX = 5;
constexpr int kAspectScaleY = 6;
constexpr int kAspectWidth = pc::kPictureWidth * kAspectScaleX;
constexpr int kAspectHeight = pc::kPictureHeight * kAspectScaleY;
void AspectPicture(const uint8_t (&index)[pc::kPictureHeight][pc::kPictureWidth],
                   uint8_t (&out)[kAspectHeight][kAspectWidth]);

}  // namespace host
