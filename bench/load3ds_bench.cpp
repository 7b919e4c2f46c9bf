// Load3DS on the stored model, as the driver runs it: time per load and the
// DOS calls each load makes (the walk streams: one header read per chunk,
// one seek per chunk passed, names a byte at a time, no chunk read whole),
// and the host reads they cost; its time against its floor (the system calls
// a load needs and a plain decode of the bytes in memory); and, where the
// importer is installed, against a general-purpose importer's on the same file.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#ifdef UNCHAINED_BENCH_ASSIMP
#include <assimp/scene.h>
#include <assimp/Importer.hpp>
#endif

#include "driver/stored_model.h"
#include "model3ds/chunk_writer.h"
#include "model3ds/lists.h"
#include "model3ds/little_endian.h"
#include "model3ds/load3ds.h"
#include "pc/dos_files_internal.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/scratch_dir.h"

namespace {

// The model file is written once, in a directory of its own.
struct ModelFileDir {
  support::ScratchDir scratch{"bench", support::ScratchDir::kStayOutside, "/tmp"};
  const std::string& dir = scratch.path();
  ModelFileDir() {
    if (!scratch.ok()) std::abort();
    std::FILE* f = std::fopen((dir + "/zov.3ds").c_str(), "wb");
    if (f == nullptr || std::fwrite(StoredModel, 1, kStoredModelSize, f) != kStoredModelSize) {
      std::abort();
    }
    std::fclose(f);
  }
};

// The directory mounted as the drive by its descriptor, as the program's
// launcher mounts it, for the length of one benchmark.
struct Drive {
  int fd;
  explicit Drive(const std::string& dir)
      : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd < 0) std::abort();
    pc::setDosDirectory(fd);
  }
  ~Drive() {
    pc::setDosDirectory(-1);
    ::close(fd);
  }
};

// A fresh PC and the driver's selection of every object: the name to load.
ShortString SelectAllOfTheModelFile() {
  pc::reset(pc::ClockMode::kVirtual);
  ObjectSelection[0] = MakeShortString("*");
  ObjectSelection[1] = ShortString{};
  return MakeShortString("ZOV.3ds");
}

void BM_Load3DSStoredModel(benchmark::State& state) {
  static ModelFileDir files;
  const Drive drive(files.dir);
  const ShortString name = SelectAllOfTheModelFile();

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
}
BENCHMARK(BM_Load3DSStoredModel)->Unit(benchmark::kMicrosecond);

