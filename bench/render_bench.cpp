// The renderer on the stored model, frame by frame without the frame wait:
// each stage and the whole, against a floor of the bare memory traffic of
// the same frames (the page clear and one byte store per drawn pixel, in the
// same order, into plain arrays), and that same traffic through the
// emulated VGA path.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "driver/stored_model.h"
#include "hw/mode_x.h"
#include "hw/ports.h"
#include "hw/timer_irq.h"
#include "model3ds/lists.h"
#include "model3ds/load3ds.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "render/column_spans.h"
#include "render/face_order.h"
#include "render/frame.h"
#include "render/shading.h"
#include "render/small_divide.h"
#include "render/tables.h"
#include "render/transform.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr int kCycle = 512;  // frames of one whole rotation

// The stored model as the loader leaves it, loaded once from its file.
struct LoadedModel {
  VertexArray vertices;
  FaceArray faces;
  bool ok = false;
  LoadedModel() {
    const support::ScratchDir dir("render-bench", support::ScratchDir::kEnter, "/tmp");
    if (!dir.ok()) return;
    std::FILE* f = std::fopen("zov.3ds", "wb");
    if (f != nullptr) {
      std::fwrite(StoredModel, 1, kStoredModelSize, f);
      std::fclose(f);
      pc::reset(pc::ClockMode::kVirtual);
      pc::runProgram([] {
        InitObjectSelection();
        ObjectSelection[0] = MakeShortString("*");
        ObjectSelection[1] = ShortString{};
        Load3DS(MakeShortString("ZOV.3ds"), DIVFACTOR, FaceList, VertexList);
      });
      vertices = VertexList;
      faces = FaceList;
      ok = VertexList.count > 0 && FaceList.count > 0;
    }
  }
};

const LoadedModel& Model() {
  static const LoadedModel model;
  return model;
}

// The state the driver leaves before its first frame.
bool StartRun() {
  const LoadedModel& m = Model();
  if (!m.ok) return false;
  pc::reset(pc::ClockMode::kVirtual);
  VertexList = m.vertices;
  FaceList = m.faces;
  PageRing = {0x0000, 0x4000, 0x8000};
  EnterModeX();
  SetupPaletteAndTables();
  return true;
}

double Now() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The frame's stages between the clear and the drawing: what computes the
// picture without storing any of it.
static_assert(kFrameStages[0].run == ClearDrawPage && std::end(kFrameStages)[-1].run == DrawFaces);
void Stages() {
  for (size_t i = 1; i + 1 < std::size(kFrameStages); ++i) kFrameStages[i].run();
}

// RenderFrame as it stands, a tick already counted so the wait ends at once.
void BM_RenderFrame(benchmark::State& state) {
  if (!StartRun()) {
    state.SkipWithError("the stored model did not load");
    return;
  }
  // One traced frame first: the port writes a frame makes (one Map Mask
  // write per drawn column, the clear's and the display start's).
  pc::traceToMemory(true);
  pc::traceClear();
  FrameTicks = 1;
  RenderFrame();
  size_t events = 0;
  const pc::TraceEvent* trace = pc::traceEvents(events);
  size_t portWrites = 0;
  for (size_t i = 0; i < events; ++i) portWrites += trace[i].kind == pc::TraceKind::kOut;
  pc::traceToMemory(false);
  for (auto _ : state) {
    FrameTicks = 1;
    RenderFrame();
  }
  state.counters["port_writes/frame"] = static_cast<double>(portWrites);
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMicrosecond);

// The same frame stage by stage, each stage timed on its own (µs a frame).
void BM_FrameStages(benchmark::State& state) {
  if (!StartRun()) {
    state.SkipWithError("the stored model did not load");
    return;
  }
  constexpr size_t kStages = std::size(kFrameStages);
  double flip = 0;
  double stageUs[kStages] = {};
  for (auto _ : state) {
    double t = Now();
    FlipPages();
    double next = Now();
    flip += next - t;
    for (size_t i = 0; i < kStages; ++i) {
      t = next;
      kFrameStages[i].run();
      next = Now();
      stageUs[i] += next - t;
    }
  }
  const auto perFrame = [](double us) {
    return benchmark::Counter(us, benchmark::Counter::kAvgIterations);
  };
  state.counters["1_flip_us"] = perFrame(flip);
  for (size_t i = 0; i < kStages; ++i) {
    state.counters[std::to_string(i + 2) + "_" + kFrameStages[i].name + "_us"] =
        perFrame(stageUs[i]);
  }
}
BENCHMARK(BM_FrameStages)->Unit(benchmark::kMicrosecond);

