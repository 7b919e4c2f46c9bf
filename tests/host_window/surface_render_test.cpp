// The window's CPU drawing: a run of pictures, each drawn over the last
// where it changed, leaves in the window what the sharp scaling of the last
// picture gives pixel by pixel, with black margins around it: in SDL's
// surface (its dummy driver), and on a real X server's window through
// shared memory, where only the rectangles sent are brought up to date.
#include "host/window/surface_render.h"

// Before Xlib, whose None macro would clash with it.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "host/core/sharp_scale.h"
#include "tests/support/virtual_display.h"

namespace host {
namespace {

using Index = uint8_t[pc::kPictureHeight][pc::kPictureWidth];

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

// What the window shows, w x h pixels of 0x00RRGGBB; false if it cannot be
// read.
using ReadShown = std::function<bool(std::vector<uint32_t>&)>;

// Six pictures drawn into the window, each checked against what the window
// shows; a display server may take until the deadline to show it.
void DrawAndCheck(SDL_Window* window, int w, int h, const ReadShown& read, int deadlineMs) {
  const Rect dest = PictureRect(w, h);
  const int k = SharpScale(dest);
  std::vector<AxisStep> cols, rows;
  BuildAxis(cols, pc::kPictureWidth, dest.w, k);
  BuildAxis(rows, pc::kPictureHeight, dest.h, k);
  uint32_t argb[256];
  for (int i = 0; i < 256; ++i) argb[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x010307);
  static Index index;
  std::mt19937 random(5);
  std::vector<uint32_t> shown;
  for (int step = 0; step < 6; ++step) {
    SCOPED_TRACE(step);
    DrawShape(index, step, random);
    if (step == 4) argb[212] ^= 0x00404040u;  // a background colour: every row again
    if (step == 5) index[199][319] ^= 1;    // one pixel alone
    RenderToSurface(window, argb, index, step == 0);
    int badX = -1, badY = -1;
    uint32_t got = 0, want = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    do {
      badX = -1;
      if (!read(shown)) {
        badX = badY = -2;
        continue;
      }
      for (int y = 0; y < h && badX < 0; ++y) {
        for (int x = 0; x < w; ++x) {
          const bool in = x >= dest.x && x < dest.x + dest.w && y >= dest.y && y < dest.y + dest.h;
          want = in ? Expected(index, argb, cols, rows, x - dest.x, y - dest.y) : 0;
          got = shown[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
          if (got != want) {
            badX = x;
            badY = y;
            break;
          }
        }
      }
      if (badX == -1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(badX, -1) << "at " << badX << "," << badY << ": " << std::hex << got << " not "
                        << want;
  }
}

// Window sizes with margins on either side, with output columns and rows
// that mix two source pixels, and a whole multiple that mixes no column.
TEST(SurfaceRender, EachPictureDrawnOverTheLastIsItsSharpScaling) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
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
    DrawAndCheck(
        window, surface->w, surface->h,
        [&](std::vector<uint32_t>& shown) {
          shown.resize(static_cast<size_t>(surface->w) * static_cast<size_t>(surface->h));
          for (int y = 0; y < surface->h; ++y) {
            std::memcpy(&shown[static_cast<size_t>(y) * static_cast<size_t>(surface->w)],
                        static_cast<const uint8_t*>(surface->pixels) +
                            static_cast<size_t>(y) * static_cast<size_t>(surface->pitch),
                        static_cast<size_t>(surface->w) * 4);
          }
          for (uint32_t& p : shown) p &= 0xFFFFFFu;  // the surface's fourth byte is unused
          return true;
        },
        0);
    SDL_DestroyWindow(window);
  }
  SDL_Quit();
}

// On X11 the changed rows go out as a few rectangles of a shared-memory
// image: what the server shows is the whole picture all the same.
TEST(SurfaceRender, AnXWindowShowsEachPictureWholeFromTheRectanglesSent) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
  support::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  setenv("DISPLAY", display.name().c_str(), 1);
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  const int w = 1000, h = 700;
  SDL_Window* window = SDL_CreateWindow("test", 0, 0, w, h, SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &wm) == SDL_TRUE && wm.subsystem == SDL_SYSWM_X11);
  const ::Window id = wm.info.x11.window;
  Display* x = XOpenDisplay(display.name().c_str());
  ASSERT_NE(x, nullptr);
  // Drawn before the window is mapped, a picture would be lost.
  XWindowAttributes a{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((XGetWindowAttributes(x, id, &a) == 0 || a.map_state != IsViewable) &&
         std::chrono::steady_clock::now() < deadline) {
    SDL_PumpEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(a.map_state, IsViewable);
  ASSERT_EQ(a.width, w);
  ASSERT_EQ(a.height, h);
  OpenSurfacePresenter(DisplayString(wm.info.x11.display), id);
  DrawAndCheck(
      window, w, h,
      [&](std::vector<uint32_t>& shown) {
        XImage* image = XGetImage(x, id, 0, 0, w, h, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        shown.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) {
          for (int i = 0; i < w; ++i)
            shown[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(i)] =
                static_cast<uint32_t>(XGetPixel(image, i, y)) & 0xFFFFFFu;
        }
        XDestroyImage(image);
        return true;
      },
      2000);
  CloseSurfacePresenter();
  XCloseDisplay(x);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace
}  // namespace host