double NowUs() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The floor of a load: the system calls the DOS rules make a load need (the
// whole listing, to find the first name in byte order that matches without
// case; an open that cannot block; the regular-file check; the flag cleared;
// one read; the close), then a plain walk over the bytes in memory that
// decodes the same lists with the same arithmetic.
struct FloorLoad {
  int listFd = -1;
  alignas(8) char listing[32768];
  uint8_t bytes[65536];
  VertexArray vertices;
  FaceArray faces;

  explicit FloorLoad(int driveFd)
      : listFd(::openat(driveFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (listFd < 0) std::abort();
  }
  ~FloorLoad() { ::close(listFd); }

  // The chunks inside [at, end): descends into the containers on the loader's
  // path and decodes the two lists.
  bool Walk(size_t at, size_t end, uint16_t& base) {
    while (at + 6 <= end) {
      const uint16_t id = Le16(bytes + at);
      const uint32_t length = Le32(bytes + at + 2);
      if (length < 6 || length > end - at) return false;
      const size_t body = at + 6, next = at + length;
      if (id == 0x3D3D || id == 0x4100) {
        if (id == 0x4100) base = vertices.count;
        if (!Walk(body, next, base)) return false;
      } else if (id == 0x4000) {
        size_t name = body;
        while (name < next && bytes[name] != 0) ++name;
        if (!Walk(name + 1, next, base)) return false;
      } else if (id == 0x4110) {
        const uint16_t n = Le16(bytes + body);
        const uint8_t* p = bytes + body + 2;
        for (uint16_t k = 0; k < n; ++k, p += 12) {
          int16_t xyz[3];
          for (int c = 0; c < 3; ++c) {
            const float f = LeSingle(p + 4 * c);
            const double q = static_cast<double>(f) / static_cast<double>(DIVFACTOR);
            if (!(std::fabs(q) < kWorldLimit + 1)) return false;
            xyz[c] = static_cast<int16_t>(static_cast<int32_t>(q));
          }
          vertices.entries[vertices.count++] = ModelVertex{xyz[0], xyz[1], xyz[2]};
        }
      } else if (id == 0x4120) {
        const uint16_t n = Le16(bytes + body), first = base;
        const uint8_t* p = bytes + body + 2;
        ModelFace* f = faces.entries + faces.count;
        for (uint16_t k = 0; k < n; ++k, p += 8, ++f) {
          f->a = static_cast<uint16_t>(Le16(p) + first);
          f->b = static_cast<uint16_t>(Le16(p + 2) + first);
          f->c = static_cast<uint16_t>(Le16(p + 4) + first);
        }
        faces.count = static_cast<uint16_t>(faces.count + n);
      }
      at = next;
    }
    return true;
  }

  bool Load(int driveFd, const char* name) {
    ::lseek(listFd, 0, SEEK_SET);
    std::string best;
    for (;;) {
      const ssize_t n = ::getdents64(listFd, listing, sizeof listing);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(listing + at);
        const bool matches = ::strcasecmp(e->d_name, name) == 0;
        if (matches && (best.empty() || std::strcmp(e->d_name, best.c_str()) < 0)) best = e->d_name;
        at += e->d_reclen;
      }
    }
    const int fd = ::openat(driveFd, best.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) std::abort();
    ::fcntl(fd, F_SETFL, 0);
    const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    if (n < 6 || Le16(bytes) != 0x4D4D) return false;
    vertices.count = 0;
    faces.count = 0;
    uint16_t base = 0;
    return Walk(6, static_cast<size_t>(n), base) && vertices.count != 0 && faces.count != 0;
  }
};

// Load3DS against its floor, timed one after the other in every iteration.
void BM_Load3DSAgainstFloor(benchmark::State& state) {
  static ModelFileDir files;
  const Drive drive(files.dir);
  const ShortString name = SelectAllOfTheModelFile();
  static FloorLoad floor(drive.fd);
  double ours = 0, floors = 0;
  for (auto _ : state) {
    const double t0 = NowUs();
    const bool loaded = Load3DS(name, DIVFACTOR, FaceList, VertexList);
    const double t1 = NowUs();
    const bool floorLoaded = floor.Load(drive.fd, "ZOV.3ds");
    const double t2 = NowUs();
    if (!loaded || !floorLoaded || floor.vertices.count != VertexList.count ||
        floor.faces.count != FaceList.count) {
      state.SkipWithError("a loader failed on the stored model");
      break;
    }
    ours += t1 - t0;
    floors += t2 - t1;
  }
  state.counters["load3ds_us"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
  state.counters["floor_us"] = benchmark::Counter(floors, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = ours / floors;
}
BENCHMARK(BM_Load3DSAgainstFloor)->Unit(benchmark::kMicrosecond);

#ifdef UNCHAINED_BENCH_ASSIMP
// Load3DS against a general-purpose importer's ReadFile of the same file,
// no post-processing, timed one after the other in every iteration: the
// ratio is Load3DS's time over the importer's, measured in one run. Every
// other iteration runs the floor in Load3DS's place, so that both are timed
// just after the importer has had the caches (floor_ratio: the floor's
// time over the importer's).
void BM_Load3DSAgainstAssimp(benchmark::State& state) {
  static ModelFileDir files;
  const Drive drive(files.dir);
  const ShortString name = SelectAllOfTheModelFile();
  const std::string path = files.dir + "/zov.3ds";
  static FloorLoad floor(drive.fd);
  Assimp::Importer importer;
  double ours = 0, floors = 0, theirs = 0;
  int64_t iteration = 0;
  for (auto _ : state) {
    const bool floorTurn = iteration++ % 2 == 1;
    const double t0 = NowUs();
    const aiScene* scene = importer.ReadFile(path, 0);
    const double t1 = NowUs();
    const bool loaded = floorTurn ? floor.Load(drive.fd, "ZOV.3ds")
                                  : Load3DS(name, DIVFACTOR, FaceList, VertexList);
    const double t2 = NowUs();
    if (!loaded || scene == nullptr || scene->mNumMeshes == 0) {
      state.SkipWithError("a loader failed on the stored model");
      break;
    }
    theirs += t1 - t0;
    (floorTurn ? floors : ours) += t2 - t1;
  }
  const double turns = static_cast<double>(iteration);
  const double oursUs = ours / std::max(1.0, std::ceil(turns / 2));
  const double floorUs = floors / std::max(1.0, std::floor(turns / 2));
  const double theirUs = theirs / turns;
  state.counters["load3ds_us"] = oursUs;
  state.counters["floor_us"] = floorUs;
  state.counters["assimp_us"] = theirUs;
  state.counters["ratio"] = oursUs / theirUs;
  state.counters["floor_ratio"] = floorUs / theirUs;
}
BENCHMARK(BM_Load3DSAgainstAssimp)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

namespace {

// Files of about 600 KB built to make the walk read the same headers again
// and again: editors that all walk one run of 100,000 headers, an object
// header every 6 bytes, and 1,000 objects that enter one run of 95,000
// headers each at another point. The walk reads each header position once a
// level, so each loads in time linear in its size.
std::vector<uint8_t> HostileFile(int shape) {
  ChunkWriter b;
  b.Header(0x4D4D, 0);
  if (shape == 0) {
    const uint32_t walkers = 200, run = 100000, runAt = 6 + walkers * 12;
    for (uint32_t i = 0; i < walkers; ++i) {
      b.Header(0x3D3D, 12);
      b.Header(0x0100, runAt - (6 + i * 12 + 6));
    }
    for (uint32_t i = 0; i < run; ++i) b.Header(0x0100, 6);
  } else if (shape == 1) {
    b.Header(0x3D3D, 0x10000000);
    for (uint32_t i = 0; i < 100000; ++i) b.Header(0x4000, 6);
  } else {
    const uint32_t walkers = 1000, run = 95000, runAt = 12 + walkers * 13;
    b.Header(0x3D3D, 0x10000000);
    for (uint32_t i = 0; i < walkers; ++i) {
      b.Header(0x4000, 13);
      b.U8(0);
      b.Header(0x4010, runAt + 6 * (i * 97 % run) - (12 + i * 13 + 7));
    }
    for (uint32_t i = 0; i < run; ++i) b.Header(0x4010, 6);
  }
  return b.Take();
}

void BM_Load3DSHostile600KB(benchmark::State& state) {
  static ModelFileDir files;
  const std::vector<uint8_t> bytes = HostileFile(static_cast<int>(state.range(0)));
  const std::string path = files.dir + "/hostile.3ds";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  pc::reset(pc::ClockMode::kVirtual);
  ObjectSelection[0] = MakeShortString("*");
  ObjectSelection[1] = ShortString{};
  const ShortString name = MakeShortString(path.c_str());
  pc::detail::resetFileCallCounters();
  for (auto _ : state) {
    bool loaded = Load3DS(name, DIVFACTOR, FaceList, VertexList);
    benchmark::DoNotOptimize(loaded);
  }
  const double loads = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.counters["reads/load"] = static_cast<double>(pc::detail::fileCallCounters.reads) / loads;
}
BENCHMARK(BM_Load3DSHostile600KB)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
