// Vertex shading: face normals in the row/column/depth space, their wrapping
// sums, and the shade 64 x |cos| against the depth axis.
#include "render/shading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "model3ds/lists.h"
#include "render/tables.h"
#include "render/transform.h"
#include "tests/render/render_fixture.h"

namespace render_test {
namespace {

struct Point {
  int16_t y, x, z;
};

struct Normal {
  int16_t y, x, z;
  bool operator==(const Normal&) const = default;
};

Normal NormalOf(uint16_t k) {
  const ViewVertex& v = ViewVertices[k];
  return {v.normalY, v.normalX, v.normalZ};
}

void Place(uint16_t k, Point p) {
  ViewVertices[k].screenY = p.y;
  ViewVertices[k].screenX = p.x;
  ViewVertices[k].depth = p.z;
}

struct OneFaceCase {
  const char* name;
  Point a, b, c;
  Normal normal;
  int32_t shade;
};

TEST_F(RenderTest, OneFaceGivesItsNormalAndShadeToEachOfItsVertices) {
  const OneFaceCase cases[] = {
      {"facing the viewer", {0, 0, 0}, {0, 10, 0}, {10, 0, 0}, {0, 0, -100}, 64},
      {"edge-on", {0, 0, 0}, {0, 10, 0}, {0, 0, 10}, {100, 0, 0}, 0},
      {"at 45 degrees", {0, 0, 0}, {0, 10, 0}, {10, 0, 10}, {100, 0, -100}, 45},
      // 300 x 300 = 90000 keeps its low 16 bits, 24464.
      {"a product past 16 bits", {0, 0, 0}, {0, 300, 0}, {300, 0, 0}, {0, 0, -24464}, 64},
  };
  for (const OneFaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(reversed ? "reversed" : "as given");
      std::memset(ViewVertices, 0, sizeof ViewVertices);
      VertexList.count = 3;
      Place(0, c.a);
      Place(1, c.b);
      Place(2, c.c);
      FaceList.count = 1;
      FaceList.entries[0] = reversed ? ModelFace{0, 0, 2, 1} : ModelFace{0, 0, 1, 2};
      ShadeVertices();
      // Reversing the order flips the normal and keeps the shade.
      const Normal n =
          reversed ? Normal{static_cast<int16_t>(-c.normal.y), static_cast<int16_t>(-c.normal.x),
                            static_cast<int16_t>(-c.normal.z)}
                   : c.normal;
      for (uint16_t k = 0; k < 3; ++k) {
        EXPECT_EQ(NormalOf(k), n) << "vertex " << k;
        EXPECT_EQ(ViewVertices[k].shade, c.shade) << "vertex " << k;
      }
    }
  }
}

TEST_F(RenderTest, SharedVerticesSumTheirFacesNormals) {
  VertexList.count = 6;
  Place(0, {0, 0, 0});
  Place(1, {0, 10, 0});
  Place(2, {10, 0, 0});
  Place(3, {10, 0, 10});
  // Vertex 4 is used by no face; vertex 5 by two faces that cancel.
  Place(4, {50, 50, 50});
  Place(5, {20, 20, 0});
  FaceList.count = 4;
  FaceList.entries[0] = {0, 0, 1, 2};  // normal (0, 0, -100)
  FaceList.entries[1] = {0, 0, 1, 3};  // normal (100, 0, -100)
  FaceList.entries[2] = {0, 5, 1, 2};
  FaceList.entries[3] = {0, 5, 2, 1};
  ShadeVertices();

  EXPECT_EQ(NormalOf(0), (Normal{100, 0, -200}));
  EXPECT_EQ(ViewVertices[0].shade, 57);  // s = 50000, len = 223
  EXPECT_EQ(ViewVertices[2].shade, 64);  // faces 2 and 3 cancel on it as well
  EXPECT_EQ(ViewVertices[3].shade, 45);
  EXPECT_EQ(NormalOf(4), (Normal{0, 0, 0}));
  EXPECT_EQ(ViewVertices[4].shade, 0);  // len 0 is taken as 1
  EXPECT_EQ(NormalOf(5), (Normal{0, 0, 0}));
  EXPECT_EQ(ViewVertices[5].shade, 0);
}

TEST_F(RenderTest, NormalSumsWrapIn16Bits) {
  VertexList.count = 3;
  Place(0, {0, 0, 0});
  Place(1, {0, 10, 0});
  Place(2, {10, 0, 0});
  ViewVertices[0].normalZ = -32700;
  AccumulateFaceNormal(0, 1, 2);
  EXPECT_EQ(ViewVertices[0].normalZ, 32736);  // -32800 wraps
  EXPECT_EQ(ViewVertices[1].normalZ, -100);
}

struct SumCase {
  Normal sum;
  int32_t shade;
};

// Sums that a loaded model never reaches: lengths of 32768 and more, and a
// component of -32768. The shade is 64 x |cos| truncated, as below them.
TEST_F(RenderTest, ShadesStayWithin0To64BeyondTheSignedRange) {
  const SumCase cases[] = {
      {{0, 0, 32767}, 64},   // the largest in-range length
      {{0, 0, -32768}, 64},  // |-32768| does not fit 16 bits
      {{-32768, 0, 0}, 0},
      {{30000, 0, 20000}, 35},      // length 36055
      {{32767, 32767, 32767}, 36},  // length 56754: 64 / sqrt 3
      {{-32768, -32768, -32768}, 36},
  };
  VertexList.count = static_cast<uint16_t>(std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    ViewVertices[k].normalY = cases[k].sum.y;
    ViewVertices[k].normalX = cases[k].sum.x;
    ViewVertices[k].normalZ = cases[k].sum.z;
  }
  ComputeVertexIntensities();
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Normal& n = cases[k].sum;
    EXPECT_EQ(ViewVertices[k].shade, cases[k].shade) << n.y << ", " << n.x << ", " << n.z;
  }
}

// Every vertex of a list of any length gets 64 x |normalZ| / ISqrt32 of its
// own sums, however many vertices share the pass.
TEST_F(RenderTest, EveryVertexOfAnyCountIsShadedFromItsOwnSums) {
  std::mt19937 random(3);
  for (uint16_t count : {1, 2, 3, 4, 5, 7, 9, 336, 701}) {
    VertexList.count = count;
    for (uint16_t k = 0; k < count; ++k) {
      // Small sums, sums of a real model and the widest 16-bit ones.
      const int range = std::vector<int>{4, 20000, 65536}[k % 3];
      ViewVertices[k].normalY =
          static_cast<int16_t>(static_cast<int>(random() % range) - range / 2);
      ViewVertices[k].normalX =
          static_cast<int16_t>(static_cast<int>(random() % range) - range / 2);
      ViewVertices[k].normalZ =
          static_cast<int16_t>(static_cast<int>(random() % range) - range / 2);
    }
    ComputeVertexIntensities();
    for (uint16_t k = 0; k < count; ++k) {
      const ViewVertex& v = ViewVertices[k];
      const uint32_t s = static_cast<uint32_t>(v.normalY * v.normalY) +
                         static_cast<uint32_t>(v.normalX * v.normalX) +
                         static_cast<uint32_t>(v.normalZ * v.normalZ);
      const uint32_t len = std::max<uint32_t>(ISqrt32(s), 1);
      ASSERT_EQ(v.shade,
                static_cast<int32_t>((static_cast<uint32_t>(std::abs(v.normalZ)) << 6) / len))
          << "vertex " << k << " of " << count;
    }
  }
}

}  // namespace
}  // namespace render_test
