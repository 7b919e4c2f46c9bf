// The 3DS chunk walker: streams through the chunk tree from the main chunk
// down to the vertex and face lists of every selected object, reading one
// 6-byte header per chunk and passing over the rest with one seek.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "model3ds/load3ds.h"
#include "pc/pc.h"

namespace {

constexpr uint16_t kMainChunk = 0x4D4D;
constexpr uint16_t kEditorChunk = 0x3D3D;
constexpr uint16_t kNamedObject = 0x4000;
constexpr uint16_t kKeyframer = 0xB000;
constexpr uint16_t kTriangleMesh = 0x4100;
constexpr uint16_t kLight = 0x4600;
constexpr uint16_t kCamera = 0x4700;
constexpr uint16_t kVertexList = 0x4110;
constexpr uint16_t kFaceList = 0x4120;

constexpr uint32_t kHeaderSize = 6;
constexpr uint16_t kLightBytes = 12;   // position: three singles
constexpr uint16_t kCameraBytes = 32;  // position, target, bank, lens: eight singles

struct ChunkHeader {
  uint16_t id;
  uint32_t length;  // from this header's first byte to the next chunk's
};

// What the walking steps and the list readers share during one Load3DS.
struct LoadState {
  pc::FileChannel file;
  float divFactor;
  FaceArray* faces;
  VertexArray* vertices;
  uint16_t VertexBase;  // vertex count when the current mesh was entered
};

bool ReadHeader(LoadState& s, ChunkHeader& h) {
  uint8_t b[kHeaderSize];
  if (pc::fileRead(s.file, b, kHeaderSize) != pc::err::kNone) return false;
  h.id = static_cast<uint16_t>(b[0] | (b[1] << 8));
  h.length = static_cast<uint32_t>(b[2]) | (static_cast<uint32_t>(b[3]) << 8) |
             (static_cast<uint32_t>(b[4]) << 16) | (static_cast<uint32_t>(b[5]) << 24);
  return true;
}

using EndTest = bool (*)(uint16_t id);
using ChunkAction = void (*)(LoadState& s, uint16_t id);

enum Level : uint8_t { kMainLevel, kEditorLevel, kObjectLevel, kMeshLevel };

// ---- Walks that change nothing ---------------------------------------------
// No level knows where its parent ends, so a hostile file can send every
// level through the same run of chunks again and again (editors that all jump
// to one run of objects, objects to one run of meshes, ...), multiplying the
// header reads. An iteration of a level that appends nothing to the lists
// depends only on the file, the selection and where it stands (the readers'
// counts matter only when they append), so once a stretch of such
// iterations has been walked, walking it again would change nothing: the
// walk jumps over it. The caller seeks on from its own position afterwards,
// so where a skipped walk would have left the file does not matter either.
// Well-formed files never walk a position twice at one level, so nothing is
// ever skipped in them.

// Where the walk may jump from (level, position): to `target`, or out of the
// level when toEnd is set. Fixed size; when full, nothing more is recorded
// and the walk simply does the work.
struct SkipEntry {
  uint32_t generation;  // valid in the Load3DS call of this number only
  uint32_t position;
  uint32_t target;
  uint8_t level;
  bool toEnd;
};
constexpr uint32_t kSkipSlots = 1u << 14;
constexpr uint32_t kSkipProbes = 64;
SkipEntry SkipTable[kSkipSlots];
uint32_t SkipGeneration = 0;

// The positions each open level has walked, with the list sizes met there;
// a level's entries lie above those of the levels that enclose it.
struct TrailEntry {
  uint32_t position;
  uint16_t listed;  // vertex count + face count at the start of the iteration
};
constexpr uint32_t kTrailSize = 1u << 14;
TrailEntry Trail[kTrailSize];
uint32_t TrailTop = 0;

uint32_t SkipSlot(uint8_t level, uint32_t position) {
  return ((position * 2654435761u) ^ (level * 0x9E3779B9u)) & (kSkipSlots - 1);
}

const SkipEntry* FindSkip(uint8_t level, uint32_t position) {
  for (uint32_t i = SkipSlot(level, position), n = 0; n < kSkipProbes;
       i = (i + 1) & (kSkipSlots - 1), ++n) {
    const SkipEntry& e = SkipTable[i];
    if (e.generation != SkipGeneration) return nullptr;
    if (e.level == level && e.position == position) return &e;
  }
  return nullptr;
}

void RecordSkip(uint8_t level, uint32_t position, uint32_t target, bool toEnd) {
  // A crowded neighbourhood just records less.
  for (uint32_t i = SkipSlot(level, position), n = 0; n < kSkipProbes;
       i = (i + 1) & (kSkipSlots - 1), ++n) {
    SkipEntry& e = SkipTable[i];
    if (e.generation != SkipGeneration || (e.level == level && e.position == position)) {
      e = SkipEntry{SkipGeneration, position, target, level, toEnd};
      return;
    }
  }
}

uint16_t Listed(const LoadState& s) {
  return static_cast<uint16_t>(s.vertices->count + s.faces->count);
}

// At the end of a level: every iteration that appended nothing may from now
// on be jumped over, up to the next one that did append, or out of the level.
void RecordLevelSkips(LoadState& s, uint8_t level, uint32_t base, bool complete) {
  if (complete) {
    uint16_t after = Listed(s);
    uint32_t target = 0;
    bool toEnd = true;
    for (uint32_t i = TrailTop; i-- > base;) {
      if (Trail[i].listed == after) {
        RecordSkip(level, Trail[i].position, target, toEnd);
      } else {
        target = Trail[i].position;
        toEnd = false;
      }
      after = Trail[i].listed;
    }
  }
  TrailTop = base;
}

// One level of the tree. No level knows where its parent ends: it runs until
// its end test fires or a header cannot be read, and the level above seeks on
// from its own saved position. A chunk whose next position (P + length, mod
// 2^32) lies before the end of its own header would send the walk back over
// bytes already read, for ever; such a chunk is not acted on and ends the
// level where it stands.
void WalkLevel(LoadState& s, uint8_t level, EndTest ends, ChunkAction act) {
  const uint32_t base = TrailTop;
  bool complete = true;
  for (;;) {
    uint32_t p = 0;
    if (pc::filePos(s.file, p) != pc::err::kNone) break;
    if (TrailTop < kTrailSize) {
      Trail[TrailTop++] = TrailEntry{p, Listed(s)};
    } else {
      complete = false;
    }
    if (const SkipEntry* skip = FindSkip(level, p)) {
      if (skip->toEnd) break;
      if (pc::fileSeek(s.file, skip->target) != pc::err::kNone) break;
      continue;
    }
    ChunkHeader h;
    if (!ReadHeader(s, h)) break;
    if (ends(h.id)) break;
    uint32_t next = p + h.length;
    if (static_cast<uint64_t>(next) < static_cast<uint64_t>(p) + kHeaderSize) break;
    act(s, h.id);
    if (pc::fileSeek(s.file, next) != pc::err::kNone) break;
  }
  RecordLevelSkips(s, level, base, complete);
}

// A name that runs into the end of the file stops there with what it has.
ShortString ReadName(LoadState& s) {
  ShortString name;
  for (;;) {
    char c = 0;
    if (pc::fileRead(s.file, &c, 1) != pc::err::kNone || c == 0) return name;
    if (name.length < 255) name.text[name.length++] = c;
  }
}

// Reads bytes that are not used; a light or camera cut short ends the run.
void SkipOrEnd(LoadState& s, uint16_t count) {
  uint8_t unused[kCameraBytes];
  if (pc::fileRead(s.file, unused, count) != pc::err::kNone) pc::halt(0);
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

bool MeshEnds(uint16_t id) { return !(id > kTriangleMesh && id < 0x4200); }
bool ObjectEnds(uint16_t id) { return !(id > kNamedObject && id < 0x5000); }
bool EditorEnds(uint16_t id) { return id == kKeyframer; }
bool MainNeverEnds(uint16_t) { return false; }

void MeshAction(LoadState& s, uint16_t id) {
  if (id == kVertexList) ReadPointArray(s.file, s.divFactor, *s.vertices);
  if (id == kFaceList) ReadFaceArray(s.file, s.VertexBase, *s.faces);
}

void ReadMeshChunk(LoadState& s) {
  s.VertexBase = s.vertices->count;
  WalkLevel(s, kMeshLevel, MeshEnds, MeshAction);
}

void ObjectAction(LoadState& s, uint16_t id) {
  if (id == kTriangleMesh) ReadMeshChunk(s);
  if (id == kLight) SkipOrEnd(s, kLightBytes);
  if (id == kCamera) SkipOrEnd(s, kCameraBytes);
}

// A skipped object is left unread: the editor level passes over it whole.
void ReadObjectChunk(LoadState& s) {
  if (!Selected(UpperStr(ReadName(s)))) return;
  WalkLevel(s, kObjectLevel, ObjectEnds, ObjectAction);
}

void EditorAction(LoadState& s, uint16_t id) {
  if (id == kNamedObject) ReadObjectChunk(s);
}

void ReadEditorChunk(LoadState& s) { WalkLevel(s, kEditorLevel, EditorEnds, EditorAction); }

void MainAction(LoadState& s, uint16_t id) {
  if (id == kEditorChunk) ReadEditorChunk(s);
}

// The renderer indexes its per-vertex records with these, so a face that
// names a vertex the file does not hold makes the whole model unusable.
bool FacesWithinVertices(const FaceArray& faces, uint16_t vertexCount) {
  for (uint16_t i = 0; i < faces.count; ++i) {
    const ModelFace& f = faces.entries[i];
    if (f.a >= vertexCount || f.b >= vertexCount || f.c >= vertexCount) return false;
  }
  return true;
}

}  // namespace

bool Load3DS(ShortString name, float divFactor, FaceArray& faces, VertexArray& vertices) {
  if (std::memchr(name.text, '.', name.length) == nullptr) {
    for (char c : {'.', '3', 'D', 'S'}) {
      if (name.length < 255) name.text[name.length++] = c;
    }
  }
  char hostName[256];
  std::memcpy(hostName, name.text, name.length);
  hostName[name.length] = '\0';

  // A new generation empties the skip table without clearing it.
  if (++SkipGeneration == 0) {
    for (SkipEntry& e : SkipTable) e = SkipEntry{};
    SkipGeneration = 1;
  }
  TrailTop = 0;
  LoadState s;
  s.divFactor = divFactor;
  s.faces = &faces;
  s.vertices = &vertices;
  s.VertexBase = 0;
  pc::fileAssign(s.file, hostName);
  if (pc::fileReset(s.file) != pc::err::kNone) return false;

  vertices.count = 0;
  faces.count = 0;
  for (ShortString& slot : ObjectSelection) slot = UpperStr(slot);

  // The main chunk's own length is not used: the main level walks on through
  // whatever follows it until a header cannot be read.
  ChunkHeader first;
  if (ReadHeader(s, first) && first.id == kMainChunk) WalkLevel(s, kMainLevel, MainNeverEnds, MainAction);
  pc::fileClose(s.file);

  return vertices.count != 0 && faces.count != 0 && FacesWithinVertices(faces, vertices.count);
}
