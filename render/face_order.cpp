// Painter's ordering: one depth key per face from its three vertex depths,
// and the in-place quicksort that puts the nearest face first.
#include "render/face_order.h"

#include <cstdint>

#include "model3ds/lists.h"
#include "render/transform.h"

void ComputeFaceKeys() {
  const int16_t count = static_cast<int16_t>(FaceList.count);
  for (int16_t i = 0; i < count; ++i) {
    ModelFace& f = FaceList.entries[i];
    const int16_t d0 = ViewVertices[f.a].depth;
    const int16_t d1 = ViewVertices[f.b].depth;
    const int16_t d2 = ViewVertices[f.c].depth;
    // 16-bit sums halved by arithmetic shifts (toward minus infinity); the
    // third vertex weighs as much as the other two together.
    const int16_t half = static_cast<int16_t>(static_cast<int16_t>(d0 + d1) >> 1);
    f.key = static_cast<int16_t>(static_cast<int16_t>(half + d2) >> 1);
  }
}

void SortFaces(int16_t first, int16_t last) {
  ModelFace* const faces = FaceList.entries;
  int16_t i = first;
  int16_t j = last;
  // Copied now: the exchanges below may move the pivot's own record.
  const int16_t pivot = faces[(first + last) / 2].key;
  while (i < j) {
    // Each scan stops at the latest at the pivot's record or at one an
    // earlier exchange placed, so neither leaves first..last.
    while (faces[i].key < pivot) ++i;
    while (pivot < faces[j].key) --j;
    // Scans that have crossed exchange nothing.
    if (i <= j) {
      const ModelFace t = faces[i];
      faces[i] = faces[j];
      faces[j] = t;
      ++i;
      --j;
    }
  }
  if (first < j) SortFaces(first, j);
  if (i < last) SortFaces(i, last);
}
