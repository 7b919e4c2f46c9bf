// Closing a window the way a window manager asks (kept apart: Xlib's macros
// clash with GoogleTest's names).
#pragma once

#include <string>

namespace hosttest {

// Sends WM_DELETE_WINDOW to the window; false if the display did not open.
bool AskToClose(const std::string& display, unsigned long window);

}  // namespace hosttest
