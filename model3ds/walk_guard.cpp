// The loader's guard against hostile chunk trees (see walk_guard.h).
//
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
#include "model3ds/walk_guard.h"

#include <map>
#include <vector>

namespace {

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
std::vector<TrailEntry> Trail;
constexpr size_t kFirstTrailEntries = 256;

size_t SkipSlot(uint8_t level, uint32_t position, size_t slots) {
  uint64_t h = ((static_cast<uint64_t>(position) << 2) | level) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32) & (slots - 1);
}

void ResetSkips() {
  if (SkipTable.size() != kFirstSkipSlots || ++SkipGeneration == 0) {
    std::vector<SkipEntry>(kFirstSkipSlots).swap(SkipTable);
    SkipGeneration = 1;
  }
  SkipUsed = 0;
  if (Trail.capacity() > kFirstTrailEntries) std::vector<TrailEntry>().swap(Trail);
  Trail.clear();
}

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

// At the end of a level: every iteration that appended nothing may from now
// on be jumped over, up to the next one that did append, or out of the level.
void RecordLevelSkips(uint8_t level, size_t base, uint16_t listed) {
  uint16_t after = listed;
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

}  // namespace

void ResetWalkGuard() {
  ResetSkips();
  NameStretches.clear();
}

LevelGuard StartLevelGuard(uint8_t level) {
  LevelGuard g;
  g.level = level;
  g.base = Trail.size();
  return g;
}

bool JumpOver(LevelGuard& g, uint32_t p, uint16_t listed, uint32_t& target, bool& toEnd) {
  const SkipEntry* skip = FindSkip(g.level, p);
  // Where a stretch begins (the level's start, the iteration after one
  // that appended), every kSkipStride-th position, and a jump.
  g.remembered = g.iteration % kSkipStride == 0 || g.afterAppend || skip != nullptr;
  ++g.iteration;
  g.afterAppend = false;
  if (g.remembered) {
    if (skip != nullptr) Trail.insert(Trail.end(), g.pending, g.pending + g.pendingCount);
    g.pendingCount = 0;
    Trail.push_back(TrailEntry{p, listed});
  } else {
    g.pending[g.pendingCount++] = TrailEntry{p, listed};
  }
  if (skip == nullptr) return false;
  target = skip->target;
  toEnd = skip->toEnd;
  return true;
}

void Walked(LevelGuard& g, uint32_t p, uint16_t listedBefore, uint16_t listedAfter) {
  // An iteration that appended ends a stretch that may be jumped over: its
  // own position is where a jump from before it lands.
  g.afterAppend = listedAfter != listedBefore;
  if (!g.remembered && g.afterAppend) {
    g.pendingCount = 0;
    Trail.push_back(TrailEntry{p, listedBefore});
  }
}

void EndLevelGuard(LevelGuard& g, uint16_t listed) { RecordLevelSkips(g.level, g.base, listed); }

// Consumes the rest of a name that began at first, from the current position.
void ConsumeNameRest(pc::FileChannel& file, uint32_t first) {
  uint32_t at = 0;
  if (pc::filePos(file, at) != pc::err::kNone) return;
  for (;;) {
    auto known = NameStretches.lower_bound(at);
    if (known != NameStretches.end() && known->second.start <= at) {
      const uint32_t stop = known->first;
      const bool zero = known->second.zero;
      if (first < known->second.start) known->second.start = first;
      pc::fileSeek(file, zero ? stop + 1 : stop);
      return;
    }
    const uint32_t until = known == NameStretches.end() ? UINT32_MAX : known->second.start;
    const uint32_t scanFrom = at;
    for (; at < until; ++at) {
      char c = 0;
      if (pc::fileRead(file, &c, 1) != pc::err::kNone) {
        if (at - scanFrom >= kNameStretchMin) NameStretches[at] = NameStretch{first, false};
        pc::fileSeek(file, at);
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