// Every pixel store of the frames of one cycle, in drawing order: plane in
// bits 16-17, offset in bits 0-15, the value in bits 24-31.
struct StoreRecord {
  std::vector<uint16_t> pages;
  std::vector<std::vector<uint32_t>> stores;
  bool ok = false;
  StoreRecord() {
    if (!StartRun()) return;
    for (int frame = 0; frame < kCycle; ++frame) {
      FlipPages();
      const uint16_t page = PageRing.drawPage;
      Stages();
      const int16_t faces = static_cast<int16_t>(FaceList.count);
      std::vector<uint32_t> list;
      for (int16_t i = static_cast<int16_t>(faces - 1); i >= 0; --i) {
        const ModelFace& f = FaceList.entries[i];
        if (!FaceIsVisible(f.a, f.b, f.c)) continue;
        DrawFace(f);
        Record(page, list);
      }
      pages.push_back(page);
      stores.push_back(std::move(list));
    }
    ok = true;
  }
  // The pixels of the spans the face just left, as the column fill reads
  // them: rows clipped to 0..199, the bottom row not drawn.
  static void Record(uint16_t page, std::vector<uint32_t>& list) {
    const uint16_t count = static_cast<uint16_t>(MaxColumn - MinColumn);
    if (count == 0 || count >= 320) return;
    for (uint32_t c = MinColumn; c < MinColumn + count && c < 320; ++c) {
      const ColumnSpan& e = ColumnSpans[c];
      const bool firstOnTop = e.second.row > e.first.row;
      int top = firstOnTop ? e.first.row : e.second.row;
      int bottom = firstOnTop ? e.second.row : e.first.row;
      if (top == kEmptySpanRow || bottom < 0 || top >= 200) continue;
      top = top < 0 ? 0 : top;
      bottom = bottom > 200 ? 200 : bottom;
      for (int row = top; row < bottom; ++row) {
        const uint32_t offset = static_cast<uint16_t>(page + 80 * row + c / 4);
        list.push_back(offset | (c & 3) << 16 | static_cast<uint32_t>(row) << 24);
      }
    }
  }
};

const StoreRecord& Stores() {
  static const StoreRecord record;
  return record;
}

// The floor: the clear of 16,000 bytes in four planes and one byte store per
// drawn pixel, into four plain 64 KiB arrays.
void BM_MemoryTrafficFloor(benchmark::State& state) {
  const StoreRecord& r = Stores();
  if (!r.ok) {
    state.SkipWithError("the stored model did not load");
    return;
  }
  static uint8_t planes[4][0x10000];
  size_t frame = 0;
  uint64_t pixels = 0;
  for (auto _ : state) {
    const uint16_t page = r.pages[frame];
    for (auto& plane : planes) std::memset(plane + page, 0, 16000);
    for (uint32_t s : r.stores[frame])
      planes[(s >> 16) & 3][s & 0xFFFF] = static_cast<uint8_t>(s >> 24);
    benchmark::ClobberMemory();
    pixels += r.stores[frame].size();
    frame = (frame + 1) % kCycle;
  }
  state.counters["pixels/frame"] =
      benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MemoryTrafficFloor)->Unit(benchmark::kMicrosecond);

// The same traffic through the emulated adapter: the clear as 8,000 16-bit
// window stores with all planes enabled, each pixel as one window byte
// store, the Map Mask written when the plane changes. No computation: what
// is left of the frame's time beyond this is the renderer's own.
void BM_MemoryTrafficThroughEmulatedVga(benchmark::State& state) {
  const StoreRecord& r = Stores();
  if (!r.ok || !StartRun()) {
    state.SkipWithError("the stored model did not load");
    return;
  }
  size_t frame = 0;
  for (auto _ : state) {
    const uint16_t page = r.pages[frame];
    pc::outw(0x3C4, 0x0F02);
    for (uint16_t k = 0; k < 8000; ++k) pc::vramStore16(static_cast<uint16_t>(page + 2 * k), 0);
    pc::outb(0x3C4, 0x02);
    uint32_t plane = 4;
    for (uint32_t s : r.stores[frame]) {
      const uint32_t p = (s >> 16) & 3;
      if (p != plane) {
        pc::outb(0x3C5, static_cast<uint8_t>(1u << p));
        plane = p;
      }
      pc::vramStore8(static_cast<uint16_t>(s), static_cast<uint8_t>(s >> 24));
    }
    frame = (frame + 1) % kCycle;
  }
}
BENCHMARK(BM_MemoryTrafficThroughEmulatedVga)->Unit(benchmark::kMicrosecond);

