// The column rasteriser: orientation, edge walks into ColumnSpans, column
// fills read back from the video planes, the Map Mask sequence from the
// port trace, row clipping, and faces that cross the screen's borders.
#include "render/column_spans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "hw/mode_x.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "render/frame.h"
#include "render/transform.h"
#include "tests/render/render_fixture.h"

namespace render_test {
namespace {

constexpr uint8_t kUntouched = 0xEE;
constexpr uint16_t kPage = 0x4000;

class RasterTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    EnterModeXFilled(kUntouched);
    PageRing.drawPage = kPage;
    VertexList.count = 3;
  }

  // Starts a face's walk the way DrawFace does.
  static void StartFace() {
    ResetColumnSpans();
    MinColumn = 320;
    MaxColumn = 0;
  }

  static void StartTrace() {
    pc::traceToMemory(true);
    pc::traceClear();
  }

  // Column c holds the given rows; the shades are those of the two slots.
  static void SetColumn(uint16_t c, int16_t firstRow, uint8_t firstShade, int16_t secondRow,
                        uint8_t secondShade) {
    ColumnSpans[c] = {{firstRow, firstShade}, {secondRow, secondShade}};
  }
};

// ------------------------------------------------------------ orientation

struct VisibilityCase {
  const char* name;
  int16_t ya, xa, yb, xb, yc, xc;
  bool visible;
};

TEST_F(RasterTest, OnlyClockwiseFacesAreVisible) {
  const VisibilityCase cases[] = {
      {"clockwise", 0, 0, 0, 10, 10, 0, true},
      {"the 4 x 4 example", 0, 0, 0, 4, 4, 0, true},
      {"anticlockwise", 0, 0, 10, 0, 0, 10, false},
      {"collinear", 0, 0, 5, 5, 10, 10, false},
      {"one point", 7, 7, 7, 7, 7, 7, false},
      {"far off the screen", -30000, -30000, -30000, 30000, 30000, -30000, true},
  };
  for (const VisibilityCase& c : cases) {
    PlaceVertex(0, c.ya, c.xa, 0);
    PlaceVertex(1, c.yb, c.xb, 0);
    PlaceVertex(2, c.yc, c.xc, 0);
    EXPECT_EQ(FaceIsVisible(0, 1, 2), c.visible) << c.name;
  }
}

TEST_F(RasterTest, AFaceThatIsNotDrawnChangesNothing) {
  // A drawn face leaves its spans and bounds behind.
  PlaceVertex(0, 0, 0, 0);
  PlaceVertex(1, 0, 4, 8);
  PlaceVertex(2, 4, 0, 16);
  DrawFace({0, 0, 1, 2});
  ColumnSpan spans[320];
  std::memcpy(spans, ColumnSpans, sizeof spans);
  const uint16_t minColumn = MinColumn, maxColumn = MaxColumn;
  const std::vector<uint8_t> planes = AllPlanes();

  StartTrace();
  DrawFace({0, 0, 2, 1});  // anticlockwise
  PlaceVertex(3, 2, 2, 30);
  PlaceVertex(4, 9, 9, 30);
  DrawFace({0, 0, 3, 4});  // on one line
  EXPECT_EQ(TraceLength(), 0u);
  EXPECT_EQ(std::memcmp(spans, ColumnSpans, sizeof spans), 0);
  EXPECT_EQ(MinColumn, minColumn);
  EXPECT_EQ(MaxColumn, maxColumn);
  EXPECT_EQ(AllPlanes(), planes);
}

