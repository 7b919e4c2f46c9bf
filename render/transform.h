// Rotation about three axes in 1.15 fixed point and the perspective divide.
#pragma once

#include <cstdint>

#include "model3ds/lists.h"

struct ViewVertex {
  int16_t screenY;                    // row, 100 = centre
  int16_t screenX;                    // column, 160 = centre
  int16_t depth;                      // larger is farther
  int16_t normalY, normalX, normalZ;  // wrapping sums of face normals
  int32_t shade;                      // 0..64; low 8 bits are the palette index
};

// One per VertexList entry, same index.
extern ViewVertex ViewVertices[ARRAY_MAXCOORDS + 1];

int16_t FixMul15(int16_t a, int16_t s);
void AdvanceAngles();
void TransformVertices();