// ---- Against the floor -------------------------------------------------------
//
// The floor of a frame: the same transform, keys, sort and shading (the
// renderer's own stages), then a plain clear of a 320x200 byte array and a
// plain fill of the same column spans into it: clipping, one shade step a
// column (by the rasteriser's own multiply-by-reciprocal division), one
// addition and one byte store a pixel. What the frame costs
// beyond that is the emulated adapter, the ports and the edge walk. Each
// iteration times the real thing and its floor one after the other, so the
// ratio printed is measured in one run, under the same load.

// The spans FillColumns reads, a column at a time, as the face left them.
struct ColumnFill {
  uint16_t column;
  int16_t top, bottom;
  uint8_t topShade, bottomShade;
};

struct SpanRecord {
  std::vector<std::vector<ColumnFill>> frames;
  bool ok = false;
  SpanRecord() {
    if (!StartRun()) return;
    for (int frame = 0; frame < kCycle; ++frame) {
      FlipPages();
      Stages();
      const int16_t faces = static_cast<int16_t>(FaceList.count);
      std::vector<ColumnFill> fills;
      for (int16_t i = static_cast<int16_t>(faces - 1); i >= 0; --i) {
        const ModelFace& f = FaceList.entries[i];
        if (!FaceIsVisible(f.a, f.b, f.c)) continue;
        DrawFace(f);
        const uint16_t count = static_cast<uint16_t>(MaxColumn - MinColumn);
        if (count == 0 || count >= 320) continue;
        for (uint32_t c = MinColumn; c < MinColumn + count && c < 320u; ++c) {
          const ColumnSpan& e = ColumnSpans[c];
          const bool firstOnTop = e.second.row > e.first.row;
          const SpanSlot& top = firstOnTop ? e.first : e.second;
          const SpanSlot& bottom = firstOnTop ? e.second : e.first;
          fills.push_back({static_cast<uint16_t>(c), top.row, bottom.row, top.shade, bottom.shade});
        }
      }
      frames.push_back(std::move(fills));
    }
    ok = true;
  }
};

const SpanRecord& Spans() {
  static const SpanRecord record;
  return record;
}

uint8_t plainPicture[200 * 320];

// One column's span into the plain picture, as FillColumns computes it.
inline void PlainColumn(uint32_t column, int16_t top, int16_t bottom, uint8_t topShade,
                        uint8_t bottomShade) {
  if (top == kEmptySpanRow || bottom < 0 || top >= 200) return;
  if (top < 0) top = 0;
  if (bottom > 200) bottom = 200;
  const int16_t h = static_cast<int16_t>(bottom - top);
  if (h == 0) return;
  const int8_t delta = static_cast<int8_t>(static_cast<uint8_t>(bottomShade - topShade));
  const uint16_t step =
      static_cast<uint16_t>(static_cast<int16_t>(DivideTowardZero(delta * 256, h)));
  uint16_t shade = static_cast<uint16_t>(topShade << 8);
  uint8_t* at = plainPicture + top * 320 + column;
  for (int16_t k = 0; k < h; ++k) {
    shade = static_cast<uint16_t>(shade + step);
    *at = static_cast<uint8_t>(shade >> 8);
    at += 320;
  }
}

// The plain clear and fill of one frame's spans.
void PlainClearAndFill(const std::vector<ColumnFill>& fills) {
  std::memset(plainPicture, 0, sizeof plainPicture);
  for (const ColumnFill& f : fills)
    PlainColumn(f.column, f.top, f.bottom, f.topShade, f.bottomShade);
  benchmark::ClobberMemory();
}

// The state a frame starts from, so that the floor can run the same frame.
struct FrameStart {
  RotationStateRec rotation;
  FaceArray faces;
  void Take() {
    rotation = RotationState;
    faces = FaceList;
  }
  void Give() const {
    RotationState = rotation;
    FaceList = faces;
  }
};

void SetRatioCounters(benchmark::State& state, double subject, double floor, const char* name) {
  const auto perFrame = [](double us) {
    return benchmark::Counter(us, benchmark::Counter::kAvgIterations);
  };
  state.counters[std::string(name) + "_us"] = perFrame(subject);
  state.counters["floor_us"] = perFrame(floor);
  state.counters["ratio"] = subject / floor;
}

