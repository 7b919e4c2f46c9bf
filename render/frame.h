// The frame pipeline and the three-page ring.
#pragma once

#include <cstdint>

struct PageRingRec {
  uint16_t drawPage, shownPage, sparePage;
};
extern PageRingRec PageRing;  // starts as 0000h, 4000h, 8000h

void RenderFrame();
void FlipPages();
void ClearDrawPage();
