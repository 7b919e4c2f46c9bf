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

std::vector<uint8_t> Chunk(uint16_t id, const std::vector<uint8_t>& body) {
  const uint32_t length = static_cast<uint32_t>(body.size() + 6);
  std::vector<uint8_t> out = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                              static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// 16 MiB: a main chunk, an editor in it (shape 0) or not (shape 1), and
// empty 6-byte chunks filling the rest, all walked.
std::vector<uint8_t> EmptyChunks(int shape) {
  const size_t size = 16u << 20;
  std::vector<uint8_t> run;
  run.reserve(size);
  const std::vector<uint8_t> empty = Chunk(0x0001, {});
  const size_t headers = shape == 0 ? 12 : 6;
  while (run.size() + 6 + headers <= size) run.insert(run.end(), empty.begin(), empty.end());
  return shape == 0 ? Chunk(0x4D4D, Chunk(0x3D3D, run)) : Chunk(0x4D4D, run);
}

void BM_Load3DSEmptyChunks16MiB(benchmark::State& state) {
  support::ScratchDir scratch{"bench", support::ScratchDir::kStayOutside, "/tmp"};
  const std::vector<uint8_t> bytes = EmptyChunks(static_cast<int>(state.range(0)));
  const std::string path = scratch.path() + "/empty.3ds";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  pc::reset(pc::ClockMode::kVirtual);
  ObjectSelection[0] = MakeShortString("*");
  ObjectSelection[1] = ShortString{};
  const ShortString name = MakeShortString(path.c_str());
  size_t peak = 0;
  for (auto _ : state) {
    const size_t before = liveBytes.load();
    peakBytes = before;
    bool loaded = Load3DS(name, DIVFACTOR, FaceList, VertexList);
    benchmark::DoNotOptimize(loaded);
    peak = std::max(peak, peakBytes.load() - before);
  }
  state.counters["file bytes"] = static_cast<double>(bytes.size());
  state.counters["peak heap bytes"] = static_cast<double>(peak);
  state.counters["heap per file byte"] = static_cast<double>(peak) / static_cast<double>(bytes.size());
}
BENCHMARK(BM_Load3DSEmptyChunks16MiB)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_ModelCheckEmptyChunks16MiB(benchmark::State& state) {
  const std::vector<uint8_t> bytes = EmptyChunks(static_cast<int>(state.range(0)));
  size_t peak = 0;
  for (auto _ : state) {
    const size_t before = liveBytes.load();
    peakBytes = before;
    host::ModelRun run;
    run.bytes = bytes;
    std::string notes, message;
    int exitCode = 0;
    bool accepted = host::PrepareModelRun(run, notes, message, exitCode);
    benchmark::DoNotOptimize(accepted);
    peak = std::max(peak, peakBytes.load() - before);
  }
  state.counters["file bytes"] = static_cast<double>(bytes.size());
  state.counters["peak heap bytes"] = static_cast<double>(peak);
  state.counters["heap per file byte"] = static_cast<double>(peak) / static_cast<double>(bytes.size());
}
BENCHMARK(BM_ModelCheckEmptyChunks16MiB)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
