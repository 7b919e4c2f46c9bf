// Whole rotation cycles through RenderFrame: the stored model, loaded from
// its file as the program loads it, and hostile models of random vertices
// and faces. Every frame may write only its draw page, and the animation
// comes back to its start after 512 frames.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "driver/stored_model.h"
#include "hw/mode_x.h"
#include "hw/timer_irq.h"
#include "model3ds/lists.h"
#include "model3ds/load3ds.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "render/column_spans.h"
#include "render/frame.h"
#include "render/tables.h"
#include "render/transform.h"
#include "tests/render/render_fixture.h"
#include "tests/support/scratch_dir.h"

namespace render_test {
namespace {

constexpr uint8_t kUntouched = 0xEE;
constexpr int kCycle = 512;

using FaceTriple = std::tuple<uint16_t, uint16_t, uint16_t>;

std::vector<FaceTriple> FaceTriples() {
  std::vector<FaceTriple> faces;
  for (uint16_t i = 0; i < FaceList.count; ++i) {
    const ModelFace& f = FaceList.entries[i];
    faces.emplace_back(f.a, f.b, f.c);
  }
  std::sort(faces.begin(), faces.end());
  return faces;
}

class CycleTest : public RenderTest {
 protected:
  // Mode X and the tables as the program sets them up, then every byte of
  // video memory marked, so that a store anywhere shows.
  static void PrepareDisplay() {
    EnterModeX();
    SetupPaletteAndTables();
    pc::outw(0x3C4, 0x0F02);
    for (uint32_t a = 0; a < 0x10000; ++a) pc::vramStore8(static_cast<uint16_t>(a), kUntouched);
  }

