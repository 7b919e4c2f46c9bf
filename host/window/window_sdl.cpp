// The SDL2 window: each new picture at 4:3 (320x200 with 1.2:1 pixels),
// scaled sharply (an integer nearest-neighbour upscale, then linear to the
// window), SDL keys turned into set-1 scan codes as they happen. F11 or
// Alt+Enter toggles full screen and F12 writes screenshots; neither reaches
// the PC. Closing the window releases Escape so the run ends in order.
#include "host/window/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/core/inside_view.h"
#include "host/core/key_codes.h"
#include "host/core/pictures.h"
#include "host/core/set1_keys.h"
#include "host/core/sharp_scale.h"
#include "host/core/text_screen.h"
#include "host/native/pacing.h"
#include "host/native/png_file.h"
#include "host/native/signals.h"
#include "host/window/full_screen.h"
#include "host/window/renderer_probe.h"
#include "host/window/surface_render.h"

namespace host {
namespace {

constexpr int kWidth = pc::kPictureWidth;
constexpr int kHeight = pc::kPictureHeight;
// While the window is gone and the run goes on (Escape came before the
// keyboard handler took over), Escape is tapped again this often.
constexpr int64_t kCloseRetapNs = 500'000'000;
// Without a connection descriptor to sleep on (a display server other than
// X11), the sleep looks for events this often.
constexpr int64_t kEventLookIntervalNs = 5'000'000;
// The title says how to end and what the launcher's keys do; a screenshot's
// note takes its place this long.
constexpr char kTitle[] = "unchained: Escape ends, F11 full screen, F12 screenshot";
constexpr int64_t kNoteNs = 4'000'000'000;
// With the inside view open and running, it is looked at and drawn whole
// once in this many retraces.
constexpr uint64_t kInsideLookEvery = 8;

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
  int displayFd = -1;          // the X connection, which a sleep polls
  int64_t eventWakeNs = -1;    // a sleep ended for events not taken yet
  bool quietSleep = false;     // the last sleep ended with no event queued or sent
  int64_t eventArrivalNs = 0;  // when the events being taken reached the process
  int64_t eventAtNs = 0;       // the same moment in emulated time (0: now)
  FullScreen fullScreen;
  bool swallowed[SDL_NUM_SCANCODES]{};  // keys whose press the launcher kept
  int64_t titleBackNs = -1;             // when a note in the title gives way to the title again

  // --inspect: the inside view beside the picture, and the clock under the
  // person's hand (see host/core/inside_view.h).
  bool inspect = false;
  bool insideOpen = false;
  InsideHand hand;
  InsideClock clock;
  bool lookStale = true;    // the PC has moved since the inside was last looked at
  bool insideDirty = true;  // the hand or the clock changed: the whole view is drawn again
  uint64_t insideRetraces = 0;
  int changedRowFirst = 0, changedRowEnd = 0;  // the picture's rows new at this retrace
  std::vector<uint32_t> insidePixels;
  SDL_Texture* insideTexture = nullptr;
  int pictureW = 0, pictureH = 0;  // the window's size before the view opened
};

Window win;

// SDL's scancodes are the USB HID usages of the keys.
static_assert(SDL_SCANCODE_A == 0x04 && SDL_SCANCODE_ESCAPE == usage::kEscape &&
              SDL_SCANCODE_F11 == usage::kF11 && SDL_SCANCODE_PRINTSCREEN == usage::kPrintScreen &&
              SDL_SCANCODE_KP_PERIOD == 0x63 && SDL_SCANCODE_APPLICATION == 0x65 &&
              SDL_SCANCODE_LCTRL == 0xE0 && SDL_SCANCODE_RGUI == usage::kLast);

void QueueBytes(const std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) pc::queueKeyBytes(bytes.data(), bytes.size(), win.eventAtNs);
}

// ---- Drawing -------------------------------------------------------------

void BuildPalette() { ColoursArgb(win.shown.dac, win.shown.black, win.argb); }

// -- With a renderer (a GPU does the scaling) --

void PrepareSharpTexture(const SDL_Rect& dest) {
  int k = WindowSharpScale(dest);
  if (k == win.sharpScale && win.sharp != nullptr) return;
  if (win.sharp != nullptr) SDL_DestroyTexture(win.sharp);
  win.sharp = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                kWidth * k, kHeight * k);
  win.sharpScale = k;
  if (win.sharp != nullptr) SDL_SetTextureScaleMode(win.sharp, SDL_ScaleModeLinear);
}

