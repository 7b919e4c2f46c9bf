// Load3DS on the stored model, as the driver runs it: time per load and the
// DOS calls each load makes. The walk streams: one header read per chunk,
// one seek per chunk passed, names a byte at a time, no chunk read whole.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "driver/stored_model.h"
#include "model3ds/lists.h"
#include "model3ds/load3ds.h"
#include "pc/dos_files_internal.h"
#include "pc/host.h"
#include "pc/pc.h"

namespace {

// The model file is written once, in a directory of its own.
struct ModelFileDir {
  std::string dir;
  ModelFileDir() {
    char pattern[] = "/tmp/unchained-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    dir = pattern;
    std::FILE* f = std::fopen((dir + "/zov.3ds").c_str(), "wb");
    if (f == nullptr || std::fwrite(StoredModel, 1, kStoredModelSize, f) != kStoredModelSize) {
      std::abort();
    }
    std::fclose(f);
  }
  ~ModelFileDir() { std::filesystem::remove_all(dir); }
};

void BM_Load3DSStoredModel(benchmark::State& state) {
  static ModelFileDir files;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(files.dir);
  pc::reset(pc::ClockMode::kVirtual);
  ObjectSelection[0] = MakeShortString("*");
  ObjectSelection[1] = ShortString{};
  const ShortString name = MakeShortString("ZOV.3ds");

  pc::detail::resetFileCallCounters();
  for (auto _ : state) {
    bool loaded = Load3DS(name, DIVFACTOR, FaceList, VertexList);
    benchmark::DoNotOptimize(loaded);
    if (!loaded || VertexList.count != 336 || FaceList.count != 668) {
      state.SkipWithError("the stored model did not load");
      break;
    }
  }
  const pc::detail::FileCallCounters& c = pc::detail::fileCallCounters;
  const double loads = static_cast<double>(state.iterations());
  state.counters["reads/load"] = static_cast<double>(c.reads) / loads;
  state.counters["seeks/load"] = static_cast<double>(c.seeks) / loads;
  state.counters["positions/load"] = static_cast<double>(c.positions) / loads;
  state.counters["opens/load"] = static_cast<double>(c.opens) / loads;
  std::filesystem::current_path(previous);
}
BENCHMARK(BM_Load3DSStoredModel)->Unit(benchmark::kMicrosecond);

}  // namespace
