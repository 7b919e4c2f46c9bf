// What the X server says about its window manager, for the window's full
// screen: the one part of the window that must look past SDL (SDL takes a
// full-screen request as done whether or not a window manager carries it out).
#pragma once

namespace host {

// Whether a window manager that follows the EWMH conventions (and so carries
// out _NET_WM_STATE_FULLSCREEN) runs on the X display (an Xlib Display*).
bool X11HasFullscreenWindowManager(void* display);

}  // namespace host