void RenderWithTextures() {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(win.renderer, &w, &h);
  SDL_Rect dest = WindowPictureRect(w, h);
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

void RenderInside();

void Render() {
  if (win.insideOpen) {
    RenderInside();
  } else if (win.renderer != nullptr) {
    RenderWithTextures();
  } else {
    RenderToSurface(win.window, win.argb, win.shown.index, win.needFullRedraw);
  }
  win.needRedraw = false;
  win.needFullRedraw = false;
}

void UploadPicture() {
  BuildPalette();
  if (win.renderer != nullptr) UploadTexture();
}

// The rows of p that differ from the picture shown, for the inside view's
// copy of it: all of them when the colours change.
void NoteChangedRows(const pc::Picture& p) {
  const bool black = p.blank || p.textMode;
  win.changedRowFirst = 0;
  win.changedRowEnd = kHeight;
  if (!win.shown.have || black != win.shown.black ||
      std::memcmp(win.shown.dac, p.dac, sizeof p.dac) != 0)
    return;
  win.changedRowFirst = kHeight;
  win.changedRowEnd = 0;
  for (int y = 0; y < kHeight; ++y) {
    if (p.changedFirst[y] == p.changedEnd[y]) continue;
    win.changedRowFirst = std::min(win.changedRowFirst, y);
    win.changedRowEnd = y + 1;
  }
}

void PresentPicture(const pc::Picture& p) {
  if (win.closed) return;
  win.changedRowFirst = win.changedRowEnd = 0;
  if (!win.shown.Same(p)) {
    NoteChangedRows(p);
    win.shown.Take(p);
    UploadPicture();
    CountPicture(*win.session);
    win.needRedraw = true;
  }
  // Open, the picture is redrawn at its retrace, the rest of the view every
  // kInsideLookEvery retraces (some nine times a second: a person reads it
  // no faster, and it costs the most); paused, every retrace a step reaches
  // is looked at.
  if (win.insideOpen) {
    win.needRedraw = true;
    if (++win.insideRetraces % kInsideLookEvery == 0 || win.clock.paused) win.lookStale = true;
    // A frame's step ends here: this is its look.
    if (win.clock.paused) win.clock.stepped = false;
  }
  if (win.needRedraw) Render();
}

// ---- Screenshots ----------------------------------------------------------

// Where screenshots go: the current directory, as for a program started
// from a shell; the pictures folder ($XDG_PICTURES_DIR, else ~/Pictures,
// made if need be) when that is the root or cannot be written, as for one
// started from a desktop. "" for the current directory.
bool ScreenshotFolder(std::string& folder, std::string& error) {
  folder.clear();
  char here[4096];
  if (::getcwd(here, sizeof here) != nullptr && std::strcmp(here, "/") != 0 &&
      ::access(".", W_OK) == 0)
    return true;
  const char* pictures = std::getenv("XDG_PICTURES_DIR");
  const char* home = std::getenv("HOME");
  if (pictures != nullptr && *pictures == '/') {
    folder = pictures;
  } else if (home != nullptr && *home == '/') {
    folder = std::string(home) + "/Pictures";
  } else {
    error = "the current directory cannot be written and there is no $HOME for ~/Pictures";
    return false;
  }
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot make '" + folder + "': " + std::strerror(errno);
    return false;
  }
  folder += "/";
  return true;
}

// A note in the title for a few seconds (what F12 did).
void NoteInTitle(const std::string& note) {
  if (win.window == nullptr) return;
  SDL_SetWindowTitle(win.window, ("unchained: " + note).c_str());
  win.titleBackNs = HostNowNs() + kNoteNs;
}

