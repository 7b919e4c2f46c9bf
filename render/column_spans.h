// The column rasteriser: edges walked into per-column spans, spans filled
// as vertical Gouraud runs, one plane selection per column.
#pragma once

#include <cstdint>

#include "model3ds/lists.h"

struct SpanSlot {
  int16_t row;  // -32768 marks the slot empty
  uint8_t shade;
};
struct ColumnSpan {
  SpanSlot first, second;
};

constexpr int16_t kEmptySpanRow = -32768;

extern ColumnSpan ColumnSpans[320];
extern uint16_t MinColumn;
extern uint16_t MaxColumn;

void DrawFace(const ModelFace& face);
// DrawFace for a face FaceIsVisible has found visible.
void DrawVisibleFace(const ModelFace& face);
bool FaceIsVisible(uint16_t a, uint16_t b, uint16_t c);
void ResetColumnSpans();
void WalkEdge(uint16_t a, uint16_t b);
void FillColumns(uint16_t first, uint16_t count);
