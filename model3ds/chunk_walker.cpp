// The 3DS chunk walker: streams through the chunk tree from the main chunk
// down to the vertex and face lists of every selected object, reading one
// 6-byte header per chunk and passing over the rest with one seek.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

#include "model3ds/chunk_ids.h"
#include "model3ds/chunk_walk.h"
#include "model3ds/load3ds.h"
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
//
// A level remembers the position it started at, every kSkipStride-th
// position after it, every position whose iteration appended and the one
// after each of those (where a jump to it goes on). A walk that comes back
// to a position walked before meets one it may jump from within
// kSkipStride iterations, and then remembers the ones it walked on the way
// (at most kSkipStride - 1, held meanwhile), so the next walk that comes
// there jumps at once: each (level, position) is walked at most twice
// without appending (the last few of a level, which lead to no jump, at
// most kSkipStride times), and appending iterations are bounded by the
// lists' capacity, so a walk reads a number of headers linear in the
// file's size.
// A table with a fixed size would have to forget positions, and a file
// built to outgrow it would be walked again and again; this one grows with
// the positions a file makes the walk meet again, and by one entry per
// kSkipStride headers otherwise: a file of nothing but chunks, walked once,
// costs about 1.5 bytes of table and trail per header, less than its own
// size. Well-formed files use the first table.

// Where the walk may jump from (level, position): to target, or out of the
// level when toEnd is set. An entry is in use when it was made by the
// current load (its generation), so a new load empties the table by counting
// on instead of clearing every slot.
struct SkipEntry {
  uint32_t position;
  uint32_t target;
  uint8_t level;
  bool toEnd;
  uint16_t generation;  // 0: never used
};
constexpr size_t kFirstSkipSlots = 128;  // a power of two
std::vector<SkipEntry> SkipTable;        // open addressing, at most half full
size_t SkipUsed = 0;
uint16_t SkipGeneration = 0;

// The positions each open level has walked, with the list sizes met there;
// a level's entries lie above those of the levels that enclose it.
struct TrailEntry {
  uint32_t position;
  uint16_t listed;  // vertex count + face count at the start of the iteration
};
std::vector<TrailEntry> Trail;
constexpr size_t kFirstTrailEntries = 256;
constexpr uint32_t kSkipStride = 16;

size_t SkipSlot(uint8_t level, uint32_t position, size_t slots) {
  uint64_t h = ((static_cast<uint64_t>(position) << 2) | level) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32) & (slots - 1);
}

// Gives back what a hostile file took.
void ResetSkips() {
  if (SkipTable.size() != kFirstSkipSlots || ++SkipGeneration == 0) {
    std::vector<SkipEntry>(kFirstSkipSlots).swap(SkipTable);
    SkipGeneration = 1;
  }
  SkipUsed = 0;
  if (Trail.capacity() > kFirstTrailEntries) std::vector<TrailEntry>().swap(Trail);
  Trail.clear();
}

void ResetNames();

const SkipEntry* FindSkip(uint8_t level, uint32_t position) {
  const size_t mask = SkipTable.size() - 1;
  for (size_t i = SkipSlot(level, position, SkipTable.size());; i = (i + 1) & mask) {
    const SkipEntry& e = SkipTable[i];
    if (e.generation != SkipGeneration) return nullptr;
    if (e.level == level && e.position == position) return &e;
  }
}

void PlaceSkip(std::vector<SkipEntry>& table, const SkipEntry& entry) {
  const size_t mask = table.size() - 1;
  for (size_t i = SkipSlot(entry.level, entry.position, table.size());; i = (i + 1) & mask) {
    SkipEntry& e = table[i];
    const bool used = e.generation == SkipGeneration;
    if (!used || (e.level == entry.level && e.position == entry.position)) {
      if (!used) ++SkipUsed;
      e = entry;
      return;
    }
  }
}

void RecordSkip(uint8_t level, uint32_t position, uint32_t target, bool toEnd) {
  if (2 * (SkipUsed + 1) > SkipTable.size()) {
    std::vector<SkipEntry> bigger(2 * SkipTable.size());
    SkipUsed = 0;
    for (const SkipEntry& e : SkipTable) {
      if (e.generation == SkipGeneration) PlaceSkip(bigger, e);
    }
    SkipTable.swap(bigger);
  }
  PlaceSkip(SkipTable, SkipEntry{position, target, level, toEnd, SkipGeneration});
}

uint16_t Listed(const LoadState& s) {
  return static_cast<uint16_t>(s.vertices->count + s.faces->count);
}

