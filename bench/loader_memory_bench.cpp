// The heap a load takes on files of 16 MiB that are nothing but chunks, the
// loader's guard against walks that come back (its table and trail) being
// what grows with such files: peak bytes allocated during one load, and per
// byte of the file, for Load3DS and for the launcher's --model check
// (PrepareModelRun: the summary and a dry load). The goal: the guard stays
// under the file's own size, and the check under three times it (its copy
// of the file, the anonymous copy the dry load reads, and the walks).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/model_file.h"
#include "model3ds/lists.h"
#include "model3ds/load3ds.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/scratch_dir.h"

namespace {

// Every allocation of the process, counted: live bytes and their peak.
std::atomic<size_t> liveBytes{0}, peakBytes{0};

void Count(size_t bytes) {
  const size_t live = liveBytes.fetch_add(bytes) + bytes;
  size_t peak = peakBytes.load();
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
  }
}

}  // namespace

// The size is kept in front of each block, so that delete knows it.
void* operator new(size_t size) {
  void* block = std::malloc(size + 16);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  Count(size);
  return static_cast<char*>(block) + 16;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - 16;
  liveBytes.fetch_sub(*static_cast<size_t*>(block));
  std::free(block);
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

void Header(std::vector<uint8_t>& out, uint16_t id, uint32_t length) {
  for (uint8_t b : {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                    static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                    static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)}) {
    out.push_back(b);
  }
}

// 16 MiB: a main chunk, an editor in it (shape 0) or not (shape 1), and
// empty 6-byte chunks filling the rest, all walked.
std::vector<uint8_t> EmptyChunks(int shape) {
  const uint32_t size = 16u << 20;
  const uint32_t empties = (size - (shape == 0 ? 12 : 6)) / 6;
  const uint32_t run = empties * 6;
  std::vector<uint8_t> out;
  out.reserve(size);
  Header(out, 0x4D4D, run + (shape == 0 ? 12 : 6));
  if (shape == 0) Header(out, 0x3D3D, run + 6);
  for (uint32_t i = 0; i < empties; ++i) Header(out, 0x0001, 6);
  return out;
}

// Runs one load a benchmark iteration and reports the largest heap it took
// above what was allocated before it.
template <typename Load>
void MeasurePeak(benchmark::State& state, size_t fileBytes, Load load) {
  size_t peak = 0;
  for (auto _ : state) {
    const size_t before = liveBytes.load();
    peakBytes = before;
    benchmark::DoNotOptimize(load());
    peak = std::max(peak, peakBytes.load() - before);
  }
  state.counters["file bytes"] = static_cast<double>(fileBytes);
  state.counters["peak heap bytes"] = static_cast<double>(peak);
  state.counters["heap per file byte"] = static_cast<double>(peak) / static_cast<double>(fileBytes);
}

void BM_Load3DSEmptyChunks16MiB(benchmark::State& state) {
  support::ScratchDir scratch{"bench", support::ScratchDir::kStayOutside, "/tmp"};
  const std::vector<uint8_t> bytes = EmptyChunks(static_cast<int>(state.range(0)));
  const std::string path = scratch.path() + "/empty.3ds";
  support::WriteFile(path, bytes);
  pc::reset(pc::ClockMode::kVirtual);
  InitObjectSelection();
  ObjectSelection[0] = MakeShortString("*");
  const ShortString name = MakeShortString(path.c_str());
  MeasurePeak(state, bytes.size(), [&] { return Load3DS(name, DIVFACTOR, FaceList, VertexList); });
}
BENCHMARK(BM_Load3DSEmptyChunks16MiB)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_ModelCheckEmptyChunks16MiB(benchmark::State& state) {
  const std::vector<uint8_t> bytes = EmptyChunks(static_cast<int>(state.range(0)));
  MeasurePeak(state, bytes.size(), [&] {
    host::ModelRun run;
    run.bytes = bytes;
    std::string notes, message;
    int exitCode = 0;
    return host::PrepareModelRun(run, notes, message, exitCode);
  });
}
BENCHMARK(BM_ModelCheckEmptyChunks16MiB)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
