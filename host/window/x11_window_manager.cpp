// The EWMH check for a window manager: _NET_SUPPORTING_WM_CHECK on the root
// names a window that carries the same property naming itself, and
// _NET_SUPPORTED lists _NET_WM_STATE_FULLSCREEN.
#include "host/window/x11_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace host {
namespace {

// The first element of a 32-bit property, or 0.
unsigned long WindowProperty(Display* d, ::Window w, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  if (XGetWindowProperty(d, w, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
    value = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return value;
}

// Errors on a window that went away between two requests are expected here.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool X11HasFullscreenWindowManager(void* display) {
  auto* d = static_cast<Display*>(display);
  if (d == nullptr) return false;
  int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(IgnoreError);
  ::Window root = DefaultRootWindow(d);
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  ::Window wm = WindowProperty(d, root, check);
  bool present = wm != 0 && WindowProperty(d, wm, check) == wm;
  bool fullscreen = false;
  if (present) {
    Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
    Atom wanted = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, supported, 0, 4096, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && type == XA_ATOM && format == 32) {
      const auto* atoms = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < count && !fullscreen; ++i) fullscreen = atoms[i] == wanted;
    }
    if (data != nullptr) XFree(data);
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  return present && fullscreen;
}

}  // namespace host
