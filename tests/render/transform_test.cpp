// Rotation and projection: the fixed-point product, the angle steps and the
// first frame's projection of known vertices.
#include "render/transform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "model3ds/lists.h"
#include "render/tables.h"
#include "tests/render/render_fixture.h"

namespace render_test {
namespace {

struct FixMulCase {
  int16_t a, s, product;
};

TEST(FixMul15, FloorsTheFullProductAndKeepsItsLow16Bits) {
  const FixMulCase cases[] = {
      {100, 32767, 99},     // 99.997 goes down
      {-100, 32767, -100},  // -99.997 goes down too: toward minus infinity
      {-1, 1, -1},
      {1, -1, -1},
      {0, -32767, 0},
      {32767, 32767, 32766},
      {-32768, 32767, -32767},
      {-32768, -32768, -32768},  // 32768 does not fit: its low 16 bits
  };
  for (const FixMulCase& c : cases) {
    EXPECT_EQ(FixMul15(c.a, c.s), c.product) << c.a << " x " << c.s;
  }
}

class TransformTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    BuildSineTable();
    RotationState = {};
    RotationState.angleY = 128;
  }
};

TEST_F(TransformTest, AdvanceAnglesTakesTheSinesBeforeSteppingTheAngles) {
  AdvanceAngles();
  const RotationStateRec& r = RotationState;
  EXPECT_EQ(r.angleZ, 4);
  EXPECT_EQ(r.angleX, 509);
  EXPECT_EQ(r.angleY, 130);
  EXPECT_EQ(r.sinZ, 0);
  EXPECT_EQ(r.cosZ, 32767);
  EXPECT_EQ(r.sinX, 0);
  EXPECT_EQ(r.cosX, 32767);
  EXPECT_EQ(r.sinY, 32767);
  EXPECT_EQ(r.cosY, 0);

  AdvanceAngles();
  EXPECT_EQ(r.angleX, 506);
  EXPECT_EQ(r.sinZ, SineTable[4]);
  EXPECT_EQ(r.cosX, SineTable[509 + 128]);
  EXPECT_EQ(r.sinY, SineTable[130]);
}

TEST_F(TransformTest, AnglesReturnToTheirStartAfter512Frames) {
  for (int frame = 0; frame < 512; ++frame) {
    AdvanceAngles();
    ASSERT_LT(RotationState.angleZ, 512);
    ASSERT_LT(RotationState.angleX, 512);
    ASSERT_LT(RotationState.angleY, 512);
  }
  EXPECT_EQ(RotationState.angleZ, 0);
  EXPECT_EQ(RotationState.angleX, 0);
  EXPECT_EQ(RotationState.angleY, 128);
}

struct ProjectionCase {
  ModelVertex model;
  int16_t screenY, screenX, depth;
};

TEST_F(TransformTest, FirstFrameProjection) {
  const ProjectionCase cases[] = {
      {{100, 0, 0}, 100, 160, 98},
      {{-100, 0, 0}, 100, 160, -100},  // the floors make the depths asymmetric
      {{0, 100, 0}, 100, 191, 0},
      {{0, 0, 100}, 69, 160, 0},
      {{0, 0, -100}, 132, 160, 0},
      {{400, 400, 400}, 15, 245, 398},
      {{-400, -400, -400}, 356, -96, -400},
      // The divisor 800 + z2 is 0 here and becomes 1; the column's quotient
      // 50688 keeps its low 16 bits.
      {{-800, 0, 0}, 100, 160, -799},
      {{-800, 200, 0}, 100, -14688, -799},
  };
  VertexList.count = static_cast<uint16_t>(std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) VertexList.entries[k] = cases[k].model;
  // Leftovers of an earlier frame must not survive.
  std::memset(ViewVertices, 0x5A, sizeof ViewVertices);

  AdvanceAngles();
  TransformVertices();

  for (size_t k = 0; k < std::size(cases); ++k) {
    const ProjectionCase& c = cases[k];
    const ViewVertex& v = ViewVertices[k];
    SCOPED_TRACE(testing::Message()
                 << "vertex (" << c.model.x << ", " << c.model.y << ", " << c.model.z << ")");
    EXPECT_EQ(v.screenY, c.screenY);
    EXPECT_EQ(v.screenX, c.screenX);
    EXPECT_EQ(v.depth, c.depth);
    EXPECT_EQ(v.normalY, 0);
    EXPECT_EQ(v.normalX, 0);
    EXPECT_EQ(v.normalZ, 0);
    EXPECT_EQ(v.shade, 0);
  }
  // Entries past the count are not the pass's to write.
  EXPECT_EQ(ViewVertices[std::size(cases)].screenY, 0x5A5A);
}

TEST_F(TransformTest, AQuarterTurnAboutEveryAxis) {
  // Every sine is 32767 and every cosine 0: each axis swaps, and each
  // product with 32767 floors its coordinate by one unit.
  RotationState.angleZ = 128;
  RotationState.angleX = 128;
  VertexList.count = 1;
  VertexList.entries[0] = {100, 200, 300};
  AdvanceAngles();
  TransformVertices();
  // x1 = -199, y1 = 99; y2 = -299, z1 = 98; x2 = -97, z2 = -199; d = 601.
  const ViewVertex& v = ViewVertices[0];
  EXPECT_EQ(v.depth, -199);
  EXPECT_EQ(v.screenY, 59);  // trunc(-97 * 256 / 601) = -41
  EXPECT_EQ(v.screenX, 33);  // trunc(-299 * 256 / 601) = -127
}

}  // namespace
}  // namespace render_test
