// Closing a window the way a window manager asks, and what the X server
// shows (kept apart: Xlib's macros clash with GoogleTest's names).
#pragma once

#include <cstddef>
#include <string>

namespace hosttest {

// Sends WM_DELETE_WINDOW to the window; false if the display did not open.
bool AskToClose(const std::string& display, unsigned long window);

// Distinct colours the X server shows in the window (every 4th pixel of
// every 4th row), as a person would see them; 0 if it cannot be read.
size_t ColoursShown(const std::string& display, unsigned long window);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};
// Where the window is on the screen and its size, as the X server has it.
bool WindowGeometry(const std::string& display, unsigned long window, Geometry& out);
// The screen's size and the first and last of its rows that hold a pixel
// other than black (-1 when none does).
bool LitRowsOfScreen(const std::string& display, Geometry& screen, int& firstLit, int& lastLit);

// The box of the window's pixels that are not black, as the X server shows
// them; false if it cannot be read or every pixel is black.
bool LitBoxOfWindow(const std::string& display, unsigned long window, Geometry& lit,
                    Geometry& whole);

}  // namespace hosttest
