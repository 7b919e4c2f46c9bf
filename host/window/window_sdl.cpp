// The SDL2 window: each new picture at 4:3 (320x200 with 1.2:1 pixels),
// scaled sharply (an integer nearest-neighbour upscale, then linear to the
// window), SDL keys turned into set-1 scan codes as they happen. F11 or
// Alt+Enter toggles full screen and F12 writes screenshots; neither reaches
// the PC. Closing the window releases Escape so the run ends in order.
#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/core/changed_columns.h"
#include "host/core/front_ends.h"
#include "host/native/pacing.h"
#include "host/core/key_codes.h"
#include "host/core/pictures.h"
#include "host/native/png_file.h"
#include "host/core/set1_keys.h"
#include "host/core/sharp_scale.h"
#include "host/window/x11_present.h"
#include "host/window/x11_window_manager.h"

namespace host {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
// While the window is gone and the run goes on (Escape came before the
// keyboard handler took over), Escape is tapped again this often.
constexpr int64_t kCloseRetapNs = 500'000'000;
// Without a connection descriptor to sleep on (a display server other than
// X11), the sleep looks for events this often.
constexpr int64_t kEventLookIntervalNs = 5'000'000;

struct Window {
  Session* session = nullptr;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* source = nullptr;  // 320x200, one texel a pixel
  SDL_Texture* sharp = nullptr;   // the integer upscale of source
  int sharpScale = 0;
  bool targets = false;  // render targets work (else linear straight from source)

  host::ShownPicture shown;  // the picture on display (for screenshots too)
  bool needRedraw = true;
  bool needFullRedraw = true;  // the window changed: margins and tables too
  uint32_t argb[256]{};

  bool escapeDown = false;
  bool closed = false;
  int64_t lastCloseTapNs = 0;
  int displayFd = -1;         // the X connection, which a sleep polls
  int64_t eventWakeNs = -1;   // a sleep ended for events not taken yet
  int64_t eventArrivalNs = 0;  // when the events being taken reached the process
  int64_t eventAtNs = 0;       // the same moment in emulated time (0: now)
  bool fullscreen = false;
  bool ownFullscreen = false;  // full screen made by the launcher (no window manager)
  SDL_Rect windowed{};         // the window's place before that
  bool swallowed[SDL_NUM_SCANCODES]{};  // keys whose press the launcher kept
};


Window win;

// Without a renderer on X11, pictures go out through shared memory without
// a round trip each (see x11_present.h); SDL's window surface otherwise.
X11Present x11;
SDL_Surface* x11Surface = nullptr;  // wraps x11's buffer

SDL_Surface* DrawingSurface() {
  if (!x11.IsOpen()) return SDL_GetWindowSurface(win.window);
  int w = 0, h = 0;
  SDL_GetWindowSize(win.window, &w, &h);
  int pitch = 0;
  uint32_t* pixels = x11.Pixels(w, h, pitch);
  if (pixels == nullptr) {
    if (x11Surface != nullptr) SDL_FreeSurface(x11Surface);
    x11Surface = nullptr;
    return SDL_GetWindowSurface(win.window);  // the server refused: SDL's way from now on
  }
  if (x11Surface == nullptr || x11Surface->pixels != pixels || x11Surface->w != w || x11Surface->h != h) {
    if (x11Surface != nullptr) SDL_FreeSurface(x11Surface);
    x11Surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, pitch, SDL_PIXELFORMAT_RGB888);
  }
  return x11Surface;
}

void ShowSurface(const SDL_Rect* changed) {
  if (x11.IsOpen() && x11Surface != nullptr) {
    if (changed == nullptr) {
      x11.Put(0, 0, x11Surface->w, x11Surface->h);
    } else {
      x11.Put(changed->x, changed->y, changed->w, changed->h);
    }
  } else if (changed == nullptr) {
    SDL_UpdateWindowSurface(win.window);
  } else {
    SDL_UpdateWindowSurfaceRects(win.window, changed, 1);
  }
}

