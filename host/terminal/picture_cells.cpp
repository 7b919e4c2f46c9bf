// The terminal view's picture as cells (picture_cells.h): the pixels
// averaged again over what changed, and the cells over them compared.
#include "host/terminal/picture_cells.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "host/core/pictures.h"

namespace host {
namespace {

constexpr int kWidth = pc::kPictureWidth;
constexpr int kHeight = pc::kPictureHeight;

bool ShowsBlack(const pc::Picture& p) { return p.blank || p.textMode; }

// The average colour of the source pixels a picture pixel covers, as the
// terminal shows it. Picture pixels [txFirst, txEnd) of pixel row ty.
void ScaleRow(PictureCells& c, const pc::Picture& p, int ty, int txFirst, int txEnd) {
  Rgb* out = &c.pixels[static_cast<size_t>(ty) * static_cast<size_t>(c.picCols)];
  c.scale.ScaleRow(p.index, ty, txFirst, txEnd, out);
  if (!c.colours256) return;
  for (int tx = txFirst; tx < txEnd; ++tx) {
    uint8_t shown[3];
    Xterm256Colour(NearestXterm256(out[tx].r, out[tx].g, out[tx].b), shown);
    out[tx] = {shown[0], shown[1], shown[2]};
  }
}

// The span [first, end) (first == end: none) grown to take in [lo, hi).
void Widen(uint16_t& first, uint16_t& end, int lo, int hi) {
  if (first == end) {
    first = static_cast<uint16_t>(lo);
    end = static_cast<uint16_t>(hi);
  } else {
    first = std::min(first, static_cast<uint16_t>(lo));
    end = std::max(end, static_cast<uint16_t>(hi));
  }
}

}  // namespace

void PictureCells::Resize(int cols, int rows) {
  const int w = cols, h = rows;
  picCols = w;
  picRows = h;
  shown.assign(static_cast<size_t>(w) * static_cast<size_t>(h), Cell{});
  scale.Build(w, 2 * h);
  pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(2 * h), Rgb{0, 0, 0});
  pixelFirst.assign(static_cast<size_t>(2 * h), 0);
  pixelEnd.assign(static_cast<size_t>(2 * h), 0);
  // The spans' firsts and ends both grow with the pixel: one walk each.
  pixelEndingAfter.assign(kWidth + 1, 0);
  pixelsBeginningBefore.assign(kWidth + 1, 0);
  for (int x = 0, ending = 0, beginning = 0; x <= kWidth; ++x) {
    while (ending < w && scale.columns[static_cast<size_t>(ending)].end <= x) ++ending;
    while (beginning < w && scale.columns[static_cast<size_t>(beginning)].first < x) ++beginning;
    pixelEndingAfter[static_cast<size_t>(x)] = static_cast<uint16_t>(ending);
    pixelsBeginningBefore[static_cast<size_t>(x)] = static_cast<uint16_t>(beginning);
  }
  needRescale = true;
}

// Every pixel when the palette, the blanking or the layout changed,
// otherwise those over the source pixels that differ from the picture
// before.
void PictureCells::NoteChanges(const pc::Picture& p) {
  const bool black = ShowsBlack(p);
  bool all = needRescale || !havePicture || black != lastBlack ||
             (!black && std::memcmp(lastDac, p.dac, sizeof lastDac) != 0);
  needRescale = false;
  bool any = all;
  if (all) {
    rescaleAll = true;
  } else if (!black) {
    for (int y = 0; y < kHeight; ++y) {
      const uint16_t first = p.changedFirst[y], end = p.changedEnd[y];
      if (first == end) continue;
      any = true;
      Widen(sourceFirst[y], sourceEnd[y], first, end);
    }
  }
  if (!any) return;
  drawPending = true;
  havePicture = true;
  lastBlack = black;
  std::memcpy(lastDac, p.dac, sizeof lastDac);
}

void PictureCells::Rescale(const pc::Picture& p) {
  const bool black = ShowsBlack(p);
  const int tw = picCols, th = 2 * picRows;
  const bool all = rescaleAll;
  rescaleAll = false;
  drawPending = false;
  if (all && black) {
    std::fill(pixels.begin(), pixels.end(), Rgb{0, 0, 0});
    for (size_t ty = 0; ty < static_cast<size_t>(th); ++ty)
      Widen(pixelFirst[ty], pixelEnd[ty], 0, tw);
  } else if (all) {
    scale.TakeColours(p.dac);
    for (int ty = 0; ty < th; ++ty) {
      ScaleRow(*this, p, ty, 0, tw);
      Widen(pixelFirst[static_cast<size_t>(ty)], pixelEnd[static_cast<size_t>(ty)], 0, tw);
    }
  } else if (!black) {
    for (int ty = 0; ty < th; ++ty) {
      const AreaSpan ys = scale.rows[static_cast<size_t>(ty)];
      int first = kWidth, end = 0;
      for (int y = ys.first; y < ys.end; ++y) {
        if (sourceFirst[y] == sourceEnd[y]) continue;
        if (sourceFirst[y] < first) first = sourceFirst[y];
        if (sourceEnd[y] > end) end = sourceEnd[y];
      }
      if (first >= end) continue;
      // The picture pixels whose columns reach into [first, end).
      const int txFirst = pixelEndingAfter[static_cast<size_t>(first)];
      const int txEnd = std::max<int>(txFirst, pixelsBeginningBefore[static_cast<size_t>(end)]);
      if (txFirst >= txEnd) continue;
      ScaleRow(*this, p, ty, txFirst, txEnd);
      Widen(pixelFirst[static_cast<size_t>(ty)], pixelEnd[static_cast<size_t>(ty)], txFirst, txEnd);
    }
  }
  std::fill(std::begin(sourceFirst), std::end(sourceFirst), uint16_t{0});
  std::fill(std::begin(sourceEnd), std::end(sourceEnd), uint16_t{0});
}

void PictureCells::CompareCells(bool all) {
  const size_t cols = static_cast<size_t>(picCols);
  changes.clear();
  for (int row = 0; row < picRows; ++row) {
    const size_t upperRow = static_cast<size_t>(2 * row), lowerRow = upperRow + 1;
    // Outside the pixels averaged again, a cell shows what its pixels hold.
    size_t first = cols, end = 0;
    for (size_t ty : {upperRow, lowerRow}) {
      if (pixelFirst[ty] == pixelEnd[ty]) continue;
      first = std::min<size_t>(first, pixelFirst[ty]);
      end = std::max<size_t>(end, pixelEnd[ty]);
      pixelFirst[ty] = pixelEnd[ty] = 0;
    }
    if (all) {
      first = 0;
      end = cols;
    }
    const Rgb* upper = &pixels[upperRow * cols];
    const Rgb* lower = &pixels[lowerRow * cols];
    Cell* cellsShown = &shown[static_cast<size_t>(row) * cols];
    for (size_t col = first; col < end; ++col) {
      Cell cell{upper[col], lower[col]};
      if (!all && std::memcmp(&cellsShown[col], &cell, sizeof cell) == 0) continue;
      cellsShown[col] = cell;
      changes.push_back(static_cast<uint32_t>(static_cast<size_t>(row) * cols + col));
    }
  }
}

}  // namespace host
