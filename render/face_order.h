// Painter's ordering: a depth key per face and an in-place quicksort.
#pragma once

#include <cstdint>

void ComputeFaceKeys();
void SortFaces(int16_t first, int16_t last);