// At the end of a level: every iteration that appended nothing may from now
// on be jumped over, up to the next one that did append, or out of the level.
void RecordLevelSkips(LoadState& s, uint8_t level, size_t base) {
  uint16_t after = Listed(s);
  uint32_t target = 0;
  bool toEnd = true;
  for (size_t i = Trail.size(); i-- > base;) {
    if (Trail[i].listed == after) {
      RecordSkip(level, Trail[i].position, target, toEnd);
    } else {
      target = Trail[i].position;
      toEnd = false;
    }
    after = Trail[i].listed;
  }
  Trail.resize(base);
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
  const uint8_t levelNumber = static_cast<uint8_t>(level);
  const size_t base = Trail.size();
  bool afterAppend = false;
  // The iterations since the last one remembered: remembered after all when
  // the walk meets a position it may jump from, as a walk that came here
  // once may come again.
  TrailEntry pending[kSkipStride];
  uint32_t pendingCount = 0;
  for (uint32_t iteration = 0;; ++iteration) {
    uint32_t p = 0;
    if (pc::filePos(*s.file, p) != pc::err::kNone) break;
    const uint16_t listedBefore = Listed(s);
    const SkipEntry* skip = FindSkip(levelNumber, p);
    // Where a stretch begins (the level's start, the iteration after one
    // that appended), every kSkipStride-th position, and a jump.
    const bool remembered = iteration % kSkipStride == 0 || afterAppend || skip != nullptr;
    afterAppend = false;
    if (remembered) {
      if (skip != nullptr) Trail.insert(Trail.end(), pending, pending + pendingCount);
      pendingCount = 0;
      Trail.push_back(TrailEntry{p, listedBefore});
    } else {
      pending[pendingCount++] = TrailEntry{p, listedBefore};
    }
    if (skip != nullptr) {
      const bool toEnd = skip->toEnd;
      const uint32_t target = skip->target;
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
    // An iteration that appended ends a stretch that may be jumped over:
    // its own position is where a jump from before it lands.
    afterAppend = Listed(s) != listedBefore;
    if (!remembered && afterAppend) {
      pendingCount = 0;
      Trail.push_back(TrailEntry{p, listedBefore});
    }
    if (o != nullptr && o->after != nullptr) o->after(level, p, o->context);
    if (pc::fileSeek(*s.file, next) != pc::err::kNone) break;
  }
  RecordLevelSkips(s, levelNumber, base);
}

// ---- Names ------------------------------------------------------------------
// A walk that appends cannot be passed over, so an object that many chunks
// lead to is walked again each time, as long as the lists have room (up to
// 1,402 times), and each walk would read its whole name again: a name as long
// as the file then costs 1,402 times the file's size. So the bytes a name is
// compared by are read, a byte at a time (never more than the longest
// selection slot needs, so none under "*"), and the rest is consumed with
// what earlier names found: each stretch of non-zero bytes, once scanned,
// ends at the zero byte (or the end of the file) that ended it, whichever
// name it began in. Only stretches of kNameStretchMin bytes or more are
// kept: a shorter one costs no more to scan again than to look up, and so
// the stretches kept, which never overlap, number at most one per
// kNameStretchMin bytes of the file.

// Scanned stretches that end at the same stop, keyed by that stop: first
// byte of the earliest name that led there, and whether the stop is a zero
// byte (the name ends after it) or the end of the file (the name ends there).
struct NameStretch {
  uint32_t start;
  bool zero;
};
std::map<uint32_t, NameStretch> NameStretches;
constexpr uint32_t kNameStretchMin = 16;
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

// Consumes the rest of a name that began at first, from the current position.
void ConsumeNameRest(LoadState& s, uint32_t first) {
  uint32_t at = 0;
  if (pc::filePos(*s.file, at) != pc::err::kNone) return;
  for (;;) {
    auto known = NameStretches.lower_bound(at);
    if (known != NameStretches.end() && known->second.start <= at) {
      const uint32_t stop = known->first;
      const bool zero = known->second.zero;
      if (first < known->second.start) known->second.start = first;
      pc::fileSeek(*s.file, zero ? stop + 1 : stop);
      return;
    }
    const uint32_t until = known == NameStretches.end() ? UINT32_MAX : known->second.start;
    const uint32_t scanFrom = at;
    for (; at < until; ++at) {
      char c = 0;
      if (pc::fileRead(*s.file, &c, 1) != pc::err::kNone) {
        if (at - scanFrom >= kNameStretchMin) NameStretches[at] = NameStretch{first, false};
        pc::fileSeek(*s.file, at);
        return;
      }
      if (c == 0) {
        if (at - scanFrom >= kNameStretchMin) NameStretches[at] = NameStretch{first, true};
        return;
      }
    }
    // Reached a stretch scanned before: its stop is this name's too.
  }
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
  ConsumeNameRest(s, first);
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

void ResetNames() {
  NameStretches.clear();
  NameBytesKept = NameBytesNeeded();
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
  for (int lane = 0; lane < 8; ++lane) highest = std::max(highest, static_cast<uint16_t>(highestLanes[lane]));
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
  ResetSkips();
  LoadState s;
  s.file = &file;
  s.divFactor = divFactor;
  s.faces = &faces;
  s.vertices = &vertices;
  s.VertexBase = 0;

  vertices.count = 0;
  faces.count = 0;
  for (ShortString& slot : ObjectSelection) slot = UpperStr(slot);
  ResetNames();

  // The main chunk's own length is not used: the main level walks on through
  // whatever follows it until a header cannot be read.
  ChunkHeader first;
  if (ReadHeader(s, first) && first.id == kMain) LevelWalk(s, WalkLevel::kMain);
  pc::fileClose(file);

  return vertices.count != 0 && faces.count != 0 && FacesWithinVertices(faces, vertices.count);
}
