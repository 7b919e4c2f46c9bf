// Load3DS on the stored model, as the driver runs it: time per load and the
// DOS calls each load makes (the walk streams: one header read per chunk,
// one seek per chunk passed, names a byte at a time, no chunk read whole),
// and the host reads they cost; and, where the importer is installed, its
// time against a general-purpose importer's on the same file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#ifdef UNCHAINED_BENCH_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <chrono>
#endif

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
  state.counters["host_reads/load"] = static_cast<double>(c.hostReads) / loads;
  std::filesystem::current_path(previous);
}
BENCHMARK(BM_Load3DSStoredModel)->Unit(benchmark::kMicrosecond);

#ifdef UNCHAINED_BENCH_ASSIMP
double NowUs() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Load3DS against a general-purpose importer's ReadFile of the same file,
// no post-processing, timed one after the other in every iteration: the
// ratio is Load3DS's time over the importer's, measured in one run.
void BM_Load3DSAgainstAssimp(benchmark::State& state) {
  static ModelFileDir files;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(files.dir);
  pc::reset(pc::ClockMode::kVirtual);
  ObjectSelection[0] = MakeShortString("*");
  ObjectSelection[1] = ShortString{};
  const ShortString name = MakeShortString("ZOV.3ds");
  const std::string path = files.dir + "/zov.3ds";
  Assimp::Importer importer;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const double t0 = NowUs();
    const bool loaded = Load3DS(name, DIVFACTOR, FaceList, VertexList);
    const double t1 = NowUs();
    const aiScene* scene = importer.ReadFile(path, 0);
    const double t2 = NowUs();
    if (!loaded || scene == nullptr || scene->mNumMeshes == 0) {
      state.SkipWithError("a loader failed on the stored model");
      break;
    }
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  state.counters["load3ds_us"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
  state.counters["assimp_us"] = benchmark::Counter(theirs, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = ours / theirs;
  std::filesystem::current_path(previous);
}
BENCHMARK(BM_Load3DSAgainstAssimp)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
