// The loader's level rules, in one place, and the observer through which a
// tool sees every decision the walk makes (the system itself never sets one).
#pragma once

#include <cstdint>

#include "model3ds/short_string.h"

enum class WalkLevel : uint8_t { kMain, kEditor, kObject, kMesh };

// What a level does with a header it has read.
enum class WalkStep : uint8_t {
  kEndsLevel,   // the level's end test fires: it returns without a seek
  kBadLength,   // P + length falls before the header's end: the level ends
  kPassedOver,  // not acted on: the seek passes over it
  kEditor,      // main level: the editor level walks its sub-chunks
  kObject,      // editor level: name, selection test, the object level
  kMesh,        // object level: the mesh level walks its sub-chunks
  kLight,       // object level: 12 bytes read, not used
  kCamera,      // object level: 32 bytes read, not used
  kVertexList,  // mesh level: the vertex list reader
  kFaceList,    // mesh level: the face list reader
};

// The end test and the action of each level, on the 16-bit id. The length
// check (kBadLength) is the walk's own; this is the rest.
WalkStep StepFor(WalkLevel level, uint16_t id);

// Why the run ends inside the loader (before the process ends).
enum class LoadHalt : uint8_t {
  kListCutShort,  // a list's count, a vertex's 12 or a face's 8 bytes missing
  kLightCutShort,
  kCameraCutShort,
  kTooManyCoordinates,
  kTooLargeForWorld,
  kTooManyFaces,
};

// Every hook may be left empty. Positions are the file offsets the walk uses.
struct WalkObserver {
  // A header read at position by level, and what the level does with it;
  // after() follows once the action is done (not for the steps that end the
  // level, nor when the run ends inside the action).
  void (*header)(WalkLevel level, uint32_t position, uint16_t id, uint32_t length, WalkStep step,
                 void* context) = nullptr;
  void (*after)(WalkLevel level, uint32_t position, void* context) = nullptr;
  // A header that cannot be read (or a position that cannot be sought)
  // ends the level at position.
  void (*levelEnd)(WalkLevel level, uint32_t position, void* context) = nullptr;
  // A named object's name as read, and whether the selection keeps it.
  void (*object)(uint32_t position, const ShortString& name, bool selected,
                 void* context) = nullptr;
  // A list's count as its reader takes it (signed for vertices).
  void (*listCount)(WalkStep list, int32_t count, void* context) = nullptr;
  // The re-walk guard passes over a stretch of this level already walked
  // that appended nothing: from position to target, or out of the level.
  void (*skip)(WalkLevel level, uint32_t position, uint32_t target, bool toEnd,
               void* context) = nullptr;
  void (*halt)(LoadHalt why, void* context) = nullptr;
  void* context = nullptr;
};

// Null in the system: no hook is called.
extern const WalkObserver* LoadObserver;

// Tells the observer, if there is one with a halt hook, why the run ends.
void TellHalt(LoadHalt why);
