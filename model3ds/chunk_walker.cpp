// The 3DS chunk walker: streams through the chunk tree from the main chunk
// down to the vertex and face lists of every selected object, reading one
// 6-byte header per chunk and passing over the rest with one seek.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "model3ds/chunk_ids.h"
#include "model3ds/chunk_walk.h"
#include "model3ds/load3ds.h"
#include "model3ds/walk_guard.h"
#include "pc/pc.h"

namespace {

using namespace chunk_id;

constexpr uint32_t kHeaderSize = 6;

struct ChunkHeader {
  uint16_t id;
  uint32_t length;  // from this header's first byte to the next chunk's
};

// What the walking steps and the list readers share during one Load3DS.
struct LoadState {
  pc::FileChannel* file;
  float divFactor;
  FaceArray* faces;
  VertexArray* vertices;
  uint16_t VertexBase;  // vertex count when the current mesh was entered
};

bool ReadHeader(LoadState& s, ChunkHeader& h) {
  uint8_t b[kHeaderSize];
  if (pc::fileRead(*s.file, b, kHeaderSize) != pc::err::kNone) return false;
  h.id = static_cast<uint16_t>(b[0] | (b[1] << 8));
  h.length = static_cast<uint32_t>(b[2]) | (static_cast<uint32_t>(b[3]) << 8) |
             (static_cast<uint32_t>(b[4]) << 16) | (static_cast<uint32_t>(b[5]) << 24);
  return true;
}

uint16_t Listed(const LoadState& s) {
  return static_cast<uint16_t>(s.vertices->count + s.faces->count);
}

void Tell(const WalkObserver* o, WalkLevel level, uint32_t p, const ChunkHeader& h, WalkStep step) {
  if (o != nullptr && o->header != nullptr) o->header(level, p, h.id, h.length, step, o->context);
}

void ReadMeshChunk(LoadState& s);
void ReadObjectChunk(LoadState& s, uint32_t position);
void ReadEditorChunk(LoadState& s);
void SkipOrEnd(LoadState& s, uint16_t count, LoadHalt why);

void Act(LoadState& s, WalkStep step, uint32_t position) {
  switch (step) {
    case WalkStep::kEditor:
      ReadEditorChunk(s);
      break;
    case WalkStep::kObject:
      ReadObjectChunk(s, position);
      break;
    case WalkStep::kMesh:
      ReadMeshChunk(s);
      break;
    case WalkStep::kLight:
      SkipOrEnd(s, kLightBytes, LoadHalt::kLightCutShort);
      break;
    case WalkStep::kCamera:
      SkipOrEnd(s, kCameraBytes, LoadHalt::kCameraCutShort);
      break;
    case WalkStep::kVertexList:
      ReadPointArray(*s.file, s.divFactor, *s.vertices);
      break;
    case WalkStep::kFaceList:
      ReadFaceArray(*s.file, s.VertexBase, *s.faces);
      break;
    default:
      break;
  }
}

// One level of the tree. No level knows where its parent ends: it runs until
// its end test fires or a header cannot be read, and the level above seeks on
// from its own saved position. A chunk whose next position (P + length, mod
// 2^32) lies before the end of its own header would send the walk back over
// bytes already read, for ever; such a chunk is not acted on and ends the
// level where it stands.
void LevelWalk(LoadState& s, WalkLevel level) {
  const WalkObserver* o = LoadObserver;
  LevelGuard guard = StartLevelGuard(static_cast<uint8_t>(level));
  for (;;) {
    uint32_t p = 0;
    if (pc::filePos(*s.file, p) != pc::err::kNone) break;
    const uint16_t listedBefore = Listed(s);
    uint32_t target = 0;
    bool toEnd = false;
    if (JumpOver(guard, p, listedBefore, target, toEnd)) {
      if (o != nullptr && o->skip != nullptr) o->skip(level, p, target, toEnd, o->context);
      if (toEnd) break;
      if (pc::fileSeek(*s.file, target) != pc::err::kNone) break;
      continue;
    }
    ChunkHeader h;
    if (!ReadHeader(s, h)) {
      if (o != nullptr && o->levelEnd != nullptr) o->levelEnd(level, p, o->context);
      break;
    }
    WalkStep step = StepFor(level, h.id);
    if (step == WalkStep::kEndsLevel) {
      Tell(o, level, p, h, step);
      break;
    }
    uint32_t next = p + h.length;
    if (static_cast<uint64_t>(next) < static_cast<uint64_t>(p) + kHeaderSize) {
      Tell(o, level, p, h, WalkStep::kBadLength);
      break;
    }
    Tell(o, level, p, h, step);
    Act(s, step, p);
    Walked(guard, p, listedBefore, Listed(s));
    if (o != nullptr && o->after != nullptr) o->after(level, p, o->context);
    if (pc::fileSeek(*s.file, next) != pc::err::kNone) break;
  }
  EndLevelGuard(guard, Listed(s));
}

// ---- Names ------------------------------------------------------------------
// Only the bytes a name is compared by are read, a byte at a time (never
// more than the longest selection slot needs, so none under "*"); the guard
// consumes the rest (see walk_guard.cpp).
uint16_t NameBytesKept = 255;  // how much of a name the selection can tell apart

uint16_t NameBytesNeeded() {
  if (LoadObserver != nullptr) return 255;  // a tool shows the name
  uint16_t longest = 0;
  for (const ShortString& slot : ObjectSelection) {
    if (slot.length == 0) break;
    if (slot.length == 1 && slot.text[0] == '*') return 0;  // every name is accepted
    if (slot.length > longest) longest = slot.length;
  }
  // One byte beyond the longest slot tells a longer name from an equal one.
  return longest < 255 ? static_cast<uint16_t>(longest + 1) : 255;
}

// A name that runs into the end of the file stops there with what it has.
ShortString ReadName(LoadState& s) {
  ShortString name;
  uint32_t first = 0;
  if (pc::filePos(*s.file, first) != pc::err::kNone) return name;
  while (name.length < NameBytesKept) {
    char c = 0;
    if (pc::fileRead(*s.file, &c, 1) != pc::err::kNone || c == 0) return name;
    name.text[name.length++] = c;
  }
  ConsumeNameRest(*s.file, first);
  return name;
}

// Reads bytes that are not used; a light or camera cut short ends the run.
void SkipOrEnd(LoadState& s, uint16_t count, LoadHalt why) {
  uint8_t unused[kCameraBytes];
  if (pc::fileRead(*s.file, unused, count) != pc::err::kNone) {
    TellHalt(why);
    pc::halt(0);
  }
}

bool Selected(const ShortString& upperName) {
  for (const ShortString& slot : ObjectSelection) {
    if (slot.length == 0) return false;
    if ((slot.length == 1 && slot.text[0] == '*') || ShortStringEquals(slot, upperName)) {
      return true;
    }
  }
  return false;
}

void ReadMeshChunk(LoadState& s) {
  s.VertexBase = s.vertices->count;
  LevelWalk(s, WalkLevel::kMesh);
}

// A skipped object is left unread: the editor level passes over it whole.
void ReadObjectChunk(LoadState& s, uint32_t position) {
  const ShortString name = ReadName(s);
  const bool selected = Selected(UpperStr(name));
  if (LoadObserver != nullptr && LoadObserver->object != nullptr) {
    LoadObserver->object(position, name, selected, LoadObserver->context);
  }
  if (selected) LevelWalk(s, WalkLevel::kObject);
}

void ReadEditorChunk(LoadState& s) { LevelWalk(s, WalkLevel::kEditor); }

// The renderer indexes its per-vertex records with these, so a face that
// names a vertex the file does not hold makes the whole model unusable.
// The highest index decides: taken two faces at a time in vector lanes (a
// face is four 16-bit fields, its key masked out), the last odd face alone.
bool FacesWithinVertices(const FaceArray& faces, uint16_t vertexCount) {
  using Lanes = uint16_t __attribute__((vector_size(16)));
  static_assert(sizeof(ModelFace) == 8 && offsetof(ModelFace, a) == 2);
  const Lanes indices = {0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0xFFFF, 0xFFFF};
  Lanes highestLanes = {};
  unsigned i = 0;
  for (; i + 2 <= faces.count; i += 2) {
    Lanes pair;
    std::memcpy(&pair, &faces.entries[i], sizeof pair);
    pair &= indices;
    highestLanes = pair > highestLanes ? pair : highestLanes;
  }
  uint16_t highest = 0;
  for (int lane = 0; lane < 8; ++lane)
    highest = std::max(highest, static_cast<uint16_t>(highestLanes[lane]));
  if (i < faces.count) {
    const ModelFace& f = faces.entries[i];
    highest = std::max({highest, f.a, f.b, f.c});
  }
  return faces.count == 0 || highest < vertexCount;
}

}  // namespace

