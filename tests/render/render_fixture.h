// Shared set-up of the renderer tests: a powered-on PC in virtual time,
// empty lists and working records, and helpers that place vertices on the
// screen and read pixels back from the video planes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hw/mode_x.h"
#include "model3ds/lists.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "render/column_spans.h"
#include "render/frame.h"
#include "render/transform.h"

namespace render_test {

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::reset(pc::ClockMode::kVirtual);
    std::memset(&VertexList, 0, sizeof VertexList);
    std::memset(&FaceList, 0, sizeof FaceList);
    std::memset(ViewVertices, 0, sizeof ViewVertices);
    std::memset(ColumnSpans, 0, sizeof ColumnSpans);
    ResetColumnSpans();  // the rasteriser's reset: every row empty
    MinColumn = 0;
    MaxColumn = 0;
    PageRing = {0x0000, 0x4000, 0x8000};
  }
  void TearDown() override { pc::traceToMemory(false); }
};

// Mode X with every byte of all four planes set to `fill`, so that a pixel
// nothing draws is told apart from one drawn as 0.
inline void EnterModeXFilled(uint8_t fill) {
  EnterModeX();
  pc::outw(0x3C4, 0x0F02);
  for (uint32_t a = 0; a < 0x10000; ++a) pc::vramStore8(static_cast<uint16_t>(a), fill);
}

inline void PlaceVertex(uint16_t k, int16_t row, int16_t column, int32_t shade, int16_t depth = 0) {
  ViewVertex& v = ViewVertices[k];
  v.screenY = row;
  v.screenX = column;
  v.depth = depth;
  v.shade = shade;
}

// The pixel at (row, column) of the page at offset page.
inline uint8_t Pixel(uint16_t page, int row, int column) {
  return pc::planeByte(column & 3, static_cast<uint16_t>(page + 80 * row + column / 4));
}

// Every byte of all four planes, plane by plane.
inline std::vector<uint8_t> AllPlanes() {
  std::vector<uint8_t> bytes(4 * 0x10000);
  for (int p = 0; p < 4; ++p) {
    for (uint32_t a = 0; a < 0x10000; ++a)
      bytes[p * 0x10000 + a] = pc::planeByte(p, static_cast<uint16_t>(a));
  }
  return bytes;
}

// The port writes of the trace, in order, as (port, value).
struct PortWrite {
  uint16_t port;
  uint8_t value;
  bool operator==(const PortWrite&) const = default;
};
inline std::vector<PortWrite> PortWrites() {
  size_t n = 0;
  const pc::TraceEvent* events = pc::traceEvents(n);
  std::vector<PortWrite> out;
  for (size_t i = 0; i < n; ++i) {
    if (events[i].kind == pc::TraceKind::kOut) out.push_back({events[i].port, events[i].value});
  }
  return out;
}
inline size_t TraceLength() {
  size_t n = 0;
  pc::traceEvents(n);
  return n;
}

inline void PrintTo(const PortWrite& w, std::ostream* os) {
  *os << std::hex << "out " << w.port << " " << int{w.value};
}

}  // namespace render_test