void TakeScreenshot() {
  // Both files of one shot share a name stem; a number is added if a stem is
  // taken already, and no file is ever overwritten.
  std::string folder, folderError;
  if (!ScreenshotFolder(folder, folderError)) {
    std::fprintf(stderr, "unchained: screenshot: %s\n", folderError.c_str());
    NoteInTitle("screenshot not saved: " + folderError);
    return;
  }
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
    std::string aspectPath = folder + stem + "-4x3.png";
    std::string rawPath = folder + stem + "-320x200.png";
    std::string error;
    if (!WriteIndexedPng(aspectPath, &wide[0][0], kAspectWidth, kAspectHeight, shown, false, true,
                         error)) {
      if (errno == EEXIST) continue;
      std::fprintf(stderr, "unchained: screenshot: %s\n", error.c_str());
      NoteInTitle("screenshot not saved: " + error);
      return;
    }
    if (!WriteIndexedPng(rawPath, &win.shown.index[0][0], kWidth, kHeight, shown, true, true,
                         error)) {
      std::fprintf(stderr, "unchained: screenshot: %s\n", error.c_str());
      NoteInTitle("screenshot not saved: " + error);
      return;
    }
    std::fprintf(stderr, "unchained: screenshot: %s (4:3) and %s (320x200 indexed)\n",
                 aspectPath.c_str(), rawPath.c_str());
    char here[4096];
    NoteInTitle("screenshot saved: " +
                (folder.empty() && ::getcwd(here, sizeof here) != nullptr
                     ? std::string(here) + "/" + stem + "-4x3.png"
                     : aspectPath) +
                " and -320x200.png");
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

// F11 and Alt+Enter.
void ToggleFullscreen() {
  ToggleFullScreen(win.window, win.fullScreen);
  win.needRedraw = true;
  win.needFullRedraw = true;
}

// ---- The inside view -----------------------------------------------------

// While paused, the display's events are looked for this often too.
constexpr int64_t kPausedLookNs = 50'000'000;

// The inside picture fitted to a drawable area of w x h, its shape kept.
SDL_Rect InsideRect(int w, int h) { return FitRect(kInsideWidth, kInsideHeight, w, h); }

void RenderInside() {
  static InsideLook look;
  const bool full =
      win.lookStale || win.insideDirty || win.needFullRedraw || win.insidePixels.empty();
  // Paused, the look stays the one taken where the clock stopped (a retrace
  // after a frame's step: the recorder's picture of it); only the hand moves.
  if (win.lookStale || win.insidePixels.empty()) {
    PageRoles roles{};
    const bool haveRoles = win.session->pageRoles != nullptr && win.session->pageRoles(roles);
    LookInside(haveRoles ? &roles : nullptr, look);
    win.lookStale = false;
  }
  win.insideDirty = false;
  win.hand.clockState = win.clock.State();
  win.insidePixels.resize(static_cast<size_t>(kInsideWidth) * kInsideHeight);
  // Between whole drawings, only the picture's rows that changed.
  SDL_Rect part{0, 0, kInsideWidth, kInsideHeight};
  if (full) {
    DrawInside(look, win.shown, win.hand, win.insidePixels.data());
  } else {
    DrawInsidePicture(win.shown, win.changedRowFirst, win.changedRowEnd, win.insidePixels.data());
    int end = 0;
    const int first = InsidePictureRows(win.changedRowFirst, win.changedRowEnd, end);
    if (end <= first) return;
    part = SDL_Rect{kInsidePictureX, kInsidePictureY + first, kInsidePictureW, end - first};
  }
  if (win.renderer != nullptr) {
    if (win.insideTexture == nullptr) {
      win.insideTexture =
          SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                            kInsideWidth, kInsideHeight);
      if (win.insideTexture == nullptr) return;
    }
    SDL_UpdateTexture(win.insideTexture, &part,
                      &win.insidePixels[static_cast<size_t>(part.y) * kInsideWidth + part.x],
                      kInsideWidth * 4);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(win.renderer, &w, &h);
    const SDL_Rect dest = InsideRect(w, h);
    SDL_SetRenderTarget(win.renderer, nullptr);
    SDL_SetRenderDrawColor(win.renderer, 0, 0, 0, 255);
    SDL_RenderClear(win.renderer);
    SDL_RenderCopy(win.renderer, win.insideTexture, nullptr, &dest);
    SDL_RenderPresent(win.renderer);
    return;
  }
  PutRgbToSurface(win.window, win.insidePixels.data(), kInsideWidth, kInsideHeight, part, full);
}

// The window's size with the view open: the inside picture one to one where
// it fits well inside the screen, else as large as does.
void InsideWindowSize(int& w, int& h) {
  w = kInsideWidth;
  h = kInsideHeight;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return;
  const SDL_Rect fit = InsideRect(std::min(w, usable.w * 9 / 10), std::min(h, usable.h * 9 / 10));
  w = fit.w;
  h = fit.h;
}