const WalkObserver* LoadObserver = nullptr;

void TellHalt(LoadHalt why) {
  if (LoadObserver != nullptr && LoadObserver->halt != nullptr) {
    LoadObserver->halt(why, LoadObserver->context);
  }
}

WalkStep StepFor(WalkLevel level, uint16_t id) {
  switch (level) {
    case WalkLevel::kMain:
      return id == kEditor ? WalkStep::kEditor : WalkStep::kPassedOver;
    case WalkLevel::kEditor:
      if (id == kKeyframer) return WalkStep::kEndsLevel;
      return id == kNamedObject ? WalkStep::kObject : WalkStep::kPassedOver;
    case WalkLevel::kObject:
      if (!(id > kNamedObject && id < kObjectRangeEnd)) return WalkStep::kEndsLevel;
      if (id == kTriangleMesh) return WalkStep::kMesh;
      if (id == kLight) return WalkStep::kLight;
      if (id == kCamera) return WalkStep::kCamera;
      return WalkStep::kPassedOver;
    case WalkLevel::kMesh:
      if (!(id > kTriangleMesh && id < kMeshRangeEnd)) return WalkStep::kEndsLevel;
      if (id == kVertexList) return WalkStep::kVertexList;
      if (id == kFaceList) return WalkStep::kFaceList;
      return WalkStep::kPassedOver;
  }
  return WalkStep::kPassedOver;
}

