// What both loader fuzz targets share: each input is written to a file in a
// directory of this process's own (on /dev/shm when it exists, so the
// loader's many small reads and seeks stay in memory) and loaded as one DOS
// process, so a loader that ends the run (a limit message, a list cut short)
// ends only that input. A finding is a crash, a sanitizer report, a hang, an
// exit code other than 0, a descriptor left open, more file reads than a
// walk linear in the file's size makes, or a load that hands the renderer
// something it cannot draw.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "model3ds/lists.h"
#include "model3ds/load3ds.h"
#include "pc/dos_files_internal.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "tests/hardening/open_descriptors.h"
#include "tests/support/console.h"
#include "tests/support/scratch_dir.h"

namespace fuzzload {

inline std::string workDir;
// Absolute: libFuzzer resolves its own paths against the current directory.
inline std::string modelPath;
inline bool loaded = false;
inline bool result = false;

inline void RemoveWorkDir() {
  if (workDir.empty()) return;
  ::unlink(modelPath.c_str());
  ::rmdir(workDir.c_str());
}

[[noreturn]] inline void Finding(const char* what) {
  std::fprintf(stderr, "load3ds_fuzz: %s\n", what);
  std::abort();
}

inline void WriteInput(const uint8_t* data, size_t size) {
  int fd = ::open(modelPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Finding("cannot create the input file");
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) Finding("cannot write the input file");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

inline void LoadEntry() {
  result = Load3DS(MakeShortString(modelPath.c_str()), DIVFACTOR, FaceList, VertexList);
  loaded = true;
}

// What the renderer relies on after any ending, and after a true result.
inline void CheckLists() {
  if (VertexList.count > ARRAY_MAXCOORDS + 1) Finding("vertex count above capacity");
  if (FaceList.count > ARRAY_MAXFACES + 1) Finding("face count above capacity");
  for (uint16_t i = 0; i < VertexList.count; ++i) {
    const ModelVertex& v = VertexList.entries[i];
    for (int16_t c : {v.x, v.y, v.z}) {
      if (c < -kWorldLimit || c > kWorldLimit) Finding("stored coordinate beyond the world");
    }
  }
  if (!loaded || !result) return;
  if (VertexList.count == 0 || FaceList.count == 0) Finding("true result with an empty list");
  for (uint16_t i = 0; i < FaceList.count; ++i) {
    const ModelFace& f = FaceList.entries[i];
    if (f.a >= VertexList.count || f.b >= VertexList.count || f.c >= VertexList.count) {
      Finding("true result with a face index past the vertex count");
    }
  }
}

inline void Initialize() {
  workDir = support::MakeScratchDir(("fuzz-" + std::to_string(::getpid())).c_str());
  if (workDir.empty()) Finding("cannot make the work directory");
  modelPath = workDir + "/fuzz.3ds";
  std::atexit(RemoveWorkDir);

  pc::reset(pc::ClockMode::kVirtual);
  pc::setHostHooks(support::consoleDropped());
}

// Each header position is read at most once a level while nothing is
// appended, a name's bytes are scanned once, and appending is bounded by the
// lists' capacity: a generous linear bound on the reads of one load.
inline uint64_t ReadBound(size_t size) { return 8 * static_cast<uint64_t>(size) + 16 * 1402 + 64; }

inline void LoadAndCheck(const uint8_t* data, size_t size) {
  WriteInput(data, size);

  std::memset(&VertexList, 0, sizeof VertexList);
  std::memset(&FaceList, 0, sizeof FaceList);
  for (ShortString& slot : ObjectSelection) slot = ShortString{};
  ObjectSelection[0] = MakeShortString("*");
  loaded = false;
  result = false;

  std::set<int> before = OpenDescriptors();
  pc::detail::resetFileCallCounters();
  int exitCode = pc::runProgram(LoadEntry);
  // The end of the emulated process closes the files it left open, as DOS
  // does; one left behind would starve every later input of descriptors.
  for (int fd : OpenDescriptors()) {
    if (before.count(fd) == 0) Finding("the run left a file descriptor open");
  }

  if (exitCode != 0) Finding("the load ended with an exit code other than 0");
  if (pc::detail::fileCallCounters.reads > ReadBound(size)) {
    Finding("more file reads than a walk linear in the file's size");
  }
  CheckLists();
}

}  // namespace fuzzload
