// The window's full screen (see full_screen.h).
#include "host/window/full_screen.h"

#include <SDL_syswm.h>

#include "host/window/x11_window_manager.h"

namespace host {

namespace {

// Whether a full-screen request reaches something that carries it out. SDL
// takes it as done either way; on a bare X server (no window manager) the
// window would keep its size while SDL sizes the picture for the whole
// screen, and the picture would land low with its bottom cut off.
bool WindowManagerDoesFullscreen(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  return X11HasFullscreenWindowManager(info.info.x11.display);
}

}  // namespace

// Without a window manager the window is made to cover its display itself,
// borderless, moved and sized as the X server then does at once, so SDL's
// idea of the drawable stays the real one.
void ToggleFullScreen(SDL_Window* window, FullScreen& state) {
  state.on = !state.on;
  if (state.on && !WindowManagerDoesFullscreen(window)) {
    state.own = true;
    SDL_GetWindowPosition(window, &state.windowed.x, &state.windowed.y);
    SDL_GetWindowSize(window, &state.windowed.w, &state.windowed.h);
    int display = SDL_GetWindowDisplayIndex(window);
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) != 0) bounds = state.windowed;
    SDL_SetWindowBordered(window, SDL_FALSE);
    SDL_SetWindowPosition(window, bounds.x, bounds.y);
    SDL_SetWindowSize(window, bounds.w, bounds.h);
    SDL_RaiseWindow(window);
  } else if (state.on) {
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else if (state.own) {
    state.own = false;
    SDL_SetWindowSize(window, state.windowed.w, state.windowed.h);
    SDL_SetWindowPosition(window, state.windowed.x, state.windowed.y);
    SDL_SetWindowBordered(window, SDL_TRUE);
  } else {
    SDL_SetWindowFullscreen(window, 0);
  }
}

}  // namespace host
