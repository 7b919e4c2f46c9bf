// Gouraud vertex shades from summed, unnormalised face normals.
#pragma once

#include <cstdint>

void ShadeVertices();
void AccumulateFaceNormal(uint16_t a, uint16_t b, uint16_t c);
void ComputeVertexIntensities();