// SDL's scancodes are the USB HID usages of the keys.
static_assert(SDL_SCANCODE_A == 0x04 && SDL_SCANCODE_ESCAPE == usage::kEscape && SDL_SCANCODE_F11 == usage::kF11 &&
              SDL_SCANCODE_PRINTSCREEN == usage::kPrintScreen && SDL_SCANCODE_KP_PERIOD == 0x63 &&
              SDL_SCANCODE_APPLICATION == 0x65 && SDL_SCANCODE_LCTRL == 0xE0 && SDL_SCANCODE_RGUI == usage::kLast);

void QueueBytes(const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) pc::queueKeyBytes(bytes.data(), bytes.size(), win.eventAtNs);
}

// ---- Drawing -------------------------------------------------------------

// The 4:3 picture centred in a drawable area of w x h pixels.
SDL_Rect PictureRect(int w, int h) {
  Rect r = host::PictureRect(w, h);
  return SDL_Rect{r.x, r.y, r.w, r.h};
}

int SharpScale(const SDL_Rect& dest) { return host::SharpScale(Rect{dest.x, dest.y, dest.w, dest.h}); }

void BuildPalette() {
  for (int i = 0; i < 256; ++i) {
    const uint8_t* c = win.shown.dac[i];
    win.argb[i] = win.shown.black ? 0xFF000000u
                                  : 0xFF000000u | static_cast<uint32_t>(Dac6To8(c[0])) << 16 |
                                        static_cast<uint32_t>(Dac6To8(c[1])) << 8 | Dac6To8(c[2]);
  }
}

// -- With a renderer (a GPU does the scaling) --

void PrepareSharpTexture(const SDL_Rect& dest) {
  int k = SharpScale(dest);
  if (k == win.sharpScale && win.sharp != nullptr) return;
  if (win.sharp != nullptr) SDL_DestroyTexture(win.sharp);
  win.sharp = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, kWidth * k,
                                kHeight * k);
  win.sharpScale = k;
  if (win.sharp != nullptr) SDL_SetTextureScaleMode(win.sharp, SDL_ScaleModeLinear);
}

void RenderWithTextures() {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(win.renderer, &w, &h);
  SDL_Rect dest = PictureRect(w, h);
  SDL_SetRenderDrawColor(win.renderer, 0, 0, 0, 255);
  if (win.targets) PrepareSharpTexture(dest);
  if (win.targets && win.sharp != nullptr && SDL_SetRenderTarget(win.renderer, win.sharp) == 0) {
    SDL_SetTextureScaleMode(win.source, SDL_ScaleModeNearest);
    SDL_RenderCopy(win.renderer, win.source, nullptr, nullptr);
    SDL_SetRenderTarget(win.renderer, nullptr);
    SDL_RenderClear(win.renderer);
    SDL_RenderCopy(win.renderer, win.sharp, nullptr, &dest);
  } else {
    SDL_SetTextureScaleMode(win.source, SDL_ScaleModeLinear);
    SDL_RenderClear(win.renderer);
    SDL_RenderCopy(win.renderer, win.source, nullptr, &dest);
  }
  SDL_RenderPresent(win.renderer);
}

void UploadTexture() {
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(win.source, nullptr, &pixels, &pitch) != 0) return;
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
    for (int x = 0; x < kWidth; ++x) row[x] = win.argb[win.shown.index[y][x]];
  }
  SDL_UnlockTexture(win.source);
}

// -- Without one (a software rasteriser would do the same work far slower) --
//
// The same sharp scaling straight into the window's surface: along each
// axis an output pixel samples the k-times upscaled picture linearly, which
// mixes two source pixels only where it straddles their border. Tables per
// axis hold the two sources and the weight (0..256) of the second.

RowScaler columns;  // each source row to the output width
std::vector<AxisStep> rowSteps;
std::vector<uint32_t> scaledRows;  // each source row scaled to the output width
SDL_Rect surfaceDest{};

