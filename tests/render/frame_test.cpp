// The frame pipeline: the page ring, the display start, the frame wait on
// FrameTicks, the page clear and the far-to-near draw pass.
#include "render/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hw/mode_x.h"
#include "hw/timer_irq.h"
#include "model3ds/lists.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "render/tables.h"
#include "tests/render/render_fixture.h"

namespace render_test {
namespace {

uint16_t DisplayStart() {
  return static_cast<uint16_t>(pc::vgaRegister(0x3D4, 0x0C) << 8 | pc::vgaRegister(0x3D4, 0x0D));
}

class FrameTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    EnterModeX();
    SetupPaletteAndTables();
    // Two faces that overlap on the screen in the first frame: a near one
    // square to the view (shade 64) at rows 83..118, columns 142..177, and a
    // far one tilted away at rows 87..114, columns 160..197.
    VertexList.count = 6;
    const ModelVertex vertices[6] = {
        {-100, -50, 50}, {-100, 50, 50}, {-100, -50, -50},  // near, depth -100
        {100, 0, 50},    {200, 150, 50}, {100, 0, -50},     // far, depths 98..198
    };
    for (uint16_t k = 0; k < 6; ++k) VertexList.entries[k] = vertices[k];
    FaceList.count = 2;
    FaceList.entries[0] = {0, 0, 1, 2};
    FaceList.entries[1] = {0, 3, 4, 5};
  }
};

TEST_F(FrameTest, PagesRotateThroughDrawShownAndSpare) {
  const uint16_t drawPages[4] = {0x8000, 0x4000, 0x0000, 0x8000};
  const uint16_t displayStarts[4] = {0x0000, 0x8000, 0x4000, 0x0000};
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame + 1);
    const std::vector<uint8_t> before = AllPlanes();
    FrameTicks = 1;
    RenderFrame();
    EXPECT_EQ(PageRing.drawPage, drawPages[frame]);
    EXPECT_EQ(DisplayStart(), displayStarts[frame]);
    // Only the draw page's 16,000 bytes of each plane were written.
    const std::vector<uint8_t> after = AllPlanes();
    int drawn = 0;
    for (int p = 0; p < 4; ++p) {
      for (uint32_t a = 0; a < 0x10000; ++a) {
        const size_t i = p * 0x10000 + a;
        if (a >= drawPages[frame] && a < drawPages[frame] + 16000u) {
          drawn += after[i] != 0;
        } else {
          ASSERT_EQ(after[i], before[i]) << "plane " << p << " offset " << a;
        }
      }
    }
    EXPECT_GT(drawn, 0);
  }
  EXPECT_EQ(PageRing.shownPage, 0x0000);
  EXPECT_EQ(PageRing.sparePage, 0x4000);
}

TEST_F(FrameTest, TheNearerFaceIsDrawnLastAndCoversTheFarther) {
  FrameTicks = 1;
  RenderFrame();
  // Sorted nearest first.
  EXPECT_EQ(FaceList.entries[0].a, 0);
  EXPECT_EQ(FaceList.entries[1].a, 3);
  const uint8_t far = Pixel(0x8000, 90, 185);  // only the far face
  EXPECT_GT(far, 0);
  EXPECT_LT(far, 64);
  EXPECT_EQ(Pixel(0x8000, 90, 165), 64);  // both faces
  EXPECT_EQ(Pixel(0x8000, 5, 5), 0);      // neither: the cleared colour
}

TEST_F(FrameTest, OneWaitTakesEveryCountedTick) {
  FrameTicks = 3;
  pc::traceToMemory(true);
  pc::traceClear();
  const int64_t start = pc::nowNs();
  RenderFrame();
  EXPECT_EQ(FrameTicks, 0);
  // Nothing waited: only the port accesses' own bus cycles passed.
  EXPECT_LT(pc::nowNs() - start, 1'000'000);
}

TEST_F(FrameTest, ClearDrawPageZeroesThePageInAllPlanesAndNothingElse) {
  EnterModeXFilled(0xEE);
  PageRing.drawPage = 0x4000;
  pc::traceToMemory(true);
  pc::traceClear();
  ClearDrawPage();
  const std::vector<PortWrite> writes = {{0x3C4, 0x02}, {0x3C5, 0x0F}};
  EXPECT_EQ(PortWrites(), writes);
  for (int p = 0; p < 4; ++p) {
    for (uint32_t a = 0; a < 0x10000; ++a) {
      const bool inPage = a >= 0x4000 && a < 0x4000 + 16000u;
      ASSERT_EQ(pc::planeByte(p, static_cast<uint16_t>(a)), inPage ? 0 : 0xEE)
          << "plane " << p << " offset " << a;
    }
  }
}

TEST_F(FrameTest, NothingIsClearedUntilTheTimerCountsAFrameTick) {
  InstallInterrupts();
  ASSERT_EQ(FrameTicks, 0);
  pc::traceToMemory(true);
  pc::traceClear();
  RenderFrame();
  EXPECT_EQ(FrameTicks, 0);

  size_t n = 0;
  const pc::TraceEvent* events = pc::traceEvents(n);
  size_t timerInterrupts = 0;
  bool displayStartSet = false;
  bool tickCounted = false;
  bool cleared = false;
  for (size_t i = 0; i + 1 < n && !cleared; ++i) {
    const pc::TraceEvent& e = events[i];
    if (e.kind == pc::TraceKind::kIrq && e.port == 0) ++timerInterrupts;
    if (e.kind == pc::TraceKind::kOut && e.port == 0x3D4 && e.value == 0x0D) displayStartSet = true;
    // The handler restarts channel 0 at the retrace where it counts a tick.
    if (e.kind == pc::TraceKind::kOut && e.port == 0x43 && e.value == 0x36) tickCounted = true;
    if (e.kind == pc::TraceKind::kOut && e.port == 0x3C4 && e.value == 0x02 &&
        events[i + 1].port == 0x3C5 && events[i + 1].value == 0x0F) {
      cleared = true;
      // The display start goes out before the wait, the clear only after
      // the handler's seventh interrupt has counted the frame tick.
      EXPECT_TRUE(displayStartSet);
      EXPECT_TRUE(tickCounted);
      EXPECT_GE(timerInterrupts, 7u);
    }
  }
  EXPECT_TRUE(cleared);
  pc::traceToMemory(false);
  RemoveInterrupts();
}

TEST_F(FrameTest, ASingleFaceModelSortsAndDrawsOnce) {
  FaceList.count = 1;
  FrameTicks = 1;
  RenderFrame();
  EXPECT_EQ(FaceList.entries[0].a, 0);
  EXPECT_EQ(Pixel(0x8000, 90, 150), 64);
  EXPECT_EQ(Pixel(0x8000, 90, 185), 0);
}

}  // namespace
}  // namespace render_test