  // Runs one whole cycle; after each frame, everything outside the draw
  // page's 16,000 bytes of each plane is as it was, and the page holds only
  // the cleared colour and shades. Returns the pixels drawn over the cycle.
  static uint64_t RunCycle(void (*afterFrame)() = nullptr) {
    std::vector<uint8_t> before = AllPlanes();
    uint64_t drawn = 0;
    for (int frame = 0; frame < kCycle; ++frame) {
      FrameTicks = 1;
      RenderFrame();
      if (afterFrame != nullptr) afterFrame();
      const uint16_t page = PageRing.drawPage;
      std::vector<uint8_t> after = AllPlanes();
      for (int p = 0; p < 4; ++p) {
        for (uint32_t a = 0; a < 0x10000; ++a) {
          const size_t i = p * 0x10000 + a;
          if (a >= page && a < page + 16000u) {
            if (after[i] > 64) {
              ADD_FAILURE() << "frame " << frame << ": plane " << p << " offset " << a << " holds "
                            << int{after[i]};
              return drawn;
            }
            drawn += after[i] != 0;
          } else if (after[i] != before[i]) {
            ADD_FAILURE() << "frame " << frame << ": store outside the draw page " << page
                          << ", plane " << p << " offset " << a;
            return drawn;
          }
        }
      }
      before.swap(after);
    }
    return drawn;
  }
};

// Visible faces of a frame that reach past the left or right border.
struct CrossingCount {
  int left, right, farBeyond;
};
CrossingCount Crossings;

void CountCrossings() {
  for (uint16_t i = 0; i < FaceList.count; ++i) {
    const ModelFace& f = FaceList.entries[i];
    if (!FaceIsVisible(f.a, f.b, f.c)) continue;
    const int16_t x[3] = {ViewVertices[f.a].screenX, ViewVertices[f.b].screenX,
                          ViewVertices[f.c].screenX};
    const int16_t low = *std::min_element(x, x + 3), high = *std::max_element(x, x + 3);
    Crossings.left += low < 0;
    Crossings.right += high > 319;
    Crossings.farBeyond += low < -160 || high > 480;
  }
}

TEST_F(CycleTest, StoredModelStaysInsideItsPagesOverAWholeCycle) {
  support::ScratchDir dir{"render"};
  ASSERT_TRUE(dir.ok());
  std::FILE* file = std::fopen("zov.3ds", "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(StoredModel, 1, kStoredModelSize, file), kStoredModelSize);
  ASSERT_EQ(std::fclose(file), 0);
  bool loaded = false;
  const int exitCode = pc::runProgram(
      [](void* context) {
        InitObjectSelection();
        ObjectSelection[0] = MakeShortString("*");
        ObjectSelection[1] = ShortString{};
        *static_cast<bool*>(context) =
            Load3DS(MakeShortString("ZOV.3ds"), DIVFACTOR, FaceList, VertexList);
      },
      &loaded);
  ASSERT_EQ(exitCode, 0);
  ASSERT_TRUE(loaded);
  ASSERT_GT(FaceList.count, 1);

  PrepareDisplay();
  const RotationStateRec start = RotationState;
  const std::vector<FaceTriple> faces = FaceTriples();
  EXPECT_GT(RunCycle(), 0u);

  EXPECT_EQ(RotationState.angleZ, start.angleZ);
  EXPECT_EQ(RotationState.angleX, start.angleX);
  EXPECT_EQ(RotationState.angleY, start.angleY);
  // Sorting moved whole records: the same faces, in some order.
  EXPECT_EQ(FaceTriples(), faces);
  EXPECT_EQ(PageRing.drawPage, 0x4000);  // 512 = 3 x 170 + 2 flips
}

TEST_F(CycleTest, StoredModelNeverReachesTheSideBorders) {
  // Every vertex of every frame projects into columns 0..319, so the walks
  // never meet the side borders; rows may leave the screen and are clipped.
  support::ScratchDir dir{"render"};
  ASSERT_TRUE(dir.ok());
  std::FILE* file = std::fopen("zov.3ds", "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(StoredModel, 1, kStoredModelSize, file);
  std::fclose(file);
  pc::runProgram([] {
    InitObjectSelection();
    ObjectSelection[0] = MakeShortString("*");
    Load3DS(MakeShortString("zov.3ds"), DIVFACTOR, FaceList, VertexList);
  });
  ASSERT_GT(VertexList.count, 0);
  EnterModeX();
  SetupPaletteAndTables();
  for (int frame = 0; frame < kCycle; ++frame) {
    FrameTicks = 1;
    RenderFrame();
    for (uint16_t k = 0; k < VertexList.count; ++k) {
      const ViewVertex& v = ViewVertices[k];
      ASSERT_TRUE(v.screenX >= 0 && v.screenX < 320)
          << "frame " << frame << ", vertex " << k << " at " << v.screenY << ", " << v.screenX;
      ASSERT_TRUE(v.shade >= 0 && v.shade <= 64) << "frame " << frame << ", vertex " << k;
    }
  }
}

// Random vertices anywhere within the loader's limits, faces in any order
// and winding: many cross the screen's borders, some far beyond them, some
// are degenerate. ASan (in its build) checks every access to ColumnSpans.
TEST_F(CycleTest, HostileModelsStayInsideTheirPages) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    pc::reset(pc::ClockMode::kVirtual);
    std::mt19937 random(seed);
    const auto coordinate = [&](int range) {
      return static_cast<int16_t>(static_cast<int>(random() % (2 * range + 1)) - range);
    };
    VertexList.count = 48;
    for (uint16_t k = 0; k < VertexList.count; ++k) {
      const int range = k % 2 == 0 ? 400 : 100;
      VertexList.entries[k] = {coordinate(range), coordinate(range), coordinate(range)};
    }
    // The cube's corners come nearest the viewer (to 107 units) and project
    // far past the sides.
    for (uint16_t k = 0; k < 8; ++k) {
      VertexList.entries[40 + k] = {static_cast<int16_t>(k & 1 ? 400 : -400),
                                    static_cast<int16_t>(k & 2 ? 400 : -400),
                                    static_cast<int16_t>(k & 4 ? 400 : -400)};
    }
    FaceList.count = 28;
    for (uint16_t i = 0; i < FaceList.count; ++i) {
      ModelFace& f = FaceList.entries[i];
      f = {0, static_cast<uint16_t>(random() % VertexList.count),
           static_cast<uint16_t>(random() % VertexList.count),
           static_cast<uint16_t>(random() % VertexList.count)};
      if (i % 7 == 0) f.c = f.a;  // degenerate
    }
    // A thin sliver, a face on one vertex, and one turned both ways.
    FaceList.entries[0] = {0, 5, 5, 5};
    FaceList.entries[1] = {0, 6, 7, 6};
    FaceList.entries[2] = {0, 8, 9, 10};
    FaceList.entries[3] = {0, 8, 10, 9};
    PageRing = {0x0000, 0x4000, 0x8000};
    PrepareDisplay();

    Crossings = {};
    RunCycle(CountCrossings);
    // The model did reach past both sides, by half a screen.
    EXPECT_GT(Crossings.left, 0);
    EXPECT_GT(Crossings.right, 0);
    EXPECT_GT(Crossings.farBeyond, 0);
    EXPECT_EQ(RotationState.angleZ, 0);
    EXPECT_EQ(RotationState.angleX, 0);
    EXPECT_EQ(RotationState.angleY, 128);
  }
}

}  // namespace
}  // namespace render_test
