// Vertex shades for Gouraud filling: unnormalised face normals summed into
// every vertex that uses them, then 64 x |cos| of the sum against the depth
// axis.
#include "render/shading.h"

#include <cstdint>

#include "model3ds/lists.h"
#include "render/tables.h"
#include "render/transform.h"

namespace {

void AddNormal(ViewVertex& v, int16_t nY, int16_t nX, int16_t nZ) {
  v.normalY = static_cast<int16_t>(v.normalY + nY);
  v.normalX = static_cast<int16_t>(v.normalX + nX);
  v.normalZ = static_cast<int16_t>(v.normalZ + nZ);
}

// ISqrt32's 16 steps on four radicands at once. A root is a chain of 16
// dependent steps; four chains side by side cost hardly more than one.
constexpr int kLanes = 4;
using RadicandLanes = uint32_t __attribute__((vector_size(4 * kLanes)));

RadicandLanes ISqrt32Lanes(RadicandLanes value) {
  RadicandLanes remainder = value;
  RadicandLanes root = {};
  uint32_t bit = uint32_t{1} << 30;
  for (int step = 0; step < 16; ++step) {
    const RadicandLanes trial = root + bit;
    const RadicandLanes fits = (RadicandLanes)(trial <= remainder);  // all ones where it fits
    root >>= 1;
    remainder -= trial & fits;
    root |= bit & fits;
    bit >>= 2;
  }
  return root;
}

}  // namespace

void ShadeVertices() {
  const int16_t faces = static_cast<int16_t>(FaceList.count);
  for (int16_t i = 0; i < faces; ++i) {
    const ModelFace& f = FaceList.entries[i];
    AccumulateFaceNormal(f.a, f.b, f.c);
  }
  ComputeVertexIntensities();
}

void AccumulateFaceNormal(uint16_t a, uint16_t b, uint16_t c) {
  ViewVertex& va = ViewVertices[a];
  ViewVertex& vb = ViewVertices[b];
  ViewVertex& vc = ViewVertices[c];
  // Edge vectors in the mixed space of row, column (pixels) and depth
  // (model units), each component a 16-bit difference.
  const int16_t e1Y = static_cast<int16_t>(vb.screenY - va.screenY);
  const int16_t e1X = static_cast<int16_t>(vb.screenX - va.screenX);
  const int16_t e1Z = static_cast<int16_t>(vb.depth - va.depth);
  const int16_t e2Y = static_cast<int16_t>(vc.screenY - va.screenY);
  const int16_t e2X = static_cast<int16_t>(vc.screenX - va.screenX);
  const int16_t e2Z = static_cast<int16_t>(vc.depth - va.depth);
  // 16x16-bit products to 32 bits; a difference of two of them always fits.
  const int32_t nY = int32_t{e1X} * e2Z - int32_t{e1Z} * e2X;
  const int32_t nX = int32_t{e1Z} * e2Y - int32_t{e1Y} * e2Z;
  const int32_t nZ = int32_t{e1Y} * e2X - int32_t{e1X} * e2Y;
  // Only the low 16 bits enter the sums, which wrap.
  const int16_t lowY = static_cast<int16_t>(nY);
  const int16_t lowX = static_cast<int16_t>(nX);
  const int16_t lowZ = static_cast<int16_t>(nZ);
  AddNormal(va, lowY, lowX, lowZ);
  AddNormal(vb, lowY, lowX, lowZ);
  AddNormal(vc, lowY, lowX, lowZ);
}

void ComputeVertexIntensities() {
  const int16_t count = static_cast<int16_t>(VertexList.count);
  for (int16_t k = 0; k < count; k = static_cast<int16_t>(k + kLanes)) {
    const int lanes = count - k < kLanes ? count - k : kLanes;
    RadicandLanes s = {};
    for (int lane = 0; lane < lanes; ++lane) {
      const ViewVertex& v = ViewVertices[k + lane];
      // Each square is at most 2^30, so the unsigned sum of three never wraps.
      s[lane] = static_cast<uint32_t>(int32_t{v.normalY} * v.normalY) +
                static_cast<uint32_t>(int32_t{v.normalX} * v.normalX) +
                static_cast<uint32_t>(int32_t{v.normalZ} * v.normalZ);
    }
    const RadicandLanes roots = ISqrt32Lanes(s);
    for (int lane = 0; lane < lanes; ++lane) {
      ViewVertex& v = ViewVertices[k + lane];
      uint32_t len = roots[lane];
      if (len == 0) len = 1;  // all three sums 0: shade 0, no division by zero
      // |normalZ| and len taken whole in 32 bits rather than as signed 16-bit
      // values: a length of 32768 or more, or a sum of -32768, would not fit
      // a 16-bit divisor or magnitude and give a shade outside 0..64. Below
      // those limits the quotient is the same, and since len = floor(sqrt(s))
      // is never below |normalZ| it stays within 0..64 everywhere.
      const uint32_t a = v.normalZ < 0 ? static_cast<uint32_t>(-int32_t{v.normalZ})
                                       : static_cast<uint32_t>(v.normalZ);
      v.shade = static_cast<int32_t>((a << 6) / len);
    }
  }
}
