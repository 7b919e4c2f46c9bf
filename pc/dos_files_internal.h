// What the DOS file services share with the rest of the emulated PC: the
// process end that closes open files, counters of the calls made, for
// benchmarks and tests that check how a reader streams through a file, and
// the read windows, whose reads, positions and seeks are inline (a loader
// makes a thousand of them a load, each a few bytes from bytes at hand).
#pragma once

#include <cstdint>
#include <cstring>

#include "pc/pc.h"
#include "pc/runtime_internal.h"

namespace pc::detail {

struct FileCallCounters {
  uint64_t opens;      // fileRewrite and fileReset
  uint64_t reads;      // fileRead calls, successful or not
  uint64_t writes;     // host writes that carry buffered bytes out
  uint64_t positions;  // filePos
  uint64_t seeks;      // fileSeek
  uint64_t closes;
  uint64_t hostReads;  // reads the host was asked for, to fill a read window
};

extern FileCallCounters fileCallCounters;

inline void resetFileCallCounters() { fileCallCounters = FileCallCounters{}; }

// The end of a process closes every file it left open, as DOS does; runProgram
// calls this however the run ended.
void closeProcessFiles();

// A file open for reading is read from the host a window at a time (see
// pc/dos_files.cpp): up to 64 KiB from where the program stood, with one
// positioned read.
constexpr uint32_t kWindowBytes = 65536;

struct ReadWindow {
  const FileChannel* channel = nullptr;  // none: free
  int hostFd = -1;
  uint64_t start = 0;   // the file offset of bytes[0]
  uint32_t length = 0;  // bytes held
  bool toEnd = false;   // the host gave fewer bytes than asked: the file ends there
  uint64_t lastUse = 0;
  uint8_t bytes[kWindowBytes];
};

extern uint64_t windowUses;  // the clock of lastUse
// The window whose lastUse is the latest, or none. Another use of it changes
// no comparison between lastUse values, so it need not be stamped again.
extern ReadWindow* latestWindow;

inline void stampUse(ReadWindow* w) {
  if (w == latestWindow) return;
  w->lastUse = ++windowUses;
  latestWindow = w;
}

// The window that holds f's bytes: the one last filled for it, if it is
// still f's. Only an open reading channel has one: a window is let go when
// its channel closes, at the process end and when another channel takes it,
// and a channel forgets its window whenever its handle changes. The handle
// is compared too: a channel given back the contents of an old copy of
// itself names the window and the handle it had then, and the window may
// since hold the file the channel opened after.
inline ReadWindow* windowHolding(const FileChannel& f) {
  ReadWindow* w = f.window;
  return w != nullptr && w->channel == &f && w->hostFd == f.hostFd ? w : nullptr;
}

// The operations on every path: the host calls, the errors, a request to end.
uint16_t fileReadAnyPath(FileChannel& f, void* data, uint16_t count);
uint16_t filePosAnyPath(FileChannel& f, uint32_t& position);
uint16_t fileSeekAnyPath(FileChannel& f, uint32_t position);

}  // namespace pc::detail

namespace pc {

// Inline when no request to end is pending and the channel's window holds
// every byte asked for; the same effects as the other path then (the count,
// the bytes, the position, the window's use).
inline uint16_t fileRead(FileChannel& f, void* data, uint16_t count) {
  if (detail::pendingTermination == 0) {
    if (detail::ReadWindow* w = detail::windowHolding(f)) {
      const uint64_t at = f.position;
      if (at >= w->start && at + count <= w->start + w->length) {
        ++detail::fileCallCounters.reads;
        std::memcpy(data, w->bytes + (at - w->start), count);
        f.position = static_cast<uint32_t>(f.position + count);  // DOS positions are 32 bits
        detail::stampUse(w);
        return err::kNone;
      }
    }
  }
  return detail::fileReadAnyPath(f, data, count);
}

inline uint16_t filePos(FileChannel& f, uint32_t& position) {
  if (detail::pendingTermination == 0 && detail::windowHolding(f) != nullptr) {
    ++detail::fileCallCounters.positions;
    position = f.position;
    return err::kNone;
  }
  return detail::filePosAnyPath(f, position);
}

inline uint16_t fileSeek(FileChannel& f, uint32_t position) {
  if (detail::pendingTermination == 0 && detail::windowHolding(f) != nullptr) {
    ++detail::fileCallCounters.seeks;
    f.position = position;
    return err::kNone;
  }
  return detail::fileSeekAnyPath(f, position);
}

}  // namespace pc
