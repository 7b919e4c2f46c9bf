// Indexed PNG files of pictures: the recorder's frames and the window's
// screenshots. The 6-bit DAC becomes the 8-bit PLTE.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/pictures.h"

namespace host {

// Writes a width x height 8-bit indexed PNG (rows of width bytes, top first)
// with the 256-entry palette (6-bit DAC values). pixelAspect: write a pHYs
// chunk of x:y pixels per unit = 6:5, the 1.2:1 tall pixels of 320x200 at
// 4:3. exclusive: fail if anything (a file, a symbolic link) already has
// the name. On failure returns false with a reason naming the file.
bool WriteIndexedPng(const std::string& path, const uint8_t* pixels, int width, int height,
                     const uint8_t (&dac)[256][3], bool pixelAspect, bool exclusive,
                     std::string& error);
// The same into fd, open for writing, which it closes; the messages name
// path. On failure the caller removes what was written.
bool WriteIndexedPngTo(int fd, const std::string& path, const uint8_t* pixels, int width,
                       int height, const uint8_t (&dac)[256][3], bool pixelAspect,
                       std::string& error);
// An 8-bit RGB PNG of 0x00RRGGBB pixels (the inside view) into fd, the same way.
bool WriteRgbPngTo(int fd, const std::string& path, const uint32_t* pixels, int width, int height,
                   std::string& error);

}  // namespace host
