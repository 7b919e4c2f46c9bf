// The vertex and face list readers: scaled integer coordinates and rebased
// vertex indices, appended to the shared lists within their fixed capacity.
#include <cmath>
#include <cstdint>

#include "model3ds/chunk_walk.h"
#include "model3ds/little_endian.h"
#include "model3ds/load3ds.h"
#include "pc/pc.h"

namespace {

void TellCount(WalkStep list, int32_t count) {
  if (LoadObserver != nullptr && LoadObserver->listCount != nullptr) {
    LoadObserver->listCount(list, count, LoadObserver->context);
  }
}

[[noreturn]] void LimitMessage(LoadHalt why, const char* text) {
  TellHalt(why);
  pc::consoleWriteLine(text);
  pc::halt(0);
}

// A list that ends early ends the run without a word.
void ReadOrEnd(pc::FileChannel& file, void* data, uint16_t count) {
  if (pc::fileRead(file, data, count) != pc::err::kNone) {
    TellHalt(LoadHalt::kListCutShort);
    pc::halt(0);
  }
}

// The quotient is taken in double from the two singles and truncated toward
// zero; the world test sees the whole quotient, so nothing wraps on the way
// to 16 bits. Its truncation is at most 400 in magnitude exactly when the
// quotient itself is below 401, so the test is made on the quotient and the
// conversion truncates. A quotient that is not a number or not finite (a NaN
// or infinite coordinate, a zero divisor) fails the test as well: it can
// never be converted to an integer.
bool ScaleCoordinate(float coordinate, float divFactor, int16_t& out) {
  const double q = static_cast<double>(coordinate) / static_cast<double>(divFactor);
  if (!(std::fabs(q) < kWorldLimit + 1)) return false;
  out = static_cast<int16_t>(static_cast<int32_t>(q));
  return true;
}

}  // namespace

void ReadPointArray(pc::FileChannel& file, float divFactor, VertexArray& vertices) {
  uint8_t countBytes[2];
  ReadOrEnd(file, countBytes, 2);
  int16_t n = static_cast<int16_t>(Le16(countBytes));
  TellCount(WalkStep::kVertexList, n);
  // Only this reader appends: the count is kept here and stored with each
  // vertex, so that a run that ends finds it as it was.
  uint16_t count = vertices.count;
  for (int16_t k = 0; k < n; ++k) {
    // All 701 entries in use: refused before the vertex's bytes are read.
    if (count > ARRAY_MAXCOORDS) {
      LimitMessage(LoadHalt::kTooManyCoordinates,
                   "Too many coordinates. Increase ARRAY_MAXCOORDS constant.");
    }
    uint8_t xyz[12];
    ReadOrEnd(file, xyz, 12);
    ModelVertex v;
    if (!ScaleCoordinate(LeSingle(xyz), divFactor, v.x) ||
        !ScaleCoordinate(LeSingle(xyz + 4), divFactor, v.y) ||
        !ScaleCoordinate(LeSingle(xyz + 8), divFactor, v.z)) {
      LimitMessage(LoadHalt::kTooLargeForWorld,
                   "Coordinates too large for world. Increase DIVFACTOR constant.");
    }
    vertices.entries[count] = v;
    vertices.count = ++count;
  }
}

void ReadFaceArray(pc::FileChannel& file, uint16_t base, FaceArray& faces) {
  uint8_t countBytes[2];
  ReadOrEnd(file, countBytes, 2);
  uint16_t n = Le16(countBytes);
  TellCount(WalkStep::kFaceList, n);
  uint16_t count = faces.count;  // as for the vertices
  for (uint16_t k = 0; k < n; ++k) {
    if (count > ARRAY_MAXFACES) {
      LimitMessage(LoadHalt::kTooManyFaces, "Too many faces. Increase ARRAY_MAXFACES constant.");
    }
    uint8_t face[8];  // a, b, c, flags; the flags are not used
    ReadOrEnd(file, face, 8);
    ModelFace& f = faces.entries[count];
    f.a = static_cast<uint16_t>(Le16(face) + base);
    f.b = static_cast<uint16_t>(Le16(face + 2) + base);
    f.c = static_cast<uint16_t>(Le16(face + 4) + base);
    faces.count = ++count;
  }
}
