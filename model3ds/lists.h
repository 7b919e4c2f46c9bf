// The model lists the whole renderer works on, filled once by the loader.
// Capacities are highest indices: each list holds 701 entries.
#pragma once

#include <cstdint>

constexpr uint16_t ARRAY_MAXCOORDS = 700;
constexpr uint16_t ARRAY_MAXFACES = 700;
// 0.7 as a 32-bit single: bit pattern 3F333333h.
constexpr float DIVFACTOR = 0.7f;
// Largest magnitude of a stored coordinate.
constexpr int32_t kWorldLimit = 400;

struct ModelVertex {
  int16_t x, y, z;
};

struct ModelFace {
  int16_t key;  // depth key, written by the renderer every frame
  uint16_t a, b, c;
};

struct VertexArray {
  ModelVertex entries[ARRAY_MAXCOORDS + 1];
  uint16_t count;
};

struct FaceArray {
  ModelFace entries[ARRAY_MAXFACES + 1];
  uint16_t count;
};

extern VertexArray VertexList;
extern FaceArray FaceList;
