// Pictures put on an X11 window through shared memory, on a display
// connection of their own, without waiting for the server: SDL's own
// surface update ends every picture with a round trip (XSync), which wakes
// the process once more a picture. Here the server's completion event is
// only looked for, without waiting, before the buffer is written again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/core/changed_columns.h"

namespace host {

class X11Present {
 public:
  X11Present() = default;
  X11Present(const X11Present&) = delete;
  X11Present& operator=(const X11Present&) = delete;
  ~X11Present() { Close(); }

  // On the named display (as SDL opened it) and window; false when the
  // server has no shared memory for this client (a remote display).
  bool Open(const char* displayName, unsigned long window);
  void Close();
  bool IsOpen() const { return display_ != nullptr; }

  // A w x h buffer of 0x00RRGGBB pixels, pitch in bytes, free to write (the
  // server has finished with the last picture); nullptr on failure.
  uint32_t* Pixels(int w, int h, int& pitch);
  // Puts the rectangles on the window and sends them off together; the
  // server says when it has read the last, and so all of them.
  void Put(const Band* bands, size_t count);

 private:
  void FreeImage();
  void WaitForCompletion();

  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
  void* gc_ = nullptr;     // GC
  void* image_ = nullptr;  // XImage*
  void* shm_ = nullptr;    // XShmSegmentInfo*
  int completionEvent_ = 0;
  bool inFlight_ = false;
  int width_ = 0, height_ = 0;
};

}  // namespace host
