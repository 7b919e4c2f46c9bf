// The window's full screen (F11, Alt+Enter): the window manager's where one
// carries it out, else the window made to cover its display by the
// launcher itself.
#pragma once

#include <SDL.h>

namespace host {

struct FullScreen {
  bool on = false;
  bool own = false;     // made by the launcher (no window manager)
  SDL_Rect windowed{};  // the window's place before that
};

// Into full screen, or back out of it.
void ToggleFullScreen(SDL_Window* window, FullScreen& state);

}  // namespace host