// Only the source pixels that differ from the picture drawn last are scaled
// again, and only the window pixels they reach are written and sent.
uint8_t surfaceIndex[kHeight][kWidth];
uint32_t surfaceArgb[256];
// Changed source columns [changedFirst, changedEnd) of each source row, and
// the window columns [reachFirst, reachEnd) they reach.
int changedFirst[kHeight], changedEnd[kHeight];
int reachFirst[kHeight], reachEnd[kHeight];

void RenderToSurface(bool fullRedraw) {
  SDL_Surface* surface = DrawingSurface();
  if (surface == nullptr) return;
  SDL_Rect dest = PictureRect(surface->w, surface->h);
  if (dest.w <= 0 || dest.h <= 0) return;
  const size_t w = static_cast<size_t>(dest.w);
  if (fullRedraw || dest.w != surfaceDest.w || dest.h != surfaceDest.h || columns.steps.size() != w) {
    int k = SharpScale(dest);
    columns.Build(kWidth, dest.w, k);
    BuildAxis(rowSteps, kHeight, dest.h, k);
    surfaceDest = dest;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    fullRedraw = true;
  }
  bool allRows = fullRedraw || std::memcmp(surfaceArgb, win.argb, sizeof surfaceArgb) != 0;
  std::memcpy(surfaceArgb, win.argb, sizeof surfaceArgb);
  scaledRows.resize(w * kHeight);
  bool any = false;
  for (int y = 0; y < kHeight; ++y) {
    if (allRows) {
      changedFirst[y] = 0;
      changedEnd[y] = kWidth;
    } else {
      ChangedColumns(surfaceIndex[y], win.shown.index[y], changedFirst[y], changedEnd[y]);
    }
    if (changedFirst[y] == changedEnd[y]) {
      reachFirst[y] = reachEnd[y] = 0;
      continue;
    }
    any = true;
    reachFirst[y] = columns.firstReaching[static_cast<size_t>(changedFirst[y])];
    reachEnd[y] = columns.firstPast[static_cast<size_t>(changedEnd[y])];
    if (reachFirst[y] >= reachEnd[y]) reachFirst[y] = reachEnd[y] = 0;  // no window column samples them
    std::memcpy(surfaceIndex[y], win.shown.index[y], kWidth);
    columns.ScaleRow(win.argb, win.shown.index[y], changedFirst[y], changedEnd[y], &scaledRows[static_cast<size_t>(y) * w]);
  }
  if (!any && !fullRedraw) return;
  bool direct = surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0x00FF0000u &&
                surface->format->Gmask == 0x0000FF00u && surface->format->Bmask == 0x000000FFu;
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  static std::vector<uint32_t> line;
  line.resize(w);
  int firstRow = dest.h, lastRow = -1;
  int firstColumn = dest.w, endColumn = 0;
  for (int r = 0; r < dest.h; ++r) {
    const AxisStep& st = rowSteps[static_cast<size_t>(r)];
    int lo = reachFirst[st.a], hi = reachEnd[st.a];
    if (st.weight != 0 && reachFirst[st.b] != reachEnd[st.b]) {
      if (lo == hi || reachFirst[st.b] < lo) lo = reachFirst[st.b];
      if (reachEnd[st.b] > hi) hi = reachEnd[st.b];
    }
    if (lo >= hi) continue;
    if (r < firstRow) firstRow = r;
    lastRow = r;
    if (lo < firstColumn) firstColumn = lo;
    if (hi > endColumn) endColumn = hi;
    const size_t x0 = static_cast<size_t>(lo), x1 = static_cast<size_t>(hi);
    const uint32_t* upper = &scaledRows[st.a * w];
    const uint32_t* lower = &scaledRows[st.b * w];
    auto* row = reinterpret_cast<uint8_t*>(surface->pixels) +
                static_cast<size_t>(dest.y + r) * static_cast<size_t>(surface->pitch);
    if (direct) {
      // Straight into the surface: each pixel written once.
      uint8_t* out = row + (static_cast<size_t>(dest.x) + x0) * 4;
      if (st.weight != 0) {
        MixRow(upper + x0, lower + x0, st.weight, reinterpret_cast<uint32_t*>(out), x1 - x0);
      } else {
        std::memcpy(out, upper + x0, (x1 - x0) * 4);
      }
      continue;
    }
    const uint32_t* src = upper;
    if (st.weight != 0) {
      MixRow(upper + x0, lower + x0, st.weight, line.data() + x0, x1 - x0);
      src = line.data();
    }
    for (size_t x = x0; x < x1; ++x) {
      uint32_t c = src[x];
      uint32_t mapped = SDL_MapRGB(surface->format, static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                   static_cast<uint8_t>(c));
      std::memcpy(row + (static_cast<size_t>(dest.x) + x) * surface->format->BytesPerPixel, &mapped,
                  surface->format->BytesPerPixel);
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (fullRedraw) {
    ShowSurface(nullptr);
  } else if (lastRow >= firstRow) {
    SDL_Rect changed{dest.x + firstColumn, dest.y + firstRow, endColumn - firstColumn, lastRow - firstRow + 1};
    ShowSurface(&changed);
  }
}

void Render() {
  if (win.renderer != nullptr) {
    RenderWithTextures();
  } else {
    RenderToSurface(win.needFullRedraw);
  }
  win.needRedraw = false;
  win.needFullRedraw = false;
}

void UploadPicture() {
  BuildPalette();
  if (win.renderer != nullptr) UploadTexture();
}

void PresentPicture(const pc::Picture& p) {
  if (win.closed) return;
  if (!win.shown.Same(p)) {
    win.shown.Take(p);
    UploadPicture();
    CountPicture(*win.session);
    win.needRedraw = true;
  }
  if (win.needRedraw) Render();
}

// ---- Screenshots ----------------------------------------------------------

void TakeScreenshot() {
  // Both files of one shot share a name stem; a number is added if a stem is
  // taken already, and no file is ever overwritten.
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  uint8_t shown[256][3];
  ShownPalette(win.shown.dac, win.shown.black, shown);

  // 5x wide and 6x tall: 1600x1200, the 4:3 picture in whole pixels.
  static uint8_t wide[kAspectHeight][kAspectWidth];
  AspectPicture(win.shown.index, wide);
  for (int n = 1; n < 100; ++n) {
    char stem[64];
    if (n == 1) {
      std::snprintf(stem, sizeof stem, "unchained-%s", stamp);
    } else {
      std::snprintf(stem, sizeof stem, "unchained-%s-%d", stamp, n);
    }
    std::string aspectPath = std::string(stem) + "-4x3.png";
    std::string rawPath = std::string(stem) + "-320x200.png";
    std::string error;
    if (!WriteIndexedPng(aspectPath, &wide[0][0], kAspectWidth, kAspectHeight, shown, false, true, error)) {
      if (errno == EEXIST) continue;
      std::fprintf(stderr, "unchained: screenshot: %s\n", error.c_str());
      return;
    }
    if (!WriteIndexedPng(rawPath, &win.shown.index[0][0], kWidth, kHeight, shown, true, true, error)) {
      std::fprintf(stderr, "unchained: screenshot: %s\n", error.c_str());
      return;
    }
    std::fprintf(stderr, "unchained: screenshot: %s (4:3) and %s (320x200 indexed)\n", aspectPath.c_str(),
                 rawPath.c_str());
    return;
  }
  std::fprintf(stderr, "unchained: screenshot: no free file name for %s\n", stamp);
}

// ---- Events ---------------------------------------------------------------

void CloseWindow() {
  if (win.closed) return;
  win.closed = true;
  SDL_HideWindow(win.window);
  // Escape released ends the run on its orderly path; it must be down first.
  std::vector<uint8_t> bytes;
  if (!win.escapeDown) AppendPress(bytes, key::kEscape);
  AppendRelease(bytes, key::kEscape);
  QueueBytes(bytes);
  win.escapeDown = false;
  win.lastCloseTapNs = HostNowNs();
  win.session->escapeReleaseHostNs = win.eventArrivalNs;
}

// Whether a full-screen request reaches something that carries it out. SDL
// takes it as done either way; on a bare X server (no window manager) the
// window would keep its size while SDL sizes the picture for the whole
// screen, and the picture would land low with its bottom cut off.
bool WindowManagerDoesFullscreen() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win.window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  return X11HasFullscreenWindowManager(info.info.x11.display);
}

// F11 and Alt+Enter. Without a window manager the window is made to cover
// its display itself, borderless, moved and sized as the X server then does
// at once, so SDL's idea of the drawable stays the real one.
void ToggleFullscreen() {
  win.fullscreen = !win.fullscreen;
  if (win.fullscreen && !WindowManagerDoesFullscreen()) {
    win.ownFullscreen = true;
    SDL_GetWindowPosition(win.window, &win.windowed.x, &win.windowed.y);
    SDL_GetWindowSize(win.window, &win.windowed.w, &win.windowed.h);
    int display = SDL_GetWindowDisplayIndex(win.window);
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) != 0) bounds = win.windowed;
    SDL_SetWindowBordered(win.window, SDL_FALSE);
    SDL_SetWindowPosition(win.window, bounds.x, bounds.y);
    SDL_SetWindowSize(win.window, bounds.w, bounds.h);
    SDL_RaiseWindow(win.window);
  } else if (win.fullscreen) {
    SDL_SetWindowFullscreen(win.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else if (win.ownFullscreen) {
    win.ownFullscreen = false;
    SDL_SetWindowSize(win.window, win.windowed.w, win.windowed.h);
    SDL_SetWindowPosition(win.window, win.windowed.x, win.windowed.y);
    SDL_SetWindowBordered(win.window, SDL_TRUE);
  } else {
    SDL_SetWindowFullscreen(win.window, 0);
  }
  win.needRedraw = true;
  win.needFullRedraw = true;
}

void OnKey(const SDL_KeyboardEvent& e) {
  SDL_Scancode s = e.keysym.scancode;
  if (s < 0 || s >= SDL_NUM_SCANCODES) return;
  bool down = e.type == SDL_KEYDOWN;
  if (down) {
    bool altEnter = (s == SDL_SCANCODE_RETURN || s == SDL_SCANCODE_KP_ENTER) && (e.keysym.mod & KMOD_ALT);
    if (s == SDL_SCANCODE_F11 || s == SDL_SCANCODE_F12 || altEnter) {
      win.swallowed[s] = true;
      if (e.repeat) return;
      if (s == SDL_SCANCODE_F12) {
        TakeScreenshot();
      } else {
        ToggleFullscreen();
      }
      return;
    }
  } else if (win.swallowed[s]) {
    win.swallowed[s] = false;
    return;
  }
  std::vector<uint8_t> bytes;
  AppendKeyEvent(bytes, s, down);
  QueueBytes(bytes);
  if (s == SDL_SCANCODE_ESCAPE) {
    win.escapeDown = down;
    if (!down) win.session->escapeReleaseHostNs = win.eventArrivalNs;
  }
}

void OnPresent(const pc::Picture& p, void*) {
  int64_t start = HostNowNs();
  uint64_t shown = win.session->picturesShown;
  PresentPicture(p);
  NotePresented(*win.session, p, start, shown);
}

void OnHostEvents(void*) {
  // The events reached the process when a sleep ended for them, or, if it
  // was busy then, now.
  win.eventArrivalNs = win.eventWakeNs >= 0 ? win.eventWakeNs : HostNowNs();
  win.eventAtNs = EmulatedMomentOf(win.eventArrivalNs);
  win.eventWakeNs = -1;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        CloseWindow();
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          CloseWindow();
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                   e.window.event == SDL_WINDOWEVENT_RESIZED) {
          win.needRedraw = true;
          win.needFullRedraw = true;
        }
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        win.needRedraw = true;
        win.needFullRedraw = true;
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (!win.closed) OnKey(e.key);
        break;
      default:
        break;
    }
  }
  if (win.closed) {
    int64_t now = HostNowNs();
    if (now - win.lastCloseTapNs >= kCloseRetapNs) {
      TapEscape();
      win.lastCloseTapNs = now;
    }
  } else if (win.needRedraw && win.shown.have) {
    Render();
  }
}

