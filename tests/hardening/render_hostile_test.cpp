// The renderer fed hostile but loadable models for a whole 512-frame cycle of
// the rotation: vertices anywhere within the loader's world of +-400, faces in
// any order and winding, degenerate faces and faces that cross every border
// of the screen. No frame may store outside the draw page (checked here on
// the planes) or outside ColumnSpans and the other arrays (checked by
// AddressSanitizer in the asan preset), nor run into undefined behaviour
// (UBSan there), nor hang.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hw/mode_x.h"
#include "hw/timer_irq.h"
#include "model3ds/lists.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "render/frame.h"
#include "render/tables.h"
#include "render/transform.h"

namespace {

constexpr int kCycleFrames = 512;
constexpr uint16_t kPageBytes = 16000;  // 80 bytes a row, 200 rows, per plane

// A small generator of our own, so that a seed gives the same model with
// every standard library.
struct SplitMix64 {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int32_t in(int32_t lo, int32_t hi) {  // lo..hi inclusive
    return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
};

enum class Shape {
  kScatter,     // vertices anywhere in the cube, faces over any three of them
  kCorners,     // only the cube's corners, edge and face centres: every face huge
  kDegenerate,  // repeated indices, vertices on one line, coincident points
  kOneFace,     // a single triangle spanning the whole world
  kFullLists,   // 701 vertices and 701 faces, some far outside the screen
};

struct Model {
  const char* name;
  Shape shape;
  uint64_t seed;
};

void PrintTo(const Model& m, std::ostream* os) { *os << m.name << " (seed " << m.seed << ")"; }

void AddFace(SplitMix64& rng, uint16_t a, uint16_t b, uint16_t c) {
  ModelFace& f = FaceList.entries[FaceList.count++];
  f.key = static_cast<int16_t>(rng.in(-32768, 32767));  // the renderer rewrites it
  f.a = a;
  f.b = b;
  f.c = c;
}

// Fills the lists as a load of a file within every limit would: at most 701
// of each, coordinates within +-400, every index below the vertex count.
void Build(const Model& m) {
  SplitMix64 rng{m.seed};
  std::memset(&VertexList, 0, sizeof VertexList);
  std::memset(&FaceList, 0, sizeof FaceList);
  auto vertex = [](int32_t x, int32_t y, int32_t z) {
    VertexList.entries[VertexList.count++] = {static_cast<int16_t>(x), static_cast<int16_t>(y),
                                              static_cast<int16_t>(z)};
  };
  auto anyIndex = [&] { return static_cast<uint16_t>(rng.in(0, VertexList.count - 1)); };
  switch (m.shape) {
    case Shape::kScatter: {
      int n = rng.in(3, ARRAY_MAXCOORDS + 1);
      for (int i = 0; i < n; ++i) vertex(rng.in(-400, 400), rng.in(-400, 400), rng.in(-400, 400));
      int faces = rng.in(1, ARRAY_MAXFACES + 1);
      for (int i = 0; i < faces; ++i) AddFace(rng, anyIndex(), anyIndex(), anyIndex());
      break;
    }
    case Shape::kCorners: {
      const int16_t v[] = {-400, 0, 400};
      for (int16_t x : v)
        for (int16_t y : v)
          for (int16_t z : v) vertex(x, y, z);
      // Faces this large cover most of the screen: a few hundred are plenty.
      for (int i = 0; i < 150; ++i) AddFace(rng, anyIndex(), anyIndex(), anyIndex());
      break;
    }
    case Shape::kDegenerate: {
      for (int i = 0; i < 100; ++i) {
        int32_t t = rng.in(-400, 400);
        vertex(t, t / 2, -t);  // all on one line through the centre
      }
      for (int i = 0; i < 100; ++i) vertex(400, -400, 400);  // one point, a hundred times
      for (int i = 0; i < 200; ++i) vertex(rng.in(-400, 400), rng.in(-400, 400), rng.in(-400, 400));
      for (int i = 0; i <= ARRAY_MAXFACES; ++i) {
        uint16_t a = anyIndex();
        switch (rng.in(0, 3)) {
          case 0:
            AddFace(rng, a, a, a);
            break;
          case 1:
            AddFace(rng, a, a, anyIndex());
            break;
          case 2:  // three points of the line
            AddFace(rng, static_cast<uint16_t>(rng.in(0, 99)), static_cast<uint16_t>(rng.in(0, 99)),
                    static_cast<uint16_t>(rng.in(0, 99)));
            break;
          default:  // a coincident point and two others
            AddFace(rng, static_cast<uint16_t>(rng.in(100, 199)), anyIndex(), anyIndex());
        }
      }
      break;
    }
    case Shape::kOneFace:
      vertex(400, 400, 400);
      vertex(-400, -400, 400);
      vertex(400, -400, -400);
      AddFace(rng, 0, 1, 2);
      break;
    case Shape::kFullLists: {
      for (int i = 0; i <= ARRAY_MAXCOORDS; ++i) {
        // Mostly far from the centre, where the projection leaves the screen.
        auto far = [&] { return rng.in(0, 1) ? rng.in(300, 400) : rng.in(-400, -300); };
        if (rng.in(0, 3) == 0) {
          vertex(rng.in(-400, 400), rng.in(-400, 400), rng.in(-400, 400));
        } else {
          vertex(far(), far(), far());
        }
      }
      for (int i = 0; i <= ARRAY_MAXFACES; ++i) AddFace(rng, anyIndex(), anyIndex(), anyIndex());
      break;
    }
  }
}

// What the run found, reported back from inside the emulated process.
struct CycleReport {
  int frames = 0;
  int storesOutsideDrawPage = 0;
  std::string firstStray;
  // Vertices projected beyond each border, summed over the frames: the
  // model must really make the rasteriser clip.
  long leftOf0 = 0, rightOf319 = 0, above0 = 0, below199 = 0;
};

void CountCrossings(CycleReport& report) {
  for (uint16_t i = 0; i < VertexList.count; ++i) {
    const ViewVertex& v = ViewVertices[i];
    report.leftOf0 += v.screenX < 0;
    report.rightOf319 += v.screenX > 319;
    report.above0 += v.screenY < 0;
    report.below199 += v.screenY > 199;
  }
}

uint8_t planes[4][65536];

void TakePlanes() {
  for (int p = 0; p < 4; ++p) {
    for (uint32_t a = 0; a < 65536; ++a) planes[p][a] = pc::planeByte(p, static_cast<uint16_t>(a));
  }
}

// Everything outside the page just drawn must be as it was before the frame.
void CompareOutside(uint16_t drawPage, CycleReport& report) {
  for (int p = 0; p < 4; ++p) {
    for (uint32_t a = 0; a < 65536; ++a) {
      uint16_t address = static_cast<uint16_t>(a);
      uint8_t now = pc::planeByte(p, address);
      bool inPage = static_cast<uint16_t>(address - drawPage) < kPageBytes;
      if (!inPage && now != planes[p][a]) {
        if (report.storesOutsideDrawPage++ == 0) {
          report.firstStray = "frame " + std::to_string(report.frames) + ", plane " +
                              std::to_string(p) + ", offset " + std::to_string(address) +
                              " (draw page " + std::to_string(drawPage) + ")";
        }
      }
      planes[p][a] = now;
    }
  }
}

void RunCycle(void* context) {
  CycleReport& report = *static_cast<CycleReport*>(context);
  EnterModeX();
  SetupPaletteAndTables();
  InstallInterrupts();
  TakePlanes();
  for (int f = 0; f < kCycleFrames; ++f) {
    RenderFrame();
    ++report.frames;
    CountCrossings(report);
    CompareOutside(PageRing.drawPage, report);
  }
  RemoveInterrupts();
  RestoreTextMode();
}

std::vector<std::array<uint16_t, 3>> FaceTriples() {
  std::vector<std::array<uint16_t, 3>> t;
  for (uint16_t i = 0; i < FaceList.count; ++i) {
    const ModelFace& f = FaceList.entries[i];
    t.push_back({f.a, f.b, f.c});
  }
  std::sort(t.begin(), t.end());
  return t;
}

class HostileModels : public ::testing::TestWithParam<Model> {};

TEST_P(HostileModels, AWholeCycleStoresOnlyIntoTheDrawPage) {
  pc::reset(pc::ClockMode::kVirtual);
  pc::setHostHooks(pc::HostHooks{});
  Build(GetParam());
  ASSERT_GT(VertexList.count, 0);
  ASSERT_GT(FaceList.count, 0);
  const VertexArray vertices = VertexList;
  const std::vector<std::array<uint16_t, 3>> faces = FaceTriples();

  CycleReport report;
  int exitCode = pc::runProgram(RunCycle, &report);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(report.frames, kCycleFrames);
  EXPECT_EQ(report.storesOutsideDrawPage, 0) << "first: " << report.firstStray;
  if (GetParam().shape != Shape::kDegenerate && GetParam().shape != Shape::kOneFace) {
    EXPECT_GT(report.leftOf0, 0);
    EXPECT_GT(report.rightOf319, 0);
    EXPECT_GT(report.above0, 0);
    EXPECT_GT(report.below199, 0);
  }
  // The lists are the model still: the vertices untouched, and the faces the
  // same records in another order (sorting moves records, never edits them).
  EXPECT_EQ(std::memcmp(&vertices, &VertexList, sizeof vertices), 0);
  EXPECT_EQ(FaceTriples(), faces);
}

INSTANTIATE_TEST_SUITE_P(Seeded, HostileModels,
                         ::testing::Values(Model{"scatter1", Shape::kScatter, 1},
                                           Model{"scatter2", Shape::kScatter, 0xC0FFEE},
                                           Model{"scatter3", Shape::kScatter, 20261222},
                                           Model{"corners", Shape::kCorners, 7},
                                           Model{"degenerate", Shape::kDegenerate, 99},
                                           Model{"oneFace", Shape::kOneFace, 3},
                                           Model{"fullLists", Shape::kFullLists, 4242}),
                         [](const ::testing::TestParamInfo<Model>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
