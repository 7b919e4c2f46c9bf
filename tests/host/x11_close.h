// Closing a window the way a window manager asks (kept apart: Xlib's macros
// clash with GoogleTest's names).
#pragma once

#include <cstddef>
#include <string>

namespace hosttest {

// Sends WM_DELETE_WINDOW to the window; false if the display did not open.
bool AskToClose(const std::string& display, unsigned long window);

// Distinct colours the X server shows in the window (every 4th pixel of
// every 4th row), as a person would see them; 0 if it cannot be read.
size_t ColoursShown(const std::string& display, unsigned long window);

}  // namespace hosttest