bool EventsWaiting() {
  SDL_PumpEvents();
  return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
}

// At every retrace; while the emulation catches up, the display's events
// are looked at too (see CatchingUp).
void OnPoll(void*) {
  FeedScriptedKeys(*win.session, pc::nowNs());
  if (win.eventWakeNs >= 0 || !CatchingUp() || !EventsWaiting()) return;
  win.eventWakeNs = HostNowNs();
  OnHostEvents(nullptr);
}

// Until the next retrace, an event from the display, or a signal. Events
// that a drawing call already read off the connection are looked for first:
// the descriptor would not wake the sleep for them.
void OnSleep(int64_t untilHostNs, void*) {
  if (EventsWaiting()) {
    win.eventWakeNs = HostNowNs();
    return;
  }
  if (win.displayFd >= 0) {
    if (SleepUntil(untilHostNs, win.displayFd) != 0 && win.eventWakeNs < 0) win.eventWakeNs = HostNowNs();
    return;
  }
  for (int64_t now = HostNowNs(); now < untilHostNs; now = HostNowNs()) {
    SleepUntil(std::min(untilHostNs, now + kEventLookIntervalNs), -1);
    if (EventsWaiting()) {
      win.eventWakeNs = HostNowNs();
      return;
    }
  }
}

void OnConsole(const char* text, size_t length, void*) { WriteAll(1, text, length); }