void SetInsideOpen(bool open) {
  if (open == win.insideOpen) return;
  win.insideOpen = open;
  // Closed, nothing of it runs: the bus keeps its fast path.
  pc::watchEvents(open);
  if (!win.fullScreen.on) {
    if (open) {
      SDL_GetWindowSize(win.window, &win.pictureW, &win.pictureH);
      int w = 0, h = 0;
      InsideWindowSize(w, h);
      SDL_SetWindowSize(win.window, w, h);
      SDL_SetWindowPosition(win.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    } else if (win.pictureW > 0) {
      SDL_SetWindowSize(win.window, win.pictureW, win.pictureH);
    }
  }
  win.needRedraw = true;
  win.needFullRedraw = true;
}

// The clock's own pace again, from where it stands.
void ResumeClock() {
  const int64_t host = HostNowNs();
  if (win.clock.Resume(host, host - pc::pacedOriginNs()))
    pc::pacedStandAt(host, win.clock.anchorEmulatedNs);
}

void OnInsideKey(InsideKey key) {
  if (key == InsideKey::kToggle) {
    SetInsideOpen(!win.insideOpen);
  } else if (key == InsideKey::kHelp) {
    win.hand.help = !win.hand.help;
  } else {
    const int64_t host = HostNowNs();
    if (win.clock.Press(key, host, host - pc::pacedOriginNs()))
      pc::pacedStandAt(host, win.clock.anchorEmulatedNs);
  }
  win.needRedraw = win.insideDirty = true;
}

// The mouse in window coordinates, to the inside picture's.
void OnMouse(int x, int y) {
  if (!win.insideOpen) return;
  int ww = 0, wh = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(win.window, &ww, &wh);
  dw = ww;
  dh = wh;
  if (win.renderer != nullptr) SDL_GetRendererOutputSize(win.renderer, &dw, &dh);
  if (ww <= 0 || wh <= 0) return;
  const SDL_Rect r = InsideRect(dw, dh);
  if (r.w <= 0 || r.h <= 0) return;
  win.hand.mouseX = (x * dw / ww - r.x) * kInsideWidth / r.w;
  win.hand.mouseY = (y * dh / wh - r.y) * kInsideHeight / r.h;
  win.needRedraw = win.insideDirty = true;
}

void OnKey(const SDL_KeyboardEvent& e) {
  SDL_Scancode s = e.keysym.scancode;
  if (s < 0 || s >= SDL_NUM_SCANCODES) return;
  bool down = e.type == SDL_KEYDOWN;
  if (down) {
    bool altEnter =
        (s == SDL_SCANCODE_RETURN || s == SDL_SCANCODE_KP_ENTER) && (e.keysym.mod & KMOD_ALT);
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
  if (win.inspect && InsideKeyOf(s) != InsideKey::kNone) {
    win.swallowed[s] = down;
    if (down && !e.repeat) OnInsideKey(InsideKeyOf(s));
    return;
  }
  // Escape ends the run at once, paused or not.
  if (s == SDL_SCANCODE_ESCAPE && win.clock.paused) ResumeClock();
  std::vector<uint8_t> bytes;
  AppendKeyEvent(bytes, s, down);
  QueueBytes(bytes);
  if (s == SDL_SCANCODE_ESCAPE) {
    win.escapeDown = down;
    if (!down) win.session->escapeReleaseHostNs = win.eventArrivalNs;
  }
}

void OnPresent(const pc::Picture& p, void*) { PresentNoted(*win.session, p, PresentPicture); }

void OnHostEvents(void*) {
  // After a sleep that found no event queued before it and none on the
  // connection after it there is nothing to take: the look would cost a
  // pass through SDL's and Xlib's queues and reads that find nothing, at
  // every retrace.
  const bool quiet = win.quietSleep && win.eventWakeNs < 0;
  win.quietSleep = false;
  // The events reached the process when a sleep ended for them, or, if it
  // was busy then, now.
  win.eventArrivalNs = win.eventWakeNs >= 0 ? win.eventWakeNs : HostNowNs();
  // Paused, a key reaches the keyboard controller where the clock stands;
  // slowed, at the moment the slowed clock gives its arrival.
  win.eventAtNs = win.clock.paused         ? 0
                  : win.clock.slowdown > 1 ? win.clock.EmulatedAt(win.eventArrivalNs)
                                           : EmulatedMomentOf(win.eventArrivalNs);
  win.eventWakeNs = -1;
  SDL_Event e;
  while (!quiet && SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        CloseWindow();
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          CloseWindow();
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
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
      case SDL_MOUSEMOTION:
        OnMouse(e.motion.x, e.motion.y);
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
  if (win.titleBackNs >= 0 && HostNowNs() >= win.titleBackNs) {
    SDL_SetWindowTitle(win.window, kTitle);
    win.titleBackNs = -1;
  }
  if (win.eventWakeNs >= 0 || !CatchingUp() || !EventsWaiting()) return;
  win.eventWakeNs = HostNowNs();
  OnHostEvents(nullptr);
}

// Until the next retrace, an event from the display, or a signal. Events
// that a drawing call already read off the connection are looked for first:
// the descriptor would not wake the sleep for them.
// The sleep while the person holds the clock: slowed, until the slowed
// clock reaches the moment the PC waits for; paused, until a step or the
// end of the pause, taking the display's events meanwhile. Then the PC is
// told where the host stands.
void InsideSleep(int64_t untilHostNs) {
  InsideClock& clock = win.clock;
  clock.SleepBegins(untilHostNs - pc::pacedOriginNs());
  if (clock.paused && clock.stepped) {
    // A step ended here, between retraces: look at where it stands.
    clock.stepped = false;
    win.lookStale = win.needRedraw = true;
    if (win.insideOpen) Render();
  }
  for (int64_t now = HostNowNs(); !win.closed && !EndingRequested() && clock.Waiting(now);
       now = HostNowNs()) {
    if (clock.paused) {
      SleepUntil(now + kPausedLookNs, win.displayFd);
      win.eventWakeNs = -1;
      OnHostEvents(nullptr);
      continue;
    }
    if (EventsWaiting()) {
      win.eventWakeNs = now;
      break;
    }
    const int64_t wake = clock.HostAt(clock.sleepTargetNs);
    SleepUntil(win.displayFd >= 0 ? wake : std::min(wake, now + kEventLookIntervalNs),
               win.displayFd);
  }
  const int64_t host = HostNowNs();
  pc::pacedStandAt(host, clock.SleepEnds(host));
}

void OnSleep(int64_t untilHostNs, void*) {
  win.quietSleep = false;
  // A run that is ending goes at the PC's own pace: nobody holds it back.
  if ((win.closed || EndingRequested()) && win.clock.Active()) ResumeClock();
  if (win.clock.Holding()) {
    InsideSleep(untilHostNs);
    return;
  }
  if (EventsWaiting()) {
    win.eventWakeNs = HostNowNs();
    return;
  }
  if (win.displayFd >= 0) {
    if (SleepUntil(untilHostNs, win.displayFd) != 0) {
      if (win.eventWakeNs < 0) win.eventWakeNs = HostNowNs();
    } else {
      win.quietSleep = win.eventWakeNs < 0;
    }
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

// The program's text goes to standard output and onto the PC's text screen.
TextScreen text;

void OnConsole(const char* bytes, size_t length, void*) {
  WriteAll(1, bytes, length);
  WriteText(text, bytes, length);
}

// A run that printed (a loader's limit line, a run-time error) ends on the
// PC's text screen with that line, as its monitor would have kept it, until
// a key, a close or a signal: in a window of its own, 4:3 as a monitor
// shows mode 3's 400 lines, in place of the pictures' window.
void ShowTextScreen() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
  if (win.window != nullptr) SDL_HideWindow(win.window);
  std::vector<uint32_t> dots(static_cast<size_t>(kTextWidth) * kTextHeight);
  DrawText(text, dots.data());
  SDL_Surface* screen = SDL_CreateRGBSurfaceWithFormatFrom(
      dots.data(), kTextWidth, kTextHeight, 32, 4 * kTextWidth, SDL_PIXELFORMAT_ARGB8888);
  SDL_Window* window = SDL_CreateWindow(
      "unchained: the program's text screen (a key or closing ends it)", SDL_WINDOWPOS_UNDEFINED,
      SDL_WINDOWPOS_UNDEFINED, kTextWidth, kTextWidth * 3 / 4, SDL_WINDOW_RESIZABLE);
  auto draw = [&] {
    SDL_Surface* surface = window != nullptr ? SDL_GetWindowSurface(window) : nullptr;
    if (surface == nullptr || screen == nullptr) return;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_BlitScaled(screen, nullptr, surface, nullptr);
    SDL_UpdateWindowSurface(window);
  };
  draw();
  while (window != nullptr && EndingSignal() == 0) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 100) == 0) continue;  // signals are looked at every 100 ms
    if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.repeat == 0)) break;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) break;
    if (e.type == SDL_WINDOWEVENT) draw();
  }
  if (window != nullptr) SDL_DestroyWindow(window);
  if (screen != nullptr) SDL_FreeSurface(screen);
}