TEST_F(RasterTest, ResetEmptiesEveryRowAndKeepsEveryShade) {
  for (uint16_t c = 0; c < 320; ++c)
    SetColumn(c, static_cast<int16_t>(c - 100), static_cast<uint8_t>(c), 7,
              static_cast<uint8_t>(255 - c));
  ResetColumnSpans();
  for (uint16_t c = 0; c < 320; ++c) {
    SCOPED_TRACE(testing::Message() << "column " << c);
    ASSERT_EQ(ColumnSpans[c].first.row, kEmptySpanRow);
    ASSERT_EQ(ColumnSpans[c].second.row, kEmptySpanRow);
    ASSERT_EQ(ColumnSpans[c].first.shade, static_cast<uint8_t>(c));
    ASSERT_EQ(ColumnSpans[c].second.shade, static_cast<uint8_t>(255 - c));
  }
}

// ------------------------------------------------------------ the 4 x 4 example

TEST_F(RasterTest, WorkedExampleSpansAndPixels) {
  PlaceVertex(0, 0, 0, 0);
  PlaceVertex(1, 0, 4, 8);
  PlaceVertex(2, 4, 0, 16);
  StartTrace();
  DrawFace({0, 0, 1, 2});

  EXPECT_EQ(MinColumn, 0);
  EXPECT_EQ(MaxColumn, 4);
  const int16_t secondRows[4] = {4, 3, 2, 1};
  const uint8_t firstShades[4] = {0, 2, 4, 6};
  const uint8_t secondShades[4] = {16, 14, 12, 10};
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(testing::Message() << "column " << c);
    EXPECT_EQ(ColumnSpans[c].first.row, 0);
    EXPECT_EQ(ColumnSpans[c].first.shade, firstShades[c]);
    EXPECT_EQ(ColumnSpans[c].second.row, secondRows[c]);
    EXPECT_EQ(ColumnSpans[c].second.shade, secondShades[c]);
  }
  EXPECT_EQ(ColumnSpans[4].first.row, kEmptySpanRow);

  // Rows 0.. of columns 0..3; kUntouched where nothing is drawn.
  const uint8_t E = kUntouched;
  const uint8_t expected[5][5] = {
      {4, 6, 8, 10, E}, {8, 10, 12, E, E}, {12, 14, E, E, E}, {16, E, E, E, E}, {E, E, E, E, E},
  };
  for (int row = 0; row < 5; ++row) {
    for (int c = 0; c < 5; ++c) {
      EXPECT_EQ(Pixel(kPage, row, c), expected[row][c]) << "row " << row << ", column " << c;
    }
  }
  // All four columns share the byte at the page start, one plane each.
  const std::vector<PortWrite> writes = PortWrites();
  const std::vector<PortWrite> masks = {
      {0x3C4, 0x02}, {0x3C5, 0x11}, {0x3C5, 0x22}, {0x3C5, 0x44}, {0x3C5, 0x88}};
  EXPECT_EQ(writes, masks);
}

// ------------------------------------------------------------ edge walks

TEST_F(RasterTest, NegativeSlopeRowsGoTowardMinusInfinity) {
  PlaceVertex(0, 10, 0, 0);
  PlaceVertex(1, 0, 3, 0);
  StartFace();
  WalkEdge(1, 0);  // ends in either order
  EXPECT_EQ(ColumnSpans[0].first.row, 10);
  EXPECT_EQ(ColumnSpans[1].first.row, 6);
  EXPECT_EQ(ColumnSpans[2].first.row, 3);
  EXPECT_EQ(ColumnSpans[3].first.row, kEmptySpanRow);  // the right end's own column
  EXPECT_EQ(MinColumn, 0);
  EXPECT_EQ(MaxColumn, 3);
}

TEST_F(RasterTest, AVerticalEdgeStoresNothingButWidensTheBounds) {
  PlaceVertex(0, 10, 50, 0);
  PlaceVertex(1, 90, 50, 0);
  StartFace();
  MinColumn = 60;
  MaxColumn = 40;
  WalkEdge(0, 1);
  EXPECT_EQ(MinColumn, 50);
  EXPECT_EQ(MaxColumn, 50);
  for (const ColumnSpan& e : ColumnSpans) ASSERT_EQ(e.first.row, kEmptySpanRow);
}