ShortString ModelFileName(ShortString name) {
  if (std::memchr(name.text, '.', name.length) == nullptr) {
    for (char c : {'.', '3', 'D', 'S'}) {
      if (name.length < 255) name.text[name.length++] = c;
    }
  }
  return name;
}

bool Load3DS(ShortString name, float divFactor, FaceArray& faces, VertexArray& vertices) {
  name = ModelFileName(name);
  char hostName[256];
  std::memcpy(hostName, name.text, name.length);
  hostName[name.length] = '\0';

  pc::FileChannel file;
  pc::fileAssign(file, hostName);
  if (pc::fileReset(file) != pc::err::kNone) return false;
  return Load3DSFile(file, divFactor, faces, vertices);
}

bool Load3DSFile(pc::FileChannel& file, float divFactor, FaceArray& faces, VertexArray& vertices) {
  ResetWalkGuard();
  LoadState s;
  s.file = &file;
  s.divFactor = divFactor;
  s.faces = &faces;
  s.vertices = &vertices;
  s.VertexBase = 0;

  vertices.count = 0;
  faces.count = 0;
  for (ShortString& slot : ObjectSelection) slot = UpperStr(slot);
  NameBytesKept = NameBytesNeeded();

  // The main chunk's own length is not used: the main level walks on through
  // whatever follows it until a header cannot be read.
  ChunkHeader first;
  if (ReadHeader(s, first) && first.id == kMain) LevelWalk(s, WalkLevel::kMain);
  pc::fileClose(file);

  return vertices.count != 0 && faces.count != 0 && FacesWithinVertices(faces, vertices.count);
}
