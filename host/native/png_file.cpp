// Indexed PNG writer over libpng.
#include "host/native/png_file.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/printable.h"

namespace host {
namespace {

// Carries libpng's error text across the longjmp. An empty message means that no error was
// reported through the handler.
struct PngFailure {
  char message[200] = {};
};

// libpng requires that an error handler does not return, so this one jumps back to the setjmp in
// Encode. The text is copied first, cut to 199 characters if longer.
void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

// Given to libpng so that its default handler does not print warnings on standard error.
void OnPngWarning(png_structp, png_const_charp) {}

// Kept out of the function that calls setjmp, so no local it changes after
// the setjmp is read after a longjmp.
// Indexed with the DAC as the palette, or (rgb given) 8-bit RGB.
bool Encode(std::FILE* file, const uint8_t* pixels, const uint32_t* rgb, int width, int height,
            const uint8_t (&dac)[256][3], bool pixelAspect, PngFailure& failure) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(failure.message, sizeof failure.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Reached in two ways: the info struct could not be made, or a later libpng call failed and
  // jumped back here. Every libpng call that can fail must therefore stay below this line.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (failure.message[0] == '\0')
      std::snprintf(failure.message, sizeof failure.message, "out of memory");
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               rgb != nullptr ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (rgb != nullptr) {
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
      const uint32_t* in = rgb + static_cast<size_t>(y) * static_cast<size_t>(width);
      for (int x = 0; x < width; ++x) {
        // Pixels are 0x00RRGGBB and the casts keep the low byte: 0x00FF8040 becomes 255, 128, 64.
        row[3 * x] = static_cast<uint8_t>(in[x] >> 16);
        row[3 * x + 1] = static_cast<uint8_t>(in[x] >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(in[x]);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
  }
  uint8_t colours[256][3];
  // PLTE takes 8-bit values, so the 6-bit DAC values are widened first.
  Colours8(dac, colours);
  png_color palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = png_color{colours[i][0], colours[i][1], colours[i][2]};
  png_set_PLTE(png, info, palette, 256);
  // The unit is unknown, so only the ratio counts: 320 / 6 to 200 / 5 is 53.3 to 40, or 4:3. Like
  // the palette, it must be set before png_write_info, which writes the chunks that precede the
  // pixels.
  if (pixelAspect) png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, pixels + static_cast<size_t>(y) * static_cast<size_t>(width));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

namespace {

// Owns fd from the call on and closes it on every path. Exactly one of pixels and rgb is given,
// and a non-null rgb selects the RGB form.
bool WritePngTo(int fd, const std::string& path, const uint8_t* pixels, const uint32_t* rgb,
                int width, int height, const uint8_t (&dac)[256][3], bool pixelAspect,
                std::string& error) {
  // Once this succeeds the stream owns the descriptor and fclose closes it; if it fails, fd is
  // still open and must be closed by hand.
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    // Saved because close and the building of the message may change errno, which callers get back
    // as it was.
    int openError = errno;
    ::close(fd);
    error = "cannot create '" + Printable(path) + "': " + std::strerror(openError);
    errno = openError;
    return false;
  }
  PngFailure failure;
  bool encoded = Encode(file, pixels, rgb, width, height, dac, pixelAspect, failure);
  int writeError = std::ferror(file) ? errno : 0;
  // fclose writes out what is still buffered, so a full disk may show only here. Its result is
  // therefore part of success.
  bool closed = std::fclose(file) == 0;
  if (encoded && closed && writeError == 0) return true;
  // An earlier stream error is kept, being nearer the cause than the failed close.
  if (!closed && writeError == 0) writeError = errno;
  error = "cannot write '" + Printable(path) + "': " +
          (writeError != 0 ? std::string(std::strerror(writeError)) : std::string(failure.message));
  return false;
}

}  // namespace

bool WriteIndexedPngTo(int fd, const std::string& path, const uint8_t* pixels, int width,
                       int height, const uint8_t (&dac)[256][3], bool pixelAspect,
                       std::string& error) {
  return WritePngTo(fd, path, pixels, nullptr, width, height, dac, pixelAspect, error);
}

bool WriteRgbPngTo(int fd, const std::string& path, const uint32_t* pixels, int width, int height,
                   std::string& error) {
  // Only fills the palette parameter: the RGB branch of Encode returns before it reads the DAC.
  static const uint8_t kNoPalette[256][3] = {};
  return WritePngTo(fd, path, nullptr, pixels, width, height, kNoPalette, false, error);
}

bool WriteIndexedPng(const std::string& path, const uint8_t* pixels, int width, int height,
                     const uint8_t (&dac)[256][3], bool pixelAspect, bool exclusive,
                     std::string& error) {
  // Exclusive: a new file or nothing. Neither a file already there nor a
  // symbolic link planted under the name (in a shared directory) is written
  // through.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    int openError = errno;
    error = "cannot create '" + Printable(path) + "': " + std::strerror(openError);
    errno = openError;
    return false;
  }
  if (WriteIndexedPngTo(fd, path, pixels, width, height, dac, pixelAspect, error)) return true;
  // The descriptor is closed by now, so only the partial file is left to remove. Without
  // exclusive, an older file of that name was already emptied by O_TRUNC and does not come back.
  std::remove(path.c_str());
  return false;
}

}  // namespace host