// A renderer whose drawing is done on the CPU: SDL's own software renderer,
// or OpenGL on a software rasteriser (llvmpipe, softpipe, swrast), as on a
// virtual X server.
bool RendererIsSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
  if ((info.flags & SDL_RENDERER_SOFTWARE) || std::strcmp(info.name, "software") == 0) return true;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const unsigned char* name = getString(kGlRenderer);
  if (name == nullptr) return false;
  std::string text(reinterpret_cast<const char*>(name));
  for (const char* software : {"llvmpipe", "softpipe", "Software", "swrast"}) {
    if (text.find(software) != std::string::npos) return true;
  }
  return false;
}

void CloseAll() {
  if (x11Surface != nullptr) SDL_FreeSurface(x11Surface);
  x11Surface = nullptr;
  x11.Close();
  if (win.sharp != nullptr) SDL_DestroyTexture(win.sharp);
  if (win.source != nullptr) SDL_DestroyTexture(win.source);
  if (win.renderer != nullptr) SDL_DestroyRenderer(win.renderer);
  if (win.window != nullptr) SDL_DestroyWindow(win.window);
  win.sharp = win.source = nullptr;
  win.renderer = nullptr;
  win.window = nullptr;
  SDL_Quit();
}


// The libraries SDL loads while it looks for a display write their own
// complaints straight to stderr ("XDG_RUNTIME_DIR is invalid ..." where
// there is no display at all), which would stay on a terminal under the
// picture of the terminal view that follows. SDL's own reason comes back
// through SDL_GetError; the rest goes nowhere while the window is opened.
class QuietStderr {
 public:
  QuietStderr() {
    saved_ = ::dup(STDERR_FILENO);
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && devNull >= 0) ::dup2(devNull, STDERR_FILENO);
    if (devNull >= 0) ::close(devNull);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// Whether a renderer would draw in software is learnt in a child process
// of its own: a GL renderer, even one made and destroyed at once, leaves the
// GL libraries and their software rasteriser (with the compiler it is built
// on) mapped in the process for good, and a process with them ends some
// 7 ms later than one without (the kernel unmaps them all), between the
// Escape release and the end. The child opens the display, makes a hidden
// window and a renderer, answers, and ends; the launcher meanwhile opens
// its own window.
constexpr char kRendererInHardware = 'H';
constexpr char kRendererInSoftware = 'S';  // or none at all
constexpr int kProbeWaitMs = 10'000;

struct RendererProbe {
  pid_t pid = -1;
  int answer = -1;  // the pipe the child answers on
};

RendererProbe StartRendererProbe(int width, int height, Uint32 flags) {
  RendererProbe probe;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return probe;
  // Nothing buffered is handed to the child to be written a second time (the
  // X library calls exit when it loses its display), and every signal waits
  // until the child has taken the launcher's handlers down.
  std::fflush(nullptr);
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  pid_t pid = fork();
  if (pid == 0) {
    // The launcher's handlers are the launcher's (its ending requests, its
    // clean-up of the DOS drive): a signal here just ends the child.
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP}) {
      std::signal(signo, SIG_DFL);
    }
    // A launcher that stopped waiting (it gave up, or a repeated signal
    // ended it at once) does not leave the child behind on a display that
    // never answers.
    alarm(kProbeWaitMs / 1000 + 1);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    char answer = kRendererInSoftware;
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
      SDL_Window* window = SDL_CreateWindow("unchained", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                            height, flags | SDL_WINDOW_HIDDEN);
      SDL_Renderer* renderer =
          window == nullptr ? nullptr
                            : SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
      if (renderer != nullptr && !RendererIsSoftware(renderer)) answer = kRendererInHardware;
    }
    ssize_t written = ::write(fds[1], &answer, 1);
    _exit(written == 1 ? 0 : 1);  // the display connection closes with it
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return probe;
  }
  ::close(fds[1]);
  probe.pid = pid;
  probe.answer = fds[0];
  return probe;
}

