// Shared-memory pictures on an X11 window (see x11_present.h).
#include "host/window/x11_present.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace host {
namespace {

// Shows pixel buffers in an X11 window through a memory segment shared with the X server. After a
// successful Open, a caller takes a buffer from Pixels, writes it and hands the changed rectangles
// to Put. Put marks the buffer as in flight, and the next Pixels or FreeImage first waits, for a
// bounded time, for the server's completion event. The segment is kept between pictures and
// replaced when the size changes.
Display* AsDisplay(void* d) { return static_cast<Display*>(d); }

// A server that cannot attach our segment says so asynchronously: the
// attach is checked with a handler of our own around a round trip.
bool attachFailed = false;
// Xlib's default handler would end the process; this one only records the error for Pixels to
// read.
int OnAttachError(Display*, XErrorEvent*) {
  attachFailed = true;
  return 0;
}

}  // namespace

bool X11Present::Open(const char* displayName, unsigned long window) {
  Close();
  Display* d = XOpenDisplay(displayName);
  if (d == nullptr) return false;
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) {
    XCloseDisplay(d);
    return false;
  }
  XWindowAttributes attributes{};
  // Pixels are handed over unconverted, so the window's visual must match the 0x00RRGGBB layout
  // exactly.
  if (XGetWindowAttributes(d, window, &attributes) == 0 || attributes.depth != 24 ||
      attributes.visual->red_mask != 0xFF0000 || attributes.visual->green_mask != 0x00FF00 ||
      attributes.visual->blue_mask != 0x0000FF) {
    XCloseDisplay(d);
    return false;
  }
  display_ = d;
  window_ = window;
  gc_ = XCreateGC(d, window, 0, nullptr);
  // Extension event numbers are assigned by the server, so the completion type is computed for
  // each connection.
  completionEvent_ = XShmGetEventBase(d) + ShmCompletion;
  return true;
}

void X11Present::FreeImage() {
  if (image_ == nullptr) return;
  WaitForCompletion();
  auto* shm = static_cast<XShmSegmentInfo*>(shm_);
  XShmDetach(AsDisplay(display_), shm);
  // The round trip makes sure the server has handled the detach before the memory is unmapped
  // below.
  XSync(AsDisplay(display_), False);
  XDestroyImage(static_cast<XImage*>(image_));
  shmdt(shm->shmaddr);
  delete shm;
  image_ = nullptr;
  shm_ = nullptr;
  width_ = height_ = 0;
}

void X11Present::Close() {
  if (display_ == nullptr) return;
  // Must come first: freeing the image still talks to the server over this connection.
  FreeImage();
  XFreeGC(AsDisplay(display_), static_cast<GC>(gc_));
  XCloseDisplay(AsDisplay(display_));
  display_ = nullptr;
  gc_ = nullptr;
}

void X11Present::WaitForCompletion() {
  if (!inFlight_) return;
  inFlight_ = false;
  Display* d = AsDisplay(display_);
  // Done long ago, as a rule: a picture comes 14 ms or more after the last.
  // A put the server refused (the window gone) completes never: 100 ms.
  XEvent e;
  // Ten polls of at most 10 ms each bound the wait; poll returns early when the connection has
  // something to read.
  for (int wait = 0; wait < 10; ++wait) {
    if (XCheckTypedEvent(d, completionEvent_, &e)) return;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 10);
  }
}

uint32_t* X11Present::Pixels(int w, int h, int& pitch) {
  if (display_ == nullptr || w <= 0 || h <= 0) return nullptr;
  WaitForCompletion();
  // An unchanged size reuses the attached segment, so the previous picture's pixels are still in
  // it.
  if (image_ == nullptr || w != width_ || h != height_) {
    FreeImage();
    Display* d = AsDisplay(display_);
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, window_, &attributes);
    auto* shm = new XShmSegmentInfo{};
    XImage* image = XShmCreateImage(d, attributes.visual, 24, ZPixmap, nullptr, shm,
                                    static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (image == nullptr) {
      delete shm;
      return nullptr;
    }
    shm->shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(h),
               IPC_CREAT | 0600);
    if (shm->shmid < 0) {
      XDestroyImage(image);
      delete shm;
      return nullptr;
    }
    shm->shmaddr = image->data = static_cast<char*>(shmat(shm->shmid, nullptr, 0));
    shm->readOnly = False;
    attachFailed = false;
    XErrorHandler previous = XSetErrorHandler(OnAttachError);
    bool attached = XShmAttach(d, shm) != 0;
    // Forces any attach error to arrive while OnAttachError is still installed.
    XSync(d, False);
    XSetErrorHandler(previous);
    // Removed now, it goes away with the last detach, whatever happens.
    shmctl(shm->shmid, IPC_RMID, nullptr);
    if (!attached || attachFailed || image->data == reinterpret_cast<char*>(-1) ||
        image->bits_per_pixel != 32) {
      if (image->data != reinterpret_cast<char*>(-1)) shmdt(image->data);
      image->data = nullptr;
      XDestroyImage(image);
      delete shm;
      // Closing the display makes IsOpen false, so later calls return nullptr at once instead of
      // trying to attach again.
      Close();
      return nullptr;
    }
    image_ = image;
    shm_ = shm;
    width_ = w;
    height_ = h;
  }
  auto* image = static_cast<XImage*>(image_);
  pitch = image->bytes_per_line;
  return reinterpret_cast<uint32_t*>(image->data);
}

void X11Present::Put(const Band* bands, size_t count) {
  if (image_ == nullptr || count == 0) return;
  for (size_t i = 0; i < count; ++i) {
    const Band& b = bands[i];
    // Only the last put asks for a completion event: with three bands, i = 2 does. Right and
    // bottom are exclusive, so left 16 and right 48 copy 32 columns.
    XShmPutImage(AsDisplay(display_), window_, static_cast<GC>(gc_), static_cast<XImage*>(image_),
                 b.left, b.top, b.left, b.top, static_cast<unsigned>(b.right - b.left),
                 static_cast<unsigned>(b.bottom - b.top), i + 1 == count ? True : False);
  }
  XFlush(AsDisplay(display_));
  inFlight_ = true;
}

}  // namespace host
