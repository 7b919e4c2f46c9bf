// The column rasteriser. A visible face's three edges are walked across the
// screen columns into ColumnSpans (two crossings per column, each a row and
// a shade); each column is then filled as one vertical Gouraud run, so the
// Map Mask is written once per column and never per pixel.
#include "render/column_spans.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hw/mode_x.h"
#include "hw/ports.h"
#include "model3ds/lists.h"
#include "pc/pc.h"
#include "render/frame.h"
#include "render/small_divide.h"
#include "render/transform.h"

ColumnSpan ColumnSpans[320];
uint16_t MinColumn;
uint16_t MaxColumn;

namespace {

constexpr int16_t kColumns = 320;
constexpr int16_t kRows = 200;
constexpr uint16_t kBytesPerRow = 80;

// The plane bit sits in both nibbles: one rotation steps the plane, and the
// carry out of bit 7 (plane 3 back to plane 0) marks the next byte address.
constexpr uint8_t kPlane0Mask = 0x11;

// An entry is 8 bytes: first row, first shade, pad, second row, second
// shade, pad. The reset runs once per drawn face; done on whole entries it
// becomes a few wide loads and stores instead of 640 narrow ones.
static_assert(sizeof(ColumnSpan) == 8 && offsetof(ColumnSpan, second) == 4 &&
              offsetof(SpanSlot, shade) == 2);
static_assert(std::endian::native == std::endian::little);
constexpr uint64_t kSpanShadeBytes = 0xFFFF0000FFFF0000u;
constexpr uint64_t kSpanEmptyRows = 0x0000800000008000u;

// The columns whose rows an edge walk has stored since the last reset. Only
// they can hold a row that is not empty, so a face's reset need empty only
// these: a few dozen entries instead of all 320. The table starts as zeros,
// rows that are not empty, so the first reset covers it all.
uint16_t writtenFrom = 0;
uint16_t writtenTo = kColumns;

void EmptyRows(uint16_t from, uint16_t to) {
  for (uint16_t c = from; c < to; ++c) {
    ColumnSpan& e = ColumnSpans[c];
    uint64_t entry;
    std::memcpy(&entry, &e, sizeof entry);
    entry = (entry & kSpanShadeBytes) | kSpanEmptyRows;
    std::memcpy(&e, &entry, sizeof entry);
  }
}

// Every row of the table empty, as ResetColumnSpans leaves it. In blocks of
// 16 entries, the last pulled back inside the table: the rows around the
// walked columns are empty already and stay so, and a face's columns mostly
// fit one block, so the loop mostly runs the same count (a count that
// followed each face's width would be mispredicted at most faces).
void EmptyWrittenRows() {
  constexpr uint16_t kBlock = 16;
  for (uint16_t c = writtenFrom; c < writtenTo; c = static_cast<uint16_t>(c + kBlock)) {
    const uint16_t at = c < kColumns - kBlock ? c : static_cast<uint16_t>(kColumns - kBlock);
    EmptyRows(at, static_cast<uint16_t>(at + kBlock));
  }
  writtenFrom = kColumns;
  writtenTo = 0;
}

}  // namespace

bool FaceIsVisible(uint16_t a, uint16_t b, uint16_t c) {
  const ViewVertex& va = ViewVertices[a];
  const ViewVertex& vb = ViewVertices[b];
  const ViewVertex& vc = ViewVertices[c];
  const int16_t dyAB = static_cast<int16_t>(va.screenY - vb.screenY);
  const int16_t dxCB = static_cast<int16_t>(vc.screenX - vb.screenX);
  const int16_t dxAB = static_cast<int16_t>(va.screenX - vb.screenX);
  const int16_t dyCB = static_cast<int16_t>(vc.screenY - vb.screenY);
  // Two 16x16-bit products; their difference always fits in 32 bits.
  const int32_t d = int32_t{dyAB} * dxCB - int32_t{dxAB} * dyCB;
  // Rows grow downwards: D > 0 is clockwise on the screen.
  return d > 0;
}

void ResetColumnSpans() {
  // Only the rows mark a slot empty; the shade bytes keep their values (they
  // are rewritten with them).
  EmptyRows(0, kColumns);
  writtenFrom = kColumns;
  writtenTo = 0;
}

