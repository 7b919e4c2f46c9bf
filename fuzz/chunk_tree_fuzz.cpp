// libFuzzer target that builds chunk trees: the input is read as a program
// of building steps (open a chunk with an id the walk acts on or one near
// its edges, close it with its exact length or a perturbed one, names with
// and without their zero byte, vertex and face lists with counts and values
// at the edges, copies of chunks already built, long runs of headers, and
// chunks whose lengths jump to other chunks so that levels walk them again),
// and the file built is loaded as fuzz/load_harness.h says. Byte mutations
// of the program keep the result a tree most of the time, so the fuzzer
// spends its time deep in the walk instead of on the first header.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz/load_harness.h"
#include "model3ds/chunk_ids.h"
#include "model3ds/chunk_writer.h"

namespace {

using namespace chunk_id;

constexpr size_t kMaxFileBytes = 256u << 10;

// The ids the walk acts on, the edges of the level ranges, and a few that
// are passed over.
constexpr uint16_t kIds[] = {
    kMain,      kEditor,         kNamedObject, kKeyframer,   kTriangleMesh,  kLight,
    kCamera,    kVertexList,     kFaceList,    kVertexFlags, kFaceMaterials, kSmoothingGroups,
    kLocalAxis, kMeshColour,     kMaterial,    kMasterScale, kObjectHidden,  0x4001,
    0x4FFF,     kObjectRangeEnd, 0x4101,       0x41FF,       kMeshRangeEnd,  0x0000,
    0xFFFF,     0xB001,
};

constexpr uint32_t kOddLengths[] = {0,          1,           5,           6,          7,
                                    0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFAu};

constexpr float kCoordinates[] = {0.0f,
                                  0.7f,
                                  -0.69f,
                                  280.6f,
                                  -280.6f,
                                  280.7f,
                                  65900.0f,
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::denorm_min(),
                                  1.0f};

constexpr uint16_t kCounts[] = {0, 1, 2, 3, 700, 701, 702, 0x7FFF, 0x8000, 0xFFFF};

class Program {
 public:
  Program(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool more() const { return p_ < end_; }
  uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

struct Built {
  size_t start, end;
};

// The writer, with the chunks closed so far, for the steps that copy them
// or jump to them.
class TreeBuilder {
 public:
  ChunkWriter w{kMaxFileBytes};

  void open(uint16_t id) { w.Begin(id); }
  // The length field of the innermost open chunk: exact, or as given.
  void close(bool exact, uint32_t length) {
    if (w.Open() == 0) return;
    const size_t start = exact ? w.End() : w.EndWithLength(length);
    if (start + 6 <= w.Size()) built_.push_back({start, w.Size()});
  }
  void closeAll() {
    while (w.Open() > 0) close(true, 0);
  }
  const Built* pick(uint16_t which) const {
    return built_.empty() ? nullptr : &built_[which % built_.size()];
  }
  void copy(const Built& b, uint16_t times) {
    for (uint16_t t = 0; t < times && !w.Full(); ++t) {
      for (size_t i = b.start; i < b.end && !w.Full(); ++i) w.U8(w.Bytes()[i]);
    }
  }

 private:
  std::vector<Built> built_;
};

std::vector<uint8_t> Build(const uint8_t* data, size_t size) {
  Program prog(data, size);
  TreeBuilder t;
  t.open(kMain);
  while (prog.more() && !t.w.Full()) {
    switch (prog.u8() % 12) {
      case 0:
      case 1:
        t.open(kIds[prog.u8() % std::size(kIds)]);
        break;
      case 2:
        t.open(prog.u16());
        break;
      case 3:
        t.close(true, 0);
        break;
      case 4: {
        // A perturbed length: a few bytes off its exact value, or at an edge.
        const uint8_t how = prog.u8();
        if (how & 1) {
          t.close(false, kOddLengths[(how >> 1) % std::size(kOddLengths)]);
        } else {
          t.close(false, static_cast<uint32_t>(t.w.Size()) + static_cast<int8_t>(prog.u8()));
        }
        break;
      }
      case 5: {  // a name, with its zero byte unless told otherwise
        const uint8_t n = prog.u8();
        for (uint8_t i = 0; i < (n & 0x7F); ++i) t.w.U8(static_cast<uint8_t>('A' + prog.u8() % 26));
        if (!(n & 0x80)) t.w.U8(0);
        break;
      }
      case 6: {  // a vertex list body: a count, then that many vertices or fewer
        const uint8_t how = prog.u8();
        const uint16_t count = how & 1 ? kCounts[(how >> 1) % std::size(kCounts)] : how >> 1;
        t.w.U16(count);
        const uint16_t present = how & 1 ? static_cast<uint16_t>(prog.u8()) : count;
        for (uint16_t k = 0; k < present && k < 800 && !t.w.Full(); ++k) {
          for (int axis = 0; axis < 3; ++axis) {
            const uint8_t c = prog.u8();
            if (c & 0x80)
              t.w.U32(prog.u32());
            else
              t.w.F32(kCoordinates[c % std::size(kCoordinates)]);
          }
        }
        break;
      }
      case 7: {  // a face list body with small indices
        const uint8_t how = prog.u8();
        const uint16_t count = how & 1 ? kCounts[(how >> 1) % std::size(kCounts)] : how >> 1;
        t.w.U16(count);
        const uint16_t present = how & 1 ? static_cast<uint16_t>(prog.u8()) : count;
        for (uint16_t k = 0; k < present && k < 800 && !t.w.Full(); ++k) {
          for (int i = 0; i < 3; ++i) t.w.U16(prog.u8() % 16);
          t.w.U16(prog.u16());
        }
        break;
      }
      case 8: {  // copies of a chunk built before
        if (const Built* b = t.pick(prog.u16()))
          t.copy(*b, static_cast<uint16_t>(1 + prog.u8() % 64));
        break;
      }
      case 9: {  // a long run of headers at one level
        const uint16_t id = kIds[prog.u8() % std::size(kIds)];
        // Mostly short; now and then longer than any fixed table of 16,384.
        const uint8_t how = prog.u8();
        const uint32_t n = how & 0x80 ? 16000 + prog.u16() % 4000 : how % 64;
        for (uint32_t k = 0; k < n && !t.w.Full(); ++k) t.w.Header(id, 6);
        break;
      }
      case 10: {  // a chunk whose length jumps to one built before or ahead
        const uint16_t id = kIds[prog.u8() % std::size(kIds)];
        const uint32_t at = static_cast<uint32_t>(t.w.Size());
        const Built* b = t.pick(prog.u16());
        const uint32_t target =
            b != nullptr && (prog.u8() & 1) ? static_cast<uint32_t>(b->start) : at + 6 + prog.u16();
        t.w.Header(id, target - at);
        break;
      }
      case 11: {  // raw bytes
        const uint8_t n = prog.u8();
        for (uint8_t i = 0; i < n; ++i) t.w.U8(prog.u8());
        break;
      }
    }
  }
  t.closeAll();
  return t.w.Take();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzload::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file = Build(data, size);
  fuzzload::LoadAndCheck(file.data(), file.size());
  return 0;
}