TEST_F(RasterTest, FaceWithColumns10To30CoversColumns10To29) {
  PlaceVertex(0, 50, 10, 20);
  PlaceVertex(1, 40, 30, 20);
  PlaceVertex(2, 80, 20, 20);
  DrawFace({0, 0, 1, 2});
  EXPECT_EQ(MinColumn, 10);
  EXPECT_EQ(MaxColumn, 30);
  for (int c = 0; c < 320; ++c) {
    const bool covered = c >= 10 && c < 30;
    EXPECT_EQ(ColumnSpans[c].second.row != kEmptySpanRow, covered) << "column " << c;
    bool drawn = false;
    for (int row = 0; row < 200; ++row) drawn = drawn || Pixel(kPage, row, c) != kUntouched;
    // Column 10 holds the vertex alone: both crossings are row 50.
    EXPECT_EQ(drawn, covered && c != 10) << "column " << c;
  }
}

// ------------------------------------------------------------ column fills

struct FillCase {
  const char* name;
  int16_t topRow, bottomRow;
  uint8_t topShade, bottomShade;
  int firstDrawn, lastDrawn;    // rows; firstDrawn > lastDrawn: nothing
  std::vector<uint8_t> values;  // from firstDrawn on, where checked
};

TEST_F(RasterTest, ColumnsAreClippedToRows0To199) {
  const FillCase cases[] = {
      {"shade 10 to 20 over 10 rows",
       30,
       40,
       10,
       20,
       30,
       39,
       {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {"above the top", -20, 10, 10, 20, 0, 9, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {"below the bottom", 150, 260, 0, 50, 150, 199, {}},
      {"wholly above", -40, -1, 5, 5, 1, 0, {}},
      {"wholly below", 200, 230, 5, 5, 1, 0, {}},
      {"equal rows", 70, 70, 5, 9, 1, 0, {}},
      {"ending at row 0", -5, 0, 5, 9, 1, 0, {}},
      {"falling shade", 0, 4, 16, 8, 0, 3, {14, 12, 10, 8}},
      {"whole height", -32000, 32000, 64, 0, 0, 199, {}},
  };
  for (const FillCase& c : cases) {
    for (bool topInFirstSlot : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << c.name
                   << (topInFirstSlot ? ", top in the first slot" : ", top in the second slot"));
      EnterModeXFilled(kUntouched);
      if (topInFirstSlot) {
        SetColumn(5, c.topRow, c.topShade, c.bottomRow, c.bottomShade);
      } else {
        SetColumn(5, c.bottomRow, c.bottomShade, c.topRow, c.topShade);
      }
      StartTrace();
      FillColumns(5, 1);
      const bool drawsSomething = c.firstDrawn <= c.lastDrawn;
      std::vector<PortWrite> masks = {{0x3C4, 0x02}};
      if (drawsSomething) masks.push_back({0x3C5, 0x22});
      EXPECT_EQ(PortWrites(), masks);
      for (int row = 0; row < 200; ++row) {
        const uint8_t got = Pixel(kPage, row, 5);
        if (row < c.firstDrawn || row > c.lastDrawn) {
          ASSERT_EQ(got, kUntouched) << "row " << row;
        } else if (static_cast<size_t>(row - c.firstDrawn) < c.values.size()) {
          ASSERT_EQ(got, c.values[row - c.firstDrawn]) << "row " << row;
        } else {
          ASSERT_NE(got, kUntouched) << "row " << row;
        }
      }
      // Row 200 would be the next page's slack; the row above the page the
      // previous page's.
      EXPECT_EQ(Pixel(kPage, 200, 5), kUntouched);
    }
  }
}

TEST_F(RasterTest, FillColumnsSelectsThePlaneOncePerColumnAndStepsTheByteAtTheWrap) {
  for (uint16_t c = 5; c < 9; ++c) SetColumn(c, 0, 0, 2, 0);
  SetColumn(9, 0, 7, 2, 7);  // outside the range: not drawn
  StartTrace();
  FillColumns(5, 4);
  const std::vector<PortWrite> masks = {
      {0x3C4, 0x02}, {0x3C5, 0x22}, {0x3C5, 0x44}, {0x3C5, 0x88}, {0x3C5, 0x11}};
  EXPECT_EQ(PortWrites(), masks);
  // Columns 5..7 are planes 1..3 of byte page + 1; column 8 plane 0 of page + 2.
  for (int row = 0; row < 2; ++row) {
    for (int plane = 1; plane < 4; ++plane) {
      EXPECT_EQ(pc::planeByte(plane, static_cast<uint16_t>(kPage + 1 + 80 * row)), 0) << plane;
    }
    EXPECT_EQ(pc::planeByte(0, static_cast<uint16_t>(kPage + 2 + 80 * row)), 0);
    EXPECT_EQ(pc::planeByte(0, static_cast<uint16_t>(kPage + 1 + 80 * row)), kUntouched);
    EXPECT_EQ(pc::planeByte(1, static_cast<uint16_t>(kPage + 2 + 80 * row)), kUntouched);
  }
  EXPECT_EQ(pc::planeByte(1, kPage + 1 + 160), kUntouched);
}

TEST_F(RasterTest, ColumnsThatDrawNothingStillStepThePlane) {
  SetColumn(0, 5, 0, 5, 0);  // equal rows
  SetColumn(1, 250, 0, 300, 0);
  SetColumn(2, 0, 9, 1, 9);
  StartTrace();
  FillColumns(0, 3);
  const std::vector<PortWrite> masks = {{0x3C4, 0x02}, {0x3C5, 0x44}};
  EXPECT_EQ(PortWrites(), masks);
  EXPECT_EQ(Pixel(kPage, 0, 2), 9);
}

TEST_F(RasterTest, EmptyAndWrappedRangesTouchNoPortAndNoPixel) {
  for (uint16_t c = 0; c < 320; ++c) SetColumn(c, 0, 1, 10, 1);
  const std::vector<uint8_t> planes = AllPlanes();
  StartTrace();
  for (uint16_t count : {0, 320, 321, 65216, 65535}) FillColumns(0, count);
  EXPECT_EQ(TraceLength(), 0u);
  EXPECT_EQ(AllPlanes(), planes);
}

// ------------------------------------------------------------ screen borders
//
// A face that crosses the right border must store only within the 320
// entries of ColumnSpans and draw only within its page, and the columns it
// keeps must be exactly those of the same face moved wholly onto the screen:
// walks and fills depend on column differences only.

struct BorderCase {
  const char* name;
  int16_t ya, xa, yb, xb, yc, xc;
  int16_t shift;  // moves the face wholly inside
};

TEST_F(RasterTest, FacesCrossingTheRightBorderKeepTheExactSpansOfTheirVisibleColumns) {
  const BorderCase cases[] = {
      {"right border", 10, 290, 30, 400, 120, 300, -100},
      {"right border, two edges cut", 0, 300, 190, 600, 10, 310, -290},
  };
  for (const BorderCase& c : cases) {
    SCOPED_TRACE(c.name);
    VertexList.count = 6;
    PlaceVertex(0, c.ya, c.xa, 3);
    PlaceVertex(1, c.yb, c.xb, 40);
    PlaceVertex(2, c.yc, c.xc, 61);
    if (!FaceIsVisible(0, 1, 2)) std::swap(ViewVertices[1], ViewVertices[2]);
    for (uint16_t k = 0; k < 3; ++k) {
      ViewVertices[k + 3] = ViewVertices[k];
      ViewVertices[k + 3].screenX = static_cast<int16_t>(ViewVertices[k].screenX + c.shift);
    }

    EnterModeXFilled(kUntouched);
    DrawFace({0, 3, 4, 5});
    ColumnSpan inside[320];
    std::memcpy(inside, ColumnSpans, sizeof inside);
    const uint16_t insideMin = MinColumn, insideMax = MaxColumn;
    ASSERT_LT(insideMax, 320);
    std::vector<uint8_t> insidePixels(200 * 320);
    for (int row = 0; row < 200; ++row) {
      for (int col = 0; col < 320; ++col) insidePixels[row * 320 + col] = Pixel(kPage, row, col);
    }

    EnterModeXFilled(kUntouched);
    const std::vector<uint8_t> before = AllPlanes();
    DrawFace({0, 0, 1, 2});
    const std::vector<uint8_t> after = AllPlanes();

    int covered = 0;
    for (int col = 0; col < 320; ++col) {
      const int moved = col + c.shift;
      if (moved < 0 || moved >= 320) continue;
      SCOPED_TRACE(testing::Message() << "column " << col);
      ASSERT_EQ(ColumnSpans[col].first.row, inside[moved].first.row);
      ASSERT_EQ(ColumnSpans[col].second.row, inside[moved].second.row);
      if (moved >= insideMin && moved < insideMax) {
        ++covered;
        ASSERT_EQ(ColumnSpans[col].first.shade, inside[moved].first.shade);
        ASSERT_EQ(ColumnSpans[col].second.shade, inside[moved].second.shade);
      }
      for (int row = 0; row < 200; ++row)
        ASSERT_EQ(Pixel(kPage, row, col), insidePixels[row * 320 + moved]);
    }
    EXPECT_GT(covered, 0);
    // Nothing outside the page's 16,000 bytes of each plane changed.
    for (int p = 0; p < 4; ++p) {
      for (uint32_t a = 0; a < 0x10000; ++a) {
        if (a >= kPage && a < kPage + 16000u) continue;
        ASSERT_EQ(after[p * 0x10000 + a], before[p * 0x10000 + a])
            << "plane " << p << " offset " << a;
      }
    }
  }
}

// Both edges that meet at a vertex left of column 0 start left of it and are
// dropped; the one edge left fills only first slots, so nothing is drawn and
// the bounds come from that edge alone.
TEST_F(RasterTest, AFaceCrossingTheLeftBorderKeepsOnlyItsWalkedEdgeAndDrawsNothing) {
  struct LeftCase {
    const char* name;
    int16_t ya, xa, yb, xb, yc, xc;
    uint16_t min, max;
  };
  const LeftCase cases[] = {
      {"one vertex left", 0, -10, 0, 50, 100, 20, 20, 50},
      {"two vertices left", 10, -30, 20, 40, 90, -10, 320, 0},
  };
  for (const LeftCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlaceVertex(0, c.ya, c.xa, 3);
    PlaceVertex(1, c.yb, c.xb, 40);
    PlaceVertex(2, c.yc, c.xc, 61);
    if (!FaceIsVisible(0, 1, 2)) std::swap(ViewVertices[1], ViewVertices[2]);
    ASSERT_TRUE(FaceIsVisible(0, 1, 2));
    EnterModeXFilled(kUntouched);
    const std::vector<uint8_t> before = AllPlanes();
    StartTrace();
    DrawFace({0, 0, 1, 2});
    EXPECT_EQ(MinColumn, c.min);
    EXPECT_EQ(MaxColumn, c.max);
    for (const ColumnSpan& e : ColumnSpans) ASSERT_EQ(e.second.row, kEmptySpanRow);
    for (const PortWrite& w : PortWrites()) EXPECT_NE(w.port, 0x3C5);
    EXPECT_EQ(AllPlanes(), before);
  }
}

TEST_F(RasterTest, AFaceWhollyOffTheScreenSidewaysDrawsNothing) {
  const int16_t columns[][3] = {{-300, -10, -200}, {320, 500, 400}, {330, 900, 331}};
  for (const auto& x : columns) {
    PlaceVertex(0, 0, x[0], 10);
    PlaceVertex(1, 0, x[1], 10);
    PlaceVertex(2, 100, x[2], 10);
    if (!FaceIsVisible(0, 1, 2)) std::swap(ViewVertices[1], ViewVertices[2]);
    ASSERT_TRUE(FaceIsVisible(0, 1, 2));
    StartTrace();
    DrawFace({0, 0, 1, 2});
    EXPECT_EQ(PortWrites(), std::vector<PortWrite>{}) << x[0] << ", " << x[1] << ", " << x[2];
  }
}

TEST_F(RasterTest, AColumnWithOneEmptySlotIsNotDrawn) {
  // One edge alone leaves its columns half filled; the other slot's shade
  // byte is left over from earlier.
  for (ColumnSpan& e : ColumnSpans) e.second.shade = 33;
  PlaceVertex(0, 50, 0, 20);
  PlaceVertex(1, 60, 8, 20);
  StartFace();
  WalkEdge(0, 1);
  StartTrace();
  FillColumns(0, 8);
  const std::vector<PortWrite> masks = {{0x3C4, 0x02}};
  EXPECT_EQ(PortWrites(), masks);
  for (int row = 0; row < 200; ++row) {
    for (int col = 0; col < 8; ++col) ASSERT_EQ(Pixel(kPage, row, col), kUntouched);
  }
}

TEST_F(RasterTest, FillColumnsStopsAtColumn319) {
  for (uint16_t c = 300; c < 320; ++c) SetColumn(c, 0, 4, 1, 4);
  StartTrace();
  FillColumns(318, 10);
  const std::vector<PortWrite> masks = {{0x3C4, 0x02}, {0x3C5, 0x44}, {0x3C5, 0x88}};
  EXPECT_EQ(PortWrites(), masks);
  EXPECT_EQ(Pixel(kPage, 0, 319), 4);
  // Column 320 would be column 0 of the next row.
  EXPECT_EQ(Pixel(kPage, 1, 0), kUntouched);
  pc::traceClear();
  FillColumns(320, 5);
  FillColumns(400, 1);
  EXPECT_EQ(TraceLength(), 0u);
}

// DrawFace empties only the columns walked since the last reset; whatever
// the positions, the table and the bounds after each face must be exactly
// those of a full reset and three walks: faces on the screen, across its
// borders, degenerate, with rows near and at the empty mark and with row
// differences that wrap 16 bits.
TEST_F(RasterTest, DrawFaceLeavesTheTableOfThreePlainWalks) {
  struct Face {
    int16_t y[3], x[3];
    int32_t shade[3];
  };
  std::vector<Face> faces = {
      {{-32768, -32768, 100}, {10, 50, 30}, {5, 9, 60}},  // a first edge of empty marks
      {{100, -32768, -32768}, {30, 10, 50}, {5, 9, 60}},
      {{-32767, -32768, 0}, {0, 40, 20}, {0, 64, 32}},
      {{-30000, 30000, 0}, {5, 60, 30}, {1, 2, 3}},  // differences that wrap
      {{32767, -32768, 16383}, {300, 319, 340}, {64, 0, 1}},
      {{-16384, 16383, 0}, {0, 100, 50}, {10, 20, 30}},  // the range's ends
      {{-16385, 16384, 0}, {0, 100, 50}, {10, 20, 30}},
      {{50, 50, 50}, {10, 10, 10}, {1, 1, 1}},     // one point
      {{0, 100, 50}, {20, 20, 40}, {0, 0, 0}},     // a vertical edge
      {{0, 100, 50}, {-10, 20, 40}, {0, 0, 0}},    // a skipped edge
      {{0, 100, 50}, {310, 330, 400}, {0, 0, 0}},  // past column 319
  };
  std::mt19937 random(5);
  const int ranges[] = {24, 400, 2000, 40000, 65536};
  for (int k = 0; k < 3000; ++k) {
    const int range = ranges[k % 5];
    const auto pick = [&](int centre) {
      return static_cast<int16_t>(centre + static_cast<int>(random() % range) - range / 2);
    };
    Face f;
    for (int v = 0; v < 3; ++v) {
      f.y[v] = pick(100);
      f.x[v] = k % 2 ? pick(160) : static_cast<int16_t>(static_cast<int>(random() % 360) - 20);
      f.shade[v] = static_cast<int32_t>(random() % 65);
    }
    faces.push_back(f);
  }
  VertexList.count = 3;
  struct Result {
    ColumnSpan spans[320];
    uint16_t min, max;
  };
  // The same faces in order, each drawn or walked on what the one before left.
  const auto run = [&](bool plainWalks) {
    for (ColumnSpan& e : ColumnSpans) e = {{kEmptySpanRow, 0xA5}, {kEmptySpanRow, 0x5A}};
    ResetColumnSpans();
    std::vector<Result> results;
    for (const Face& f : faces) {
      for (uint16_t v = 0; v < 3; ++v) PlaceVertex(v, f.y[v], f.x[v], f.shade[v]);
      if (!FaceIsVisible(0, 1, 2)) std::swap(ViewVertices[1], ViewVertices[2]);
      if (!plainWalks) {
        DrawFace({0, 0, 1, 2});
      } else if (FaceIsVisible(0, 1, 2)) {
        StartFace();
        WalkEdge(0, 1);
        WalkEdge(1, 2);
        WalkEdge(2, 0);
      }
      Result r;
      std::copy(std::begin(ColumnSpans), std::end(ColumnSpans), r.spans);
      r.min = MinColumn;
      r.max = MaxColumn;
      results.push_back(r);
    }
    return results;
  };
  const std::vector<Result> drawn = run(false);
  const std::vector<Result> walked = run(true);
  for (size_t i = 0; i < faces.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "face " << i);
    ASSERT_EQ(drawn[i].min, walked[i].min);
    ASSERT_EQ(drawn[i].max, walked[i].max);
    for (int c = 0; c < 320; ++c) {
      const ColumnSpan& d = drawn[i].spans[c];
      const ColumnSpan& w = walked[i].spans[c];
      ASSERT_EQ(d.first.row, w.first.row) << "column " << c;
      ASSERT_EQ(d.first.shade, w.first.shade) << "column " << c;
      ASSERT_EQ(d.second.row, w.second.row) << "column " << c;
      ASSERT_EQ(d.second.shade, w.second.shade) << "column " << c;
    }
  }
}

// Screen positions anywhere in the 16-bit range, as a hostile projection
// could give them: the walk stays within ColumnSpans (ASan checks that in
// its build) and every pixel within the draw page.
TEST_F(RasterTest, ExtremeScreenPositionsDrawOnlyIntoTheDrawPage) {
  std::mt19937 random(11);
  VertexList.count = 64;
  const std::vector<uint8_t> before = AllPlanes();
  for (int face = 0; face < 400; ++face) {
    for (uint16_t k = 0; k < 3; ++k) {
      const int range = face % 3 == 0 ? 65536 : (face % 3 == 1 ? 2000 : 400);
      const auto pick = [&] {
        return static_cast<int16_t>(static_cast<int>(random() % range) - range / 2);
      };
      PlaceVertex(k, pick(), pick(), static_cast<int32_t>(random() % 65));
    }
    DrawFace({0, 0, 1, 2});
  }
  const std::vector<uint8_t> after = AllPlanes();
  for (int p = 0; p < 4; ++p) {
    for (uint32_t a = 0; a < 0x10000; ++a) {
      const uint8_t got = after[p * 0x10000 + a];
      if (a >= kPage && a < kPage + 16000u) {
        ASSERT_TRUE(got == kUntouched || got <= 64) << "plane " << p << " offset " << a;
      } else {
        ASSERT_EQ(got, before[p * 0x10000 + a]) << "plane " << p << " offset " << a;
      }
    }
  }
}

}  // namespace
}  // namespace render_test
