// The three front ends. Each runs the system once (RunSystem) with its own
// clock and hooks, gives back whatever it took of the host, and returns the
// system's exit code.
#pragma once

#include <string>

#include "host/exit_status.h"
#include "host/core/session.h"

namespace host {

// Headless recorder: virtual time, a GIF or a video, and/or PNGs
// (recorder.cpp).
int RunRecorder(Session& session);

// Headless timing picture: virtual time, one stretch of the run drawn as
// an SVG time axis (timeline.cpp).
int RunTimeline(Session& session);

// Truecolor half-block view in the terminal on standard output
// (terminal_view.cpp).
int RunTerminalView(Session& session);

// SDL2 window (window_sdl.cpp). OpenWindow tries the display and opens the
// window; false with the reason when there is no display to open.
// RunWindow leaves the window to the process end, which must follow it: the
// display is given back when the process's connection to it closes.
bool OpenWindow(std::string& error);
int RunWindow(Session& session);


}  // namespace host