// The child's answer; software when it gave none (it failed, or took far
// too long): the window still shows every picture, scaled on the CPU.
char FinishRendererProbe(RendererProbe& probe) {
  if (probe.pid < 0) return kRendererInSoftware;
  char answer = 0;
  pollfd p{probe.answer, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, kProbeWaitMs);
  } while (ready < 0 && errno == EINTR);
  ssize_t got = ready > 0 ? ::read(probe.answer, &answer, 1) : 0;
  ::close(probe.answer);
  if (got != 1) {
    ::kill(probe.pid, SIGKILL);
    answer = kRendererInSoftware;
  }
  // Reaped before the run, so its CPU time counts in the run's (--stats).
  while (waitpid(probe.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  probe = RendererProbe{};
  return answer;
}

// No window after all: the child is ended and reaped at once.
void AbandonRendererProbe(RendererProbe& probe) {
  if (probe.pid < 0) return;
  ::kill(probe.pid, SIGKILL);
  FinishRendererProbe(probe);
}

}  // namespace

bool OpenWindow(std::string& error) {
  QuietStderr quiet;
  // The launcher turns SIGINT and SIGTERM into requests to the PC itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A window surface is the display's own framebuffer, not a texture that a
  // software rasteriser would draw again.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The renderer made to learn whether drawing would be done in software
  // must not start a software rasteriser's thread pool (one thread a core,
  // each joined at the process end), nor the shader cache's disk thread (the
  // lowest priority: on a busy machine the end waits ~10 ms for it to be
  // scheduled and die). A person's own setting stays.
  setenv("LP_NUM_THREADS", "0", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  RendererProbe probe = StartRendererProbe(kWidth, kShownHeight, flags);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = SDL_GetError();
    AbandonRendererProbe(probe);
    SDL_Quit();
    return false;
  }
  // SDL falls back on drivers that show nothing to anyone; a window there is
  // no display, unless one was asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
  for (const char* invisible : {"offscreen", "dummy", "evdev"}) {
    if (driver != nullptr && std::strcmp(driver, invisible) == 0 &&
        (wanted == nullptr || std::strstr(wanted, invisible) == nullptr)) {
      error = std::string("SDL found only its '") + invisible + "' video driver";
      AbandonRendererProbe(probe);
      SDL_Quit();
      return false;
    }
  }
  // The largest whole multiple of 320x240 that fits well inside the screen.
  int scale = 3;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    scale = 1;
    while ((scale + 1) * kWidth <= usable.w * 9 / 10 && (scale + 1) * kShownHeight <= usable.h * 9 / 10 &&
           scale < 3) {
      ++scale;
    }
  }
  win = Window{};
  const int width = kWidth * scale, height = kShownHeight * scale;
  // Hidden until the way of drawing is settled.
  win.window = SDL_CreateWindow("unchained", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                flags | SDL_WINDOW_HIDDEN);
  const bool hardware = FinishRendererProbe(probe) == kRendererInHardware;
  if (win.window != nullptr && hardware) {
    win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    if (win.renderer != nullptr && RendererIsSoftware(win.renderer)) {
      // Scaling on the CPU ourselves costs a fraction of what a software
      // rasteriser spends on the same two textured quads.
      SDL_DestroyRenderer(win.renderer);
      win.renderer = nullptr;
      SDL_DestroyWindow(win.window);
      win.window = SDL_CreateWindow("unchained", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                    flags | SDL_WINDOW_HIDDEN);
    }
  }
  if (win.window == nullptr) {
    error = SDL_GetError();
    CloseAll();
    return false;
  }
  if (win.renderer != nullptr) {
    win.source = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kWidth,
                                   kHeight);
    if (win.source == nullptr) {
      error = SDL_GetError();
      CloseAll();
      return false;
    }
    win.targets = SDL_RenderTargetSupported(win.renderer) == SDL_TRUE;
  } else if (SDL_GetWindowSurface(win.window) == nullptr) {
    error = SDL_GetError();
    CloseAll();
    return false;
  }
  SDL_SetWindowMinimumSize(win.window, kWidth, kShownHeight);
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (SDL_GetWindowWMInfo(win.window, &wm) == SDL_TRUE && wm.subsystem == SDL_SYSWM_X11) {
    win.displayFd = ConnectionNumber(wm.info.x11.display);
    if (win.renderer == nullptr) x11.Open(DisplayString(wm.info.x11.display), wm.info.x11.window);
  }
  // In virtual time (a benchmark's floor) the window draws unseen.
  if (FrontEndClock() == pc::ClockMode::kPaced) SDL_ShowWindow(win.window);
  UploadPicture();
  Render();
  return true;
}

int RunWindow(Session& session) {
  win.session = &session;
  int64_t startNs = HostNowNs();
  int exitCode;
  pc::HostHooks hooks;
  hooks.present = OnPresent;
  hooks.poll = OnPoll;
  hooks.console = OnConsole;
  hooks.sleep = OnSleep;
  hooks.hostEvents = OnHostEvents;
  // The window is left open however the run ends, exceptions included: the
  // process ends right after (the launcher's exit path), and the X server
  // takes back everything of a client whose connection closes. Its windows
  // go, its shared-memory attachments are detached (each segment was marked
  // for removal when it was made), so the display is given back as the
  // process ends. Taking it down here would put half a dozen round trips to
  // the server (the window destroyed, each segment detached and synced),
  // and SDL_Quit some 10 ms of unloading the graphics libraries, between
  // the Escape release and the end.
  exitCode = RunSystem(session, FrontEndClock(), hooks);
  if (session.options->stats) PrintStats(session, startNs, "window");
  return exitCode;
}

}  // namespace host
