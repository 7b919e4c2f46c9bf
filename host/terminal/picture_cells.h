// The terminal view's picture as cells: each picture averaged down to
// half-block pixels, two to a cell (the upper pixel over the lower), and
// which cells differ from what the terminal was last given. No terminal
// here: the view writes out the cells found (terminal_view.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/area_scale.h"
#include "pc/host.h"

namespace host {

struct Cell {
  Rgb upper, lower;
  bool operator==(const Cell&) const = default;
};
static_assert(sizeof(Cell) == 6, "cells compare as bytes");

// Every picture's changes are noted as it comes; the pixels are averaged
// only when a picture is drawn, over what changed in all the pictures since
// the last one drawn (a terminal slower than the retraces takes one picture
// in several).
struct PictureCells {
  // The terminal's 256 colours (xterm's cube and greys) instead of 24-bit
  // ones: each pixel is the nearest of them, and cells compare as shown.
  bool colours256 = false;
  int picCols = 0, picRows = 0;
  std::vector<Cell> shown;        // what each picture cell shows now
  std::vector<uint32_t> changes;  // the cells of the picture drawn that differ, in reading order
  bool drawPending = false;       // pictures came that are not drawn yet

  // The picture scaled to picCols x 2 picRows pixels, kept from one drawn
  // picture to the next: only the pixels over source pixels changed since
  // are averaged again.
  AreaScaler scale;
  std::vector<Rgb> pixels;
  // Of each pixel row, the pixels [first, end) averaged again since the
  // last compare (first == end: none), so that only those cells are compared.
  std::vector<uint16_t> pixelFirst, pixelEnd;
  // By source column x: the first picture pixel whose columns end after x,
  // and the number of picture pixels whose columns begin before x.
  std::vector<uint16_t> pixelEndingAfter, pixelsBeginningBefore;
  bool needRescale = true;
  // What changed in the pictures since the pixels were last brought up to
  // date: every pixel, or in each source row the columns [first, end).
  bool rescaleAll = true;
  uint16_t sourceFirst[pc::kPictureHeight]{}, sourceEnd[pc::kPictureHeight]{};

  // Change detection on the adapter's output (the picture itself names the
  // columns that changed since the one before).
  bool havePicture = false;
  uint8_t lastDac[256][3]{};
  bool lastBlack = false;

  // A picture of cols x rows cells, every cell black and every pixel to be
  // averaged again.
  void Resize(int cols, int rows);
  // Notes what p changes in the scaled picture; every picture comes here.
  // Sets drawPending when any pixel may differ.
  void NoteChanges(const pc::Picture& p);
  // Brings the scaled picture up to p, the newest, over what the pictures
  // since the last time changed.
  void Rescale(const pc::Picture& p);
  // Puts into changes, and into shown, the cells over the pixels averaged
  // again that now differ from shown; all of them when every cell is to be
  // written.
  void CompareCells(bool all);
};

}  // namespace host
