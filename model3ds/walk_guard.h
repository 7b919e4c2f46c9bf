// The loader's guard against hostile chunk trees. No level knows where its
// parent ends, so a file can send the walk through the same chunks again
// and again, and have an object's long name read again each time. Behind
// these few calls the walk's reads stay linear in the file's size (see
// walk_guard.cpp); a well-formed file never makes the guard act.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/pc.h"

// Every how many iterations a level remembers its position.
constexpr uint32_t kSkipStride = 16;

// A position a level walked, with the lists' size there (vertex count +
// face count at the start of the iteration).
struct TrailEntry {
  uint32_t position;
  uint16_t listed;
};

// One level's part of the guard, from its start to its end.
struct LevelGuard {
  uint8_t level = 0;
  size_t base = 0;  // the level's first entry on the trail
  uint32_t iteration = 0;
  bool afterAppend = false;  // the iteration before appended to the lists
  bool remembered = false;   // this iteration's position is on the trail
  // The iterations since the last one remembered: remembered after all when
  // the walk meets a position it may jump from, as a walk that came there
  // once may come again.
  TrailEntry pending[kSkipStride];
  uint32_t pendingCount = 0;
};

// A new load: what a hostile file took is given back.
void ResetWalkGuard();

// A level begins.
LevelGuard StartLevelGuard(uint8_t level);
// The level stands at position p with listed entries in the lists. True
// when walking on from there would change nothing: the walk goes to target
// instead, or out of the level when toEnd is set.
bool JumpOver(LevelGuard& g, uint32_t p, uint16_t listed, uint32_t& target, bool& toEnd);
// The iteration at p was walked: the lists held listedBefore entries
// before it and listedAfter after it.
void Walked(LevelGuard& g, uint32_t p, uint16_t listedBefore, uint16_t listedAfter);
// The level ends, with listed entries in the lists.
void EndLevelGuard(LevelGuard& g, uint16_t listed);

// Consumes the rest of a name that began at first, from the file's
// position, with what earlier names found out.
void ConsumeNameRest(pc::FileChannel& file, uint32_t first);
