// The frame pipeline and the three-page ring.
#pragma once

#include <cstdint>

#include "render/shading.h"

struct PageRingRec {
  uint16_t drawPage, shownPage, sparePage;
};
extern PageRingRec PageRing;  // starts as 0000h, 4000h, 8000h

void RenderFrame();
void FlipPages();

// The stages of a frame once its tick has come, in the order RenderFrame
// runs them. The benchmarks time each entry of this same list.
void ClearDrawPage();
void MoveModel();   // advance the angles, transform the vertices
void OrderFaces();  // depth keys, then the sort of the whole face list
void DrawFaces();   // farthest first: the nearest, drawn last, covers the others

struct FrameStage {
  const char* name;
  void (*run)();
};
inline constexpr FrameStage kFrameStages[] = {{"clear", ClearDrawPage},
                                              {"transform", MoveModel},
                                              {"keys_sort", OrderFaces},
                                              {"shade", ShadeVertices},
                                              {"draw", DrawFaces}};