namespace {

// WalkEdge; knowingFirstSlots: for the first edge of a face, on a table whose
// rows are all empty, where every column's first slot is free.
template <bool knowingFirstSlots>
inline void WalkEdgeOf(uint16_t a, uint16_t b) {
  const ViewVertex* left = &ViewVertices[a];
  const ViewVertex* right = &ViewVertices[b];
  if (right->screenX <= left->screenX) {
    const ViewVertex* t = left;
    left = right;
    right = t;
  }
  const int16_t leftColumn = left->screenX;
  const int16_t rightColumn = right->screenX;
  // An edge that starts left of column 0 is not walked at all: it gives
  // neither spans nor bounds. Its face's remaining edge then leaves its
  // columns half filled, and FillColumns leaves those undrawn.
  if (leftColumn < 0) return;
  if (static_cast<uint16_t>(leftColumn) < MinColumn) MinColumn = static_cast<uint16_t>(leftColumn);
  if (static_cast<uint16_t>(rightColumn) > MaxColumn)
    MaxColumn = static_cast<uint16_t>(rightColumn);
  const int16_t n = static_cast<int16_t>(rightColumn - leftColumn);
  if (n == 0) return;

  // Rows in 16.16, from a 16-bit row difference; shades in 8.8, from a shade
  // difference formed on 8 bits (exact for shades 0..64).
  const uint8_t leftShade = static_cast<uint8_t>(left->shade);
  const uint8_t rightShade = static_cast<uint8_t>(right->shade);
  const int16_t rowDelta = static_cast<int16_t>(right->screenY - left->screenY);
  const int32_t rowStep = DivideTowardZero(int32_t{rowDelta} * 65536, n);
  const int8_t shadeDelta = static_cast<int8_t>(static_cast<uint8_t>(rightShade - leftShade));
  const uint16_t shadeStep =
      static_cast<uint16_t>(static_cast<int16_t>(DivideTowardZero(shadeDelta * 256, n)));
  // The accumulators wrap as 32-bit and 16-bit registers do.
  uint32_t row = static_cast<uint32_t>(int32_t{left->screenY} * 65536);
  uint16_t shade = static_cast<uint16_t>(leftShade << 8);
  // Columns past 319 have no entry in the table.
  const int16_t end = rightColumn < kColumns ? rightColumn : kColumns;
  if (leftColumn < end) {
    if (static_cast<uint16_t>(leftColumn) < writtenFrom)
      writtenFrom = static_cast<uint16_t>(leftColumn);
    if (static_cast<uint16_t>(end) > writtenTo) writtenTo = static_cast<uint16_t>(end);
  }
  for (int16_t c = leftColumn; c < end; ++c) {
    ColumnSpan& e = ColumnSpans[c];
    // The first edge to reach a column takes its first slot.
    SpanSlot& slot = knowingFirstSlots || e.first.row == kEmptySpanRow ? e.first : e.second;
    // Integer parts toward minus infinity: arithmetic shift, high byte.
    slot.row = static_cast<int16_t>(static_cast<int32_t>(row) >> 16);
    slot.shade = static_cast<uint8_t>(shade >> 8);
    row += static_cast<uint32_t>(rowStep);
    shade = static_cast<uint16_t>(shade + shadeStep);
  }
}

}  // namespace

void WalkEdge(uint16_t a, uint16_t b) { WalkEdgeOf<false>(a, b); }

void FillColumns(uint16_t first, uint16_t count) {
  // An empty or wrapped-around range (no edge walked) draws nothing.
  if (count == 0 || count >= kColumns) return;
  // Columns past 319 have no span entry and no place on the screen row.
  if (first >= kColumns) return;
  if (count > kColumns - first) count = static_cast<uint16_t>(kColumns - first);

  pc::outb(kSeqIndex, kSeqMapMask);
  uint16_t address = static_cast<uint16_t>(PageRing.drawPage + (first >> 2));
  uint8_t mask = static_cast<uint8_t>(kPlane0Mask << (first & 3));
  const uint16_t end = static_cast<uint16_t>(first + count);
  for (uint16_t c = first; c < end; ++c) {
    // Top and bottom slot by an exchange under a mask, not by a branch: half
    // the columns have them one way round, in no pattern.
    uint64_t entry;
    std::memcpy(&entry, &ColumnSpans[c], sizeof entry);
    const uint32_t firstSlot = static_cast<uint32_t>(entry);
    const uint32_t secondSlot = static_cast<uint32_t>(entry >> 32);
    const bool firstOnTop = static_cast<int16_t>(secondSlot) > static_cast<int16_t>(firstSlot);
    const uint32_t exchange = (firstSlot ^ secondSlot) & (static_cast<uint32_t>(firstOnTop) - 1u);
    const uint32_t top = firstSlot ^ exchange;
    const uint32_t bottom = secondSlot ^ exchange;
    int16_t topRow = static_cast<int16_t>(top);
    int16_t bottomRow = static_cast<int16_t>(bottom);
    const uint8_t topShade = static_cast<uint8_t>(top >> 16);
    const uint8_t bottomShade = static_cast<uint8_t>(bottom >> 16);
    // An empty slot sorts to the top. A column with one can only come from
    // a caller that walked a single edge over it; its row and shade byte
    // mean nothing, so the column is left undrawn.
    if (topRow != kEmptySpanRow && bottomRow >= 0 && topRow < kRows) {
      if (topRow < 0) topRow = 0;
      if (bottomRow > kRows) bottomRow = kRows;
      const int16_t h = static_cast<int16_t>(bottomRow - topRow);
      if (h != 0) {
        const int8_t shadeDelta = static_cast<int8_t>(static_cast<uint8_t>(bottomShade - topShade));
        const uint16_t shadeStep =
            static_cast<uint16_t>(static_cast<int16_t>(DivideTowardZero(shadeDelta * 256, h)));
        pc::outb(kSeqData, mask);
        // A column stays in one plane and its rows lie 80 bytes apart.
        uint16_t shade = static_cast<uint16_t>(topShade << 8);
        uint16_t at = static_cast<uint16_t>(address + RowOffset[topRow]);
        for (int16_t k = 0; k < h; ++k) {
          shade = static_cast<uint16_t>(shade + shadeStep);
          pc::vramStore8(at, static_cast<uint8_t>(shade >> 8));
          at = static_cast<uint16_t>(at + kBytesPerRow);
        }
      }
    }
    const bool wraps = (mask & 0x80) != 0;
    mask = static_cast<uint8_t>((mask << 1) | (mask >> 7));
    if (wraps) ++address;
  }
}

void DrawFace(const ModelFace& face) {
  if (FaceIsVisible(face.a, face.b, face.c)) DrawVisibleFace(face);
}

void DrawVisibleFace(const ModelFace& face) {
  // The same table as ResetColumnSpans leaves: the rows outside the columns
  // walked since the last reset are empty already.
  EmptyWrittenRows();
  MinColumn = kColumns;
  MaxColumn = 0;
  // This order decides which edge fills the first slot of a column. The
  // first finds every row empty.
  WalkEdgeOf<true>(face.a, face.b);
  WalkEdge(face.b, face.c);
  WalkEdge(face.c, face.a);
  FillColumns(MinColumn, static_cast<uint16_t>(MaxColumn - MinColumn));
}
