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
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "driver/stored_model.h"
#include "hw/mode_x.h"
#include "hw/timer_irq.h"
#include "model3ds/lists.h"
#include "model3ds/load3ds.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "render/column_spans.h"
#include "render/face_order.h"
#include "render/frame.h"
#include "render/shading.h"
#include "render/tables.h"
#include "render/transform.h"

namespace {

constexpr int kCycle = 512;  // frames of one whole rotation

// The stored model as the loader leaves it, loaded once from its file.
struct LoadedModel {
  VertexArray vertices;
  FaceArray faces;
  bool ok = false;
  LoadedModel() {
    char pattern[] = "/tmp/unchained-render-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    const std::string dir = pattern;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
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
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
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
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
  double flip = 0, clear = 0, transform = 0, order = 0, shade = 0, draw = 0;
  for (auto _ : state) {
    const double t0 = Now();
    FlipPages();
    const double t1 = Now();
    ClearDrawPage();
    const double t2 = Now();
    AdvanceAngles();
    TransformVertices();
    const double t3 = Now();
    ComputeFaceKeys();
    const int16_t faces = static_cast<int16_t>(FaceList.count);
    SortFaces(0, static_cast<int16_t>(faces - 1));
    const double t4 = Now();
    ShadeVertices();
    const double t5 = Now();
    for (int16_t i = static_cast<int16_t>(faces - 1); i >= 0; --i) DrawFace(FaceList.entries[i]);
    const double t6 = Now();
    flip += t1 - t0;
    clear += t2 - t1;
    transform += t3 - t2;
    order += t4 - t3;
    shade += t5 - t4;
    draw += t6 - t5;
  }
  const auto perFrame = [](double us) { return benchmark::Counter(us, benchmark::Counter::kAvgIterations); };
  state.counters["1_flip_us"] = perFrame(flip);
  state.counters["2_clear_us"] = perFrame(clear);
  state.counters["3_transform_us"] = perFrame(transform);
  state.counters["4_keys_sort_us"] = perFrame(order);
  state.counters["5_shade_us"] = perFrame(shade);
  state.counters["6_draw_us"] = perFrame(draw);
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
      AdvanceAngles();
      TransformVertices();
      ComputeFaceKeys();
      const int16_t faces = static_cast<int16_t>(FaceList.count);
      SortFaces(0, static_cast<int16_t>(faces - 1));
      ShadeVertices();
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
    for (uint32_t s : r.stores[frame]) planes[(s >> 16) & 3][s & 0xFFFF] = static_cast<uint8_t>(s >> 24);
    benchmark::ClobberMemory();
    pixels += r.stores[frame].size();
    frame = (frame + 1) % kCycle;
  }
  state.counters["pixels/frame"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kAvgIterations);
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

}  // namespace
