// Start-up tables: the sine table, the rotation state, the shading palette,
// and the integer square root used for normal lengths.
#pragma once

#include <cstdint>

// 32767 * sin(i * pi / 256); 512 units a turn, cosine of a = entry a + 128.
extern int16_t SineTable[640];

struct RotationStateRec {
  uint16_t angleZ, angleX, angleY;             // 0..511
  int16_t cosZ, sinZ, cosX, sinX, cosY, sinY;  // 1.15 fixed point
};
extern RotationStateRec RotationState;

void BuildSineTable();
void SetupPaletteAndTables();
uint16_t ISqrt32(uint32_t value);