// The whole frame, then its floor from the same starting state: the
// renderer's own stages and the floor's clear and draw of frame `index`.
template <typename FloorClearAndDraw>
void FrameAgainst(benchmark::State& state, FloorClearAndDraw floorClearAndDraw) {
  FrameStart start;
  double frame = 0, floor = 0;
  size_t index = 0;
  for (auto _ : state) {
    start.Take();
    FrameTicks = 1;
    const double t0 = Now();
    RenderFrame();
    const double t1 = Now();
    start.Give();
    const double t2 = Now();
    Stages();
    floorClearAndDraw(index);
    const double t3 = Now();
    frame += t1 - t0;
    floor += t3 - t2;
    index = (index + 1) % kCycle;
  }
  SetRatioCounters(state, frame, floor, "frame");
}

void BM_RenderFrameAgainstFloor(benchmark::State& state) {
  const SpanRecord& spans = Spans();
  if (!spans.ok || !StartRun()) {
    state.SkipWithError("the stored model did not load");
    return;
  }
  FrameAgainst(state, [&](size_t index) { PlainClearAndFill(spans.frames[index]); });
}
BENCHMARK(BM_RenderFrameAgainstFloor)->Unit(benchmark::kMicrosecond);

// The clear and draw of a frame, then the floor's of the same frame
// `index`; `afterFloor`, outside the timing, may end the run by answering
// false.
template <typename FloorClearAndDraw, typename AfterFloor>
void ClearDrawAgainst(benchmark::State& state, FloorClearAndDraw floorClearAndDraw,
                      AfterFloor afterFloor) {
  double draw = 0, floor = 0;
  size_t index = 0;
  for (auto _ : state) {
    FlipPages();
    Stages();
    const double t0 = Now();
    ClearDrawPage();
    DrawFaces();
    const double t1 = Now();
    floorClearAndDraw(index);
    const double t2 = Now();
    draw += t1 - t0;
    floor += t2 - t1;
    if (!afterFloor(state)) return;
    index = (index + 1) % kCycle;
  }
  SetRatioCounters(state, draw, floor, "clear_draw");
}

void BM_ClearDrawAgainstFloor(benchmark::State& state) {
  const SpanRecord& spans = Spans();
  if (!spans.ok || !StartRun()) {
    state.SkipWithError("the stored model did not load");
    return;
  }
  ClearDrawAgainst(
      state, [&](size_t index) { PlainClearAndFill(spans.frames[index]); },
      [](benchmark::State&) { return true; });
}
BENCHMARK(BM_ClearDrawAgainstFloor)->Unit(benchmark::kMicrosecond);

// ---- Against a plain rasteriser ---------------------------------------------
//
// The same clear and draw by a plain rasteriser of the same arithmetic into a
// byte array: each visible face, in the renderer's order, walked edge by edge
// into a span table of its own (the first edge to reach a column takes its
// first slot), then filled column by column, each pixel a plain byte store.
// This floor has the walk the first one leaves out; what the frame costs
// beyond it is the emulated adapter alone: the Map Mask port writes and the
// stores through the video memory's write path.

ColumnSpan plainSpans[320];
int plainWalkedFrom = 0, plainWalkedTo = 320;

void PlainWalk(const ViewVertex& a, const ViewVertex& b, int& minColumn, int& maxColumn) {
  const ViewVertex& left = b.screenX <= a.screenX ? b : a;
  const ViewVertex& right = b.screenX <= a.screenX ? a : b;
  if (left.screenX < 0) return;
  if (left.screenX < minColumn) minColumn = left.screenX;
  if (right.screenX > maxColumn) maxColumn = right.screenX;
  const int n = right.screenX - left.screenX;
  if (n == 0) return;
  const uint8_t leftShade = static_cast<uint8_t>(left.shade);
  const int16_t rowDelta = static_cast<int16_t>(right.screenY - left.screenY);
  const int32_t rowStep = DivideTowardZero(int32_t{rowDelta} * 65536, n);
  const int8_t shadeDelta =
      static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint8_t>(right.shade) - leftShade));
  const uint16_t shadeStep =
      static_cast<uint16_t>(static_cast<int16_t>(DivideTowardZero(shadeDelta * 256, n)));
  uint32_t row = static_cast<uint32_t>(int32_t{left.screenY} * 65536);
  uint16_t shade = static_cast<uint16_t>(leftShade << 8);
  const int end = right.screenX < 320 ? right.screenX : 320;
  if (left.screenX < end) {
    if (left.screenX < plainWalkedFrom) plainWalkedFrom = left.screenX;
    if (end > plainWalkedTo) plainWalkedTo = end;
  }
  for (int c = left.screenX; c < end; ++c) {
    ColumnSpan& e = plainSpans[c];
    SpanSlot& slot = e.first.row == kEmptySpanRow ? e.first : e.second;
    slot.row = static_cast<int16_t>(static_cast<int32_t>(row) >> 16);
    slot.shade = static_cast<uint8_t>(shade >> 8);
    row += static_cast<uint32_t>(rowStep);
    shade = static_cast<uint16_t>(shade + shadeStep);
  }
}

