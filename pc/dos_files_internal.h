// What the DOS file services share with the rest of the emulated PC: the
// process end that closes open files, and counters of the calls made, for
// benchmarks and tests that check how a reader streams through a file.
#pragma once

#include <cstdint>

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

}  // namespace pc::detail
