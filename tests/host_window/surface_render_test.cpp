// The window's CPU drawing: a run of pictures, each drawn over the last
// where it changed, leaves in the window surface what the sharp scaling of
// the last picture gives pixel by pixel, with black margins around it.
#include "host/window/surface_render.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "host/core/sharp_scale.h"

namespace host {
namespace {

using Index = uint8_t[pc::kPictureHeight][pc::kPictureWidth];

class SurfaceRender : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }
};

// The sharp scaling of index in colours argb, straight from the tables:
// each source row mixed along the columns, then the two rows of each output
// row mixed.
uint32_t Expected(const Index& index, const uint32_t (&argb)[256],
                  const std::vector<AxisStep>& cols, const std::vector<AxisStep>& rows, int x,
                  int y) {
  const AxisStep& c = cols[static_cast<size_t>(x)];
  const AxisStep& r = rows[static_cast<size_t>(y)];
  auto along = [&](int s) { return Mix(argb[index[s][c.a]], argb[index[s][c.b]], c.weight); };
  return Mix(along(r.a), along(r.b), r.weight) & 0xFFFFFFu;
}

// A shape that moves and changes colour inside, on a background that stays,
// as the demo's pictures do: rows change over spans, some not at all.
void DrawShape(Index& index, int step, std::mt19937& random) {
  for (int y = 0; y < pc::kPictureHeight; ++y) {
    for (int x = 0; x < pc::kPictureWidth; ++x) {
      const int dx = x - 160 - step * 7, dy = y - 100 + step * 3;
      const bool inside = dx * dx + 2 * dy * dy < 60 * 60;
      index[y][x] = inside ? static_cast<uint8_t>(1 + (x + y + step * 5 + (random() & 3)) % 200)
                           : static_cast<uint8_t>(210 + (y / 40));
    }
  }
}

// Window sizes with margins on either side, with output columns and rows
// that mix two source pixels, and a whole multiple that mixes no column.
TEST_F(SurfaceRender, EachPictureDrawnOverTheLastIsItsSharpScaling) {
  struct Size {
    int w, h;
  };
  for (const Size& size : {Size{960, 720}, Size{1000, 700}, Size{640, 600}, Size{333, 250}}) {
    SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
    SDL_Window* window = SDL_CreateWindow("test", 0, 0, size.w, size.h, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    ASSERT_EQ(surface->format->BytesPerPixel, 4);

    const Rect dest = PictureRect(surface->w, surface->h);
    const int k = SharpScale(dest);
    std::vector<AxisStep> cols, rows;
    BuildAxis(cols, pc::kPictureWidth, dest.w, k);
    BuildAxis(rows, pc::kPictureHeight, dest.h, k);

    uint32_t argb[256];
    for (int i = 0; i < 256; ++i) argb[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x010307);
    static Index index;
    std::mt19937 random(5);
    for (int step = 0; step < 6; ++step) {
      SCOPED_TRACE(step);
      DrawShape(index, step, random);
      if (step == 4) argb[3] ^= 0x00404040u;  // a colour changes: every row again
      if (step == 5) index[199][319] ^= 1;    // one pixel alone
      RenderToSurface(window, argb, index, step == 0);
      for (int y = 0; y < surface->h; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(surface->pixels) +
                          static_cast<size_t>(y) * static_cast<size_t>(surface->pitch);
        for (int x = 0; x < surface->w; ++x) {
          uint32_t got = 0;
          std::memcpy(&got, row + static_cast<size_t>(x) * 4, 4);
          got &= 0xFFFFFFu;  // the surface's fourth byte is unused
          const bool in = x >= dest.x && x < dest.x + dest.w && y >= dest.y && y < dest.y + dest.h;
          const uint32_t want = in ? Expected(index, argb, cols, rows, x - dest.x, y - dest.y) : 0;
          ASSERT_EQ(got, want) << "at " << x << "," << y;
        }
      }
    }
    SDL_DestroyWindow(window);
  }
}

}  // namespace
}  // namespace host