void CloseAll() {
  CloseSurfacePresenter();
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

// SDL falls back on drivers that show nothing to anyone; a window there is
// no display, unless one was asked for by name. True, with the reason, for
// such a driver.
bool InvisibleDriver(std::string& error) {
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
  for (const char* invisible : {"offscreen", "dummy", "evdev"}) {
    if (driver != nullptr && std::strcmp(driver, invisible) == 0 &&
        (wanted == nullptr || std::strstr(wanted, invisible) == nullptr)) {
      error = std::string("SDL found only its '") + invisible + "' video driver";
      return true;
    }
  }
  return false;
}

// The largest whole multiple of 320x240, up to 3, that fits well inside the
// screen.
int WindowScale() {
  int scale = 3;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    scale = 1;
    while ((scale + 1) * kWidth <= usable.w * 9 / 10 &&
           (scale + 1) * kShownHeight <= usable.h * 9 / 10 && scale < 3) {
      ++scale;
    }
  }
  return scale;
}

// What the chosen way of drawing needs: the renderer's source texture, or
// the window's surface. False when SDL cannot make it (its reason in
// SDL_GetError).
bool PrepareDrawing() {
  if (win.renderer == nullptr) return SDL_GetWindowSurface(win.window) != nullptr;
  win.source = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_ARGB8888,
                                 SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
  if (win.source == nullptr) return false;
  win.targets = SDL_RenderTargetSupported(win.renderer) == SDL_TRUE;
  return true;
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
  if (InvisibleDriver(error)) {
    AbandonRendererProbe(probe);
    SDL_Quit();
    return false;
  }
  win = Window{};
  const int scale = WindowScale();
  const int width = kWidth * scale, height = kShownHeight * scale;
  // Hidden until the way of drawing is settled.
  win.window = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                height, flags | SDL_WINDOW_HIDDEN);
  const bool hardware = FinishRendererProbe(probe) == kRendererInHardware;
  if (win.window != nullptr && hardware) {
    win.renderer =
        SDL_CreateRenderer(win.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    if (win.renderer != nullptr && RendererIsSoftware(win.renderer)) {
      // Scaling on the CPU ourselves costs a fraction of what a software
      // rasteriser spends on the same two textured quads.
      SDL_DestroyRenderer(win.renderer);
      win.renderer = nullptr;
      SDL_DestroyWindow(win.window);
      win.window = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                    height, flags | SDL_WINDOW_HIDDEN);
    }
  }
  if (win.window == nullptr) {
    error = SDL_GetError();
    CloseAll();
    return false;
  }
  if (!PrepareDrawing()) {
    error = SDL_GetError();
    CloseAll();
    return false;
  }
  SDL_SetWindowMinimumSize(win.window, kWidth, kShownHeight);
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (SDL_GetWindowWMInfo(win.window, &wm) == SDL_TRUE && wm.subsystem == SDL_SYSWM_X11) {
    win.displayFd = ConnectionNumber(wm.info.x11.display);
    if (win.renderer == nullptr)
      OpenSurfacePresenter(DisplayString(wm.info.x11.display), wm.info.x11.window);
  }
  // In virtual time (a benchmark's floor) the window draws unseen.
  if (FrontEndClock() == pc::ClockMode::kPaced) SDL_ShowWindow(win.window);
  UploadPicture();
  Render();
  return true;
}

int RunWindow(Session& session) {
  win.session = &session;
  win.inspect = session.options->inspect;
  if (win.inspect) SetInsideOpen(true);
  int64_t startNs = HostNowNs();
  const int64_t startCpuNs = ProcessCpuNs();
  int exitCode;
  const pc::HostHooks hooks{.present = OnPresent,
                            .poll = OnPoll,
                            .console = OnConsole,
                            .sleep = OnSleep,
                            .hostEvents = OnHostEvents};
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
  if (text.written && FrontEndClock() == pc::ClockMode::kPaced) {
    GiveEndingNotes(session, exitCode);
    ShowTextScreen();
  }
  if (session.options->stats) PrintStats(session, startNs, startCpuNs, "window");
  return exitCode;
}

}  // namespace host
