// The frame pipeline: show the page finished last frame, wait for the
// retrace-locked tick, clear the next page and run every renderer stage in
// order, drawing the farthest face first.
#include "render/frame.h"

#include <cstdint>

#include "hw/mode_x.h"
#include "hw/ports.h"
#include "hw/timer_irq.h"
#include "model3ds/lists.h"
#include "pc/pc.h"
#include "render/column_spans.h"
#include "render/face_order.h"
#include "render/shading.h"
#include "render/transform.h"

PageRingRec PageRing = {0x0000, 0x4000, 0x8000};

namespace {

// 80 bytes a row by 200 rows; each byte stored reaches all four planes.
constexpr uint16_t kPageWords = 8000;

}  // namespace

void FlipPages() {
  const PageRingRec old = PageRing;
  // The page finished last frame goes on display; the one that was shown
  // rests a frame as the spare, so it has left the display before it is
  // drawn into again.
  PageRing.drawPage = old.sparePage;
  PageRing.shownPage = old.drawPage;
  PageRing.sparePage = old.shownPage;
  SetDisplayStart(kVideoSegment, PageRing.shownPage);
}

void ClearDrawPage() {
  pc::outw(kSeqIndex, kAllPlanesMapMask);
  // One string store of 8,000 words, as REP STOSW makes it.
  pc::vramStoreString16(PageRing.drawPage, 0, kPageWords);
}

void RenderFrame() {
  FlipPages();

  // Set to 0, not decreased: however many ticks came, one frame takes them
  // all. A tick between the test and the store is lost, and costs nothing.
  while (FrameTicks == 0) pc::idle();
  FrameTicks = 0;

  for (const FrameStage& stage : kFrameStages) stage.run();
}

void MoveModel() {
  AdvanceAngles();
  TransformVertices();
}

void OrderFaces() {
  ComputeFaceKeys();
  SortFaces(0, static_cast<int16_t>(FaceList.count - 1));
}

void DrawFaces() {
  // Which faces are visible, first, into a list that grows by each test's
  // outcome instead of by a branch: about half are, in no order a predictor
  // could follow. Drawing changes no vertex, so each outcome is the one
  // DrawFace would find.
  static uint16_t visible[ARRAY_MAXFACES + 1];
  uint16_t count = 0;
  // Nearest face first in the list: drawn last, it covers the others.
  for (int16_t i = static_cast<int16_t>(FaceList.count - 1); i >= 0; --i) {
    const ModelFace& face = FaceList.entries[i];
    visible[count] = static_cast<uint16_t>(i);
    count = static_cast<uint16_t>(count + FaceIsVisible(face.a, face.b, face.c));
  }
  for (uint16_t k = 0; k < count; ++k) DrawVisibleFace(FaceList.entries[visible[k]]);
}
