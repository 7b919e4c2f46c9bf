// Rotation of every model vertex about three axes in 1.15 fixed point, and
// the perspective divide onto the 320x200 screen.
#include "render/transform.h"

#include <cstdint>

#include "model3ds/lists.h"
#include "render/tables.h"

ViewVertex ViewVertices[ARRAY_MAXCOORDS + 1];

namespace {

// The viewer sits this many model units from the centre of rotation; the
// focal length is 256 pixels, so the divide is a shift of the dividend.
constexpr int16_t kViewDistance = 800;
constexpr int16_t kCentreRow = 100;
constexpr int16_t kCentreColumn = 160;

// A signed 32-by-16 division with a 16-bit quotient. The divisor is never 0
// here (the projection replaces 0 by 1). A quotient beyond 16 bits, which no
// loadable model produces (its divisors stay above 100), keeps its low 16
// bits instead of faulting as a divide overflow would.
int16_t Divide32By16(int32_t dividend, int16_t divisor) {
  return static_cast<int16_t>(dividend / divisor);
}

}  // namespace

int16_t FixMul15(int16_t a, int16_t s) {
  // Arithmetic shift: the result goes toward minus infinity, nothing rounds.
  return static_cast<int16_t>((int32_t{a} * int32_t{s}) >> 15);
}

void AdvanceAngles() {
  RotationStateRec& r = RotationState;
  // Cosine of a = sine of a + 128: the table runs a quarter turn past 512.
  r.sinZ = SineTable[r.angleZ];
  r.cosZ = SineTable[r.angleZ + 128];
  r.sinX = SineTable[r.angleX];
  r.cosX = SineTable[r.angleX + 128];
  r.sinY = SineTable[r.angleY];
  r.cosY = SineTable[r.angleY + 128];
  r.angleZ = static_cast<uint16_t>(r.angleZ + 4) & 511;
  r.angleX = static_cast<uint16_t>(r.angleX - 3) & 511;
  r.angleY = static_cast<uint16_t>(r.angleY + 2) & 511;
}

void TransformVertices() {
  const RotationStateRec& r = RotationState;
  const int16_t cosZ = r.cosZ, sinZ = r.sinZ;
  const int16_t cosX = r.cosX, sinX = r.sinX;
  const int16_t cosY = r.cosY, sinY = r.sinY;
  const int16_t count = static_cast<int16_t>(VertexList.count);
  for (int16_t k = 0; k < count; ++k) {
    const ModelVertex& m = VertexList.entries[k];
    // Each product is cut to 16 bits before it is added: 16-bit sums.
    const int16_t x1 = static_cast<int16_t>(FixMul15(m.x, cosZ) - FixMul15(m.y, sinZ));
    const int16_t y1 = static_cast<int16_t>(FixMul15(m.x, sinZ) + FixMul15(m.y, cosZ));
    const int16_t y2 = static_cast<int16_t>(FixMul15(y1, cosX) - FixMul15(m.z, sinX));
    const int16_t z1 = static_cast<int16_t>(FixMul15(y1, sinX) + FixMul15(m.z, cosX));
    const int16_t x2 = static_cast<int16_t>(FixMul15(x1, cosY) - FixMul15(z1, sinY));
    const int16_t z2 = static_cast<int16_t>(FixMul15(x1, sinY) + FixMul15(z1, cosY));

    int16_t d = static_cast<int16_t>(z2 + kViewDistance);
    if (d == 0) d = 1;

    ViewVertex& v = ViewVertices[k];
    // x2 * 256 and y2 * 256 always fit in 32 bits.
    v.screenY = static_cast<int16_t>(Divide32By16(int32_t{x2} * 256, d) + kCentreRow);
    v.screenX = static_cast<int16_t>(Divide32By16(int32_t{y2} * 256, d) + kCentreColumn);
    v.depth = static_cast<int16_t>(d - kViewDistance);
    v.normalY = 0;
    v.normalX = 0;
    v.normalZ = 0;
    v.shade = 0;
  }
}
