// The SDL2 window (window_sdl.cpp). OpenWindow tries the display and opens
// the window; false with the reason when there is no display to open.
// RunWindow leaves the window to the process end, which must follow it: the
// display is given back when the process's connection to it closes.
// It runs the system once (RunSystem) with its own clock and hooks, gives
// back whatever it took of the host, and returns the system's exit code.
#pragma once

#include <string>

#include "host/core/session.h"
#include "host/exit_status.h"

namespace host {

bool OpenWindow(std::string& error);
int RunWindow(Session& session);

}  // namespace host
