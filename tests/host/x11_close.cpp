// What a window manager does when the close button is pressed: a
// WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.
#include "tests/host/x11_close.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <set>

namespace hosttest {

namespace {
// A window that is gone already is no reason to end the test process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

bool AskToClose(const std::string& display, unsigned long window) {
  // The handler is process-wide and stays set after the return. It must be in place before any
  // request goes out, since Xlib's default handler ends the process on an error such as BadWindow.
  XSetErrorHandler(IgnoreXError);
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  // Format 32 makes the receiver read the data as the longs of data.l; the first names the
  // protocol, the second is the time stamp.
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events that client selected.
  XSendEvent(x, window, False, NoEventMask, &e);
  XFlush(x);
  XCloseDisplay(x);
  // True means the request was sent, not that the window has closed; the caller still has to wait
  // for that.
  return true;
}

size_t ColoursShown(const std::string& display, unsigned long window) {
  XSetErrorHandler(IgnoreXError);
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return 0;
  XWindowAttributes a{};
  std::set<unsigned long> colours;
  // A zero status (the window is gone) or an empty size skips the grab, and the empty set then
  // gives 0.
  if (XGetWindowAttributes(x, window, &a) != 0 && a.width > 0 && a.height > 0) {
    XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image != nullptr) {
      for (int y = 0; y < a.height; y += 4) {
        for (int i = 0; i < a.width; i += 4) colours.insert(XGetPixel(image, i, y));
      }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(x);
  return colours.size();
}

bool WindowGeometry(const std::string& display, unsigned long window, Geometry& out) {
  XSetErrorHandler(IgnoreXError);
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  XWindowAttributes a{};
  ::Window child = 0;
  // The attributes give a position relative to the parent window, so the window's own corner (0,
  // 0) is translated to root coordinates instead.
  bool ok =
      XGetWindowAttributes(x, window, &a) != 0 &&
      XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &out.x, &out.y, &child) != 0;
  out.width = a.width;
  out.height = a.height;
  XCloseDisplay(x);
  return ok;
}

bool LitRowsOfScreen(const std::string& display, Geometry& screen, int& firstLit, int& lastLit) {
  XSetErrorHandler(IgnoreXError);
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  ::Window root = DefaultRootWindow(x);
  XWindowAttributes a{};
  XGetWindowAttributes(x, root, &a);
  screen = Geometry{0, 0, a.width, a.height};
  // The root's image includes the visible windows on top of it, so this is the whole screen as
  // displayed.
  XImage* image = XGetImage(x, root, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  firstLit = lastLit = -1;
  if (image != nullptr) {
    for (int row = 0; row < a.height; ++row) {
      for (int column = 0; column < a.width; ++column) {
        // Only the low 24 bits count, so a set high byte cannot make a black pixel look lit.
        if ((XGetPixel(image, column, row) & 0xFFFFFFu) != 0) {
          // The first lit row is kept and the last overwritten: a 960-row picture centred on 1024
          // rows gives 32 and 991.
          if (firstLit < 0) firstLit = row;
          lastLit = row;
          break;
        }
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(x);
  return image != nullptr;
}

bool LitBoxOfWindow(const std::string& display, unsigned long window, Geometry& lit,
                    Geometry& whole) {
  XSetErrorHandler(IgnoreXError);
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  XWindowAttributes a{};
  bool any = false;
  if (XGetWindowAttributes(x, window, &a) != 0 && a.width > 0 && a.height > 0) {
    whole = Geometry{0, 0, a.width, a.height};
    XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    // The bounds start inside out, so the first lit pixel sets all four; right stays -1 if there
    // is none.
    int left = a.width, right = -1, top = a.height, bottom = -1;
    if (image != nullptr) {
      for (int row = 0; row < a.height; ++row) {
        for (int column = 0; column < a.width; ++column) {
          if ((XGetPixel(image, column, row) & 0xFFFFFFu) == 0) continue;
          left = std::min(left, column);
          right = std::max(right, column);
          top = std::min(top, row);
          bottom = std::max(bottom, row);
        }
      }
      XDestroyImage(image);
    }
    any = right >= 0;
    // Both edges are inclusive, hence the +1: lit columns 3 to 10 are 8 wide. With nothing lit the
    // box has negative sizes, so it counts only when the result is true.
    lit = Geometry{left, top, right - left + 1, bottom - top + 1};
  }
  XCloseDisplay(x);
  return any;
}

}  // namespace hosttest