void PlainFill(int first, int count) {
  if (count <= 0 || count >= 320 || first >= 320) return;
  const int end = first + count < 320 ? first + count : 320;
  for (int c = first; c < end; ++c) {
    const ColumnSpan& e = plainSpans[c];
    const bool firstOnTop = e.second.row > e.first.row;
    const SpanSlot& top = firstOnTop ? e.first : e.second;
    const SpanSlot& bottom = firstOnTop ? e.second : e.first;
    PlainColumn(static_cast<uint32_t>(c), top.row, bottom.row, top.shade, bottom.shade);
  }
}

void PlainClearAndRasterise() {
  std::memset(plainPicture, 0, sizeof plainPicture);
  for (int16_t i = static_cast<int16_t>(FaceList.count - 1); i >= 0; --i) {
    const ModelFace& f = FaceList.entries[i];
    if (!FaceIsVisible(f.a, f.b, f.c)) continue;
    for (int c = plainWalkedFrom; c < plainWalkedTo; ++c) {
      plainSpans[c].first.row = kEmptySpanRow;
      plainSpans[c].second.row = kEmptySpanRow;
    }
    plainWalkedFrom = 320;
    plainWalkedTo = 0;
    int minColumn = 320, maxColumn = 0;
    PlainWalk(ViewVertices[f.a], ViewVertices[f.b], minColumn, maxColumn);
    PlainWalk(ViewVertices[f.b], ViewVertices[f.c], minColumn, maxColumn);
    PlainWalk(ViewVertices[f.c], ViewVertices[f.a], minColumn, maxColumn);
    // The renderer's bounds are 16-bit: a face with no edge walked has the
    // count 0 - 320, which wraps to a range too wide to fill.
    PlainFill(minColumn, static_cast<uint16_t>(maxColumn - minColumn));
  }
  benchmark::ClobberMemory();
}

// The draw page, plane by plane through Read Map Select, against the plain
// picture.
bool PlainPictureIsTheDrawPage() {
  bool same = true;
  for (uint8_t plane = 0; plane < 4; ++plane) {
    pc::outb(kGcIndex, 4);
    pc::outb(static_cast<uint16_t>(kGcIndex + 1), plane);
    for (int row = 0; row < 200; ++row) {
      for (int column = plane; column < 320; column += 4) {
        const auto at = static_cast<uint16_t>(PageRing.drawPage + row * 80 + column / 4);
        same = same && pc::vramLoad8(at) == plainPicture[row * 320 + column];
      }
    }
  }
  pc::outb(static_cast<uint16_t>(kGcIndex + 1), 0);
  return same;
}

void BM_ClearDrawAgainstPlainRasteriser(benchmark::State& state) {
  if (!StartRun()) {
    state.SkipWithError("the stored model did not load");
    return;
  }
  // The plain rasteriser must draw the renderer's picture, or its time
  // bounds nothing: checked on the first whole turn, outside the timing.
  ClearDrawAgainst(
      state, [](size_t) { PlainClearAndRasterise(); },
      [](benchmark::State& s) {
        static int checked = 0;
        if (checked >= kCycle) return true;
        ++checked;
        if (PlainPictureIsTheDrawPage()) return true;
        s.SkipWithError("the plain rasteriser drew another picture than the renderer");
        return false;
      });
}
BENCHMARK(BM_ClearDrawAgainstPlainRasteriser)->Unit(benchmark::kMicrosecond);

// The whole frame against the renderer's own stages and the plain
// rasteriser (checked above against the renderer's pictures).
void BM_RenderFrameAgainstPlainRasteriser(benchmark::State& state) {
  if (!StartRun()) {
    state.SkipWithError("the stored model did not load");
    return;
  }
  FrameAgainst(state, [](size_t) { PlainClearAndRasterise(); });
}
BENCHMARK(BM_RenderFrameAgainstPlainRasteriser)->Unit(benchmark::kMicrosecond);

}  // namespace
