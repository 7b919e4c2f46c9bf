// The stored model, checked from the embedded bytes alone: the chunk tree
// and its fixed chunks, and the properties of the mesh that the loader's
// limits and the renderer rely on.
#include "driver/stored_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The low byte comes first: bytes 34 12 read as 0x1234. There is no range check, so at + 1 must
// lie inside the array.
uint16_t Read16(size_t at) {
  return static_cast<uint16_t>(StoredModel[at] | StoredModel[at + 1] << 8);
}
// The upper half is widened to unsigned before the shift; left as a promoted int, a half of 0x8000
// or more would be shifted into the sign bit.
uint32_t Read32(size_t at) { return Read16(at) | static_cast<uint32_t>(Read16(at + 2)) << 16; }
// Copying the bits with memcpy reinterprets them as a float without an aliasing violation, so
// exact comparisons further down see the stored value unrounded.
float ReadFloat(size_t at) {
  const uint32_t bits = Read32(at);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// ------------------------------------------------------------ chunk tree

struct ChunkRow {
  // Counted from the start of the image to the chunk's six-byte header, a 16-bit id and a 32-bit
  // length.
  uint32_t offset;
  uint16_t id;
  // Includes the six header bytes, so offset + length is where the next sibling starts.
  uint32_t length;
  int64_t parent;  // offset of the enclosing chunk, -1 for the main chunk
  // Compares all four fields, so a std::find over rows fails if a chunk has merely moved, changed
  // length or landed under another parent.
  bool operator==(const ChunkRow&) const = default;
};

// Bytes of a chunk's own data before its sub-chunks; -1 for a leaf.
int64_t DataBeforeSubchunks(uint16_t id, uint32_t offset) {
  switch (id) {
    case 0x4D4D:
    case 0x3D3D:
    case 0x4100:
    case 0x2100:
    case 0x1200:
    case 0x3000:
    case 0xB000:
    case 0xB002:
    case 0xB001:
      return 0;
    case 0x1300:
      return 4;
    case 0x2200:
    case 0x2302:
    case 0x2300:
      return 16;
    // The seven 16-bit words that Layout writes ahead of its sub-chunks.
    case 0x7001:
      return 14;
    // A count word, then eight bytes for each face. With 668 faces that is 5346 bytes, so the
    // first sub-chunk of the chunk at 5815 sits at 5815 + 6 + 5346 = 11167.
    case 0x4120:
      return 2 + 8 * int64_t{Read16(offset + 6)};
    // The data is a zero-terminated name, counted with its terminator. "Object" takes 7 bytes,
    // which puts the sub-chunk at 1015 + 6 + 7 = 1028.
    case 0x4000: {
      int64_t n = 0;
      while (StoredModel[offset + 6 + n] != 0) ++n;
      return n + 1;
    }
    // An id missing from this switch is taken as a leaf: its length is still checked against its
    // parent, but nothing inside it is walked. A new container id has to be added here to get its
    // contents checked.
    default:
      return -1;
  }
}

// Records a chunk before its sub-chunks, so rows end up in file order. The function returns void
// because the ASSERT macros return from it; a failed one ends this level alone, and the caller's
// loop carries on with the next sibling.
void Walk(uint32_t offset, int64_t parent, std::vector<ChunkRow>& rows) {
  const uint16_t id = Read16(offset);
  const uint32_t length = Read32(offset + 2);
  rows.push_back({offset, id, length, parent});
  const int64_t data = DataBeforeSubchunks(id, offset);
  if (data < 0) return;
  uint32_t at = offset + 6 + static_cast<uint32_t>(data);
  const uint32_t end = offset + length;
  while (at < end) {
    const uint32_t subLength = Read32(at + 2);
    // A length below the header size cannot be valid, and a length of 0 would keep the loop on the
    // same offset for good.
    ASSERT_GE(subLength, 6u) << "chunk at " << at;
    ASSERT_LE(at + subLength, end) << "chunk at " << at << " overruns its parent at " << offset;
    Walk(at, offset, rows);
    at += subLength;
  }
  // The loop cannot step past end, because each sub-chunk was checked against it. This fails when
  // the chunk's own data already reaches beyond its length.
  EXPECT_EQ(at, end) << "sub-chunks of the chunk at " << offset << " do not fill it";
}

std::vector<ChunkRow> ChunkTree() {
  std::vector<ChunkRow> rows;
  Walk(0, -1, rows);
  return rows;
}

// Walk measures each sub-chunk against its parent but has no parent to measure the outermost chunk
// against. This test ties that length to the size of the array.
TEST(StoredModelChunks, MainChunkIsTheWholeImage) {
  EXPECT_EQ(Read16(0), 0x4D4D);
  EXPECT_EQ(Read32(2), kStoredModelSize);
  EXPECT_EQ(sizeof StoredModel, 14725u);
}

TEST(StoredModelChunks, EveryChunkAtItsOffsetAndSubchunksFillTheirParents) {
  // Siblings adjoin: 6 + 10 = 16, 16 + 13829 = 13845, and 13845 + 880 = 14725, the end of the
  // image. A change in one length therefore shifts the later offsets and the lengths of the
  // enclosing chunks too.
  const std::vector<ChunkRow> expected = {
      {0, 0x4D4D, 14725, -1},     {6, 0x0002, 10, 0},         {16, 0x3D3D, 13829, 0},
      {22, 0x3D3E, 10, 16},       {32, 0x0100, 10, 16},       {42, 0x7001, 584, 16},
      {626, 0x1400, 10, 16},      {636, 0x1420, 8, 16},       {644, 0x1450, 10, 16},
      {654, 0x1460, 10, 16},      {664, 0x1500, 18, 16},      {682, 0x2100, 24, 16},
      {706, 0x1200, 42, 16},      {748, 0x1100, 7, 16},       {755, 0x1300, 118, 16},
      {873, 0x2200, 46, 16},      {919, 0x2302, 40, 16},      {959, 0x2300, 28, 16},
      {987, 0x3000, 28, 16},      {1015, 0x4000, 12830, 16},  {1028, 0x4100, 12817, 1015},
      {1034, 0x4110, 4040, 1028}, {5074, 0x4111, 680, 1028},  {5754, 0x4160, 54, 1028},
      {5808, 0x4165, 7, 1028},    {5815, 0x4120, 8030, 1028}, {11167, 0x4150, 2678, 5815},
      {13845, 0xB000, 880, 0},    {13851, 0xB00A, 13, 13845}, {13864, 0x7001, 584, 13845},
      {14448, 0xB008, 14, 13845}, {14462, 0xB009, 10, 13845}, {14472, 0xB002, 179, 13845},
      {14651, 0xB001, 74, 13845},
  };
  const std::vector<ChunkRow> rows = ChunkTree();
  for (const ChunkRow& want : expected) {
    EXPECT_NE(std::find(rows.begin(), rows.end(), want), rows.end())
        << "no chunk " << std::hex << want.id << std::dec << " of length " << want.length << " at "
        << want.offset << " in the chunk at " << want.parent;
  }
  // Nothing else sits directly in the main, editor, object and mesh chunks.
  for (const ChunkRow& row : rows) {
    // Deeper levels, such as the colours inside the chunk at 706, are left out here; their bytes
    // are compared whole in FixedChunksHoldExactlyTheirValues.
    if (row.parent == -1 || row.parent == 0 || row.parent == 16 || row.parent == 1015 ||
        row.parent == 1028 || row.parent == 13845) {
      EXPECT_NE(std::find(expected.begin(), expected.end(), row), expected.end())
          << "unlisted chunk " << std::hex << row.id << std::dec << " at " << row.offset;
    }
  }
}

// A little builder for the chunks whose every byte is fixed.
struct Bytes {
  std::vector<uint8_t> v;
  // Each builder method returns the object itself, so a chunk body can be written as one chain in
  // file order.
  Bytes& U8(uint8_t x) {
    v.push_back(x);
    return *this;
  }
  // Low byte first, the order Read16 expects; U32 and F build on this, so the byte order is
  // decided in one place.
  Bytes& U16(uint16_t x) { return U8(static_cast<uint8_t>(x)).U8(static_cast<uint8_t>(x >> 8)); }
  Bytes& U32(uint32_t x) {
    return U16(static_cast<uint16_t>(x)).U16(static_cast<uint16_t>(x >> 16));
  }
  Bytes& F(std::initializer_list<float> xs) {
    for (float x : xs) {
      uint32_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      U32(bits);
    }
    return *this;
  }
  Bytes& Text(const std::string& s) {
    for (char c : s) U8(static_cast<uint8_t>(c));
    return U8(0);
  }
  Bytes& Zeros(size_t n) {
    v.insert(v.end(), n, 0);
    return *this;
  }
  Bytes& Add(const Bytes& b) {
    v.insert(v.end(), b.v.begin(), b.v.end());
    return *this;
  }
};

// Works out the length from the body: four bytes of body give 10, and an empty body gives 6.
// Nested chunks must be built inside out, since the outer length depends on the finished inner
// bytes.
Bytes Chunk(uint16_t id, const Bytes& body) {
  Bytes b;
  b.U16(id).U32(static_cast<uint32_t>(6 + body.v.size())).Add(body);
  return b;
}

// Three singles make an 18-byte chunk, so the chunk at 682, which wraps one colour, is 24 bytes
// long.
Bytes Colour(uint16_t id, float r, float g, float b) { return Chunk(id, Bytes().F({r, g, b})); }

struct Viewport {
  uint16_t flags, x, y, width, height, type;
  float zoom, horizontal, vertical;
};

// The size is the same whatever the values: 14 bytes of header words, a 14-byte chunk and ten
// viewport chunks of 55 bytes give 578, and the header brings it to 584, as the tree lists for
// both 0x7001 chunks.
Bytes Layout(std::array<uint16_t, 7> header, std::array<Viewport, 5> views) {
  Bytes body;
  for (uint16_t h : header) body.U16(h);
  body.Add(Chunk(0x7020, Bytes().U16(0).U16(16).U16(671).U16(551)));
  // The five viewports are written twice, the whole set under the first id and then the whole set
  // again under the second.
  for (uint16_t id : {0x7012, 0x7011})
    for (const Viewport& p : views)
      body.Add(Chunk(id, Bytes()
                             .U16(p.flags)
                             .U16(0)
                             .U16(p.x)
                             .U16(p.y)
                             .U16(p.width)
                             .U16(p.height)
                             .U16(p.type)
                             .F({p.zoom, 0, 0, 0, p.horizontal, p.vertical})
                             .Zeros(11)));
  return Chunk(0x7001, body);
}

// Twenty fixed bytes precede the value, so a track of three floats is 38 bytes long and one of
// four is 42.
Bytes Track(uint16_t id, std::initializer_list<float> value) {
  return Chunk(id, Bytes().U16(0x0040).Zeros(8).U32(1).U32(0).U16(0).F(value));
}

TEST(StoredModelChunks, FixedChunksHoldExactlyTheirValues) {
  // These are compared as bit patterns, not within a tolerance. A tilt rounded to 0, or a lost
  // minus sign in the matrix at 5754, would fail.
  const float ambient = 0.039215688f, tilt = 8.742278e-08f;
  const float ox = -13.385803f, oy = 8.092634f, oz = 32.165672f;
  Bytes black;
  for (int k = 0; k < 3; ++k) black.Add(Colour(0x0010, 0, 0, 0)).Add(Colour(0x0013, 0, 0, 0));
  Bytes vertexFlags = Bytes().U16(336).Zeros(2 * 336);
  // The number of bytes compared is the length of the chunk built here. The entry at 1015
  // therefore covers the header and name, 13 bytes, and its length is written by hand because
  // Chunk would count just those bytes and not the mesh that follows.
  const struct {
    uint32_t offset;
    Bytes chunk;
  } cases[] = {
      {6, Chunk(0x0002, Bytes().U32(3))},
      {22, Chunk(0x3D3E, Bytes().U32(3))},
      {32, Chunk(0x0100, Bytes().F({1}))},
      {42, Layout({3, 1, 1, 0, 0, 0, 0}, {{{1, 0, 16, 336, 276, 1, 0.550375f, 0, 0},
                                           {1, 335, 16, 336, 276, 5, 0.550375f, 0, 0},
                                           {1, 0, 291, 336, 276, 3, 0.550375f, 0, 0},
                                           {1, 335, 291, 336, 276, 7, 1.10075f, 20, 30},
                                           {1, 0, 0, 0, 0, 0, 1, 0, 0}}})},
      {626, Chunk(0x1400, Bytes().F({1}))},
      {636, Chunk(0x1420, Bytes().U16(512))},
      {644, Chunk(0x1450, Bytes().F({3}))},
      {654, Chunk(0x1460, Bytes().F({1}))},
      {664, Chunk(0x1500, Bytes().F({0, 0, 0}))},
      {682, Chunk(0x2100, Colour(0x0010, ambient, ambient, ambient))},
      {706, Chunk(0x1200, Bytes().Add(Colour(0x0010, 0, 0, 0)).Add(Colour(0x0013, 0, 0, 0)))},
      {748, Chunk(0x1100, Bytes().U8(0))},
      {755, Chunk(0x1300, Bytes().F({0.5f}).Add(black))},
      {873,
       Chunk(0x2200,
             Bytes().F({0, 0, 1000, 100}).Add(Colour(0x0010, 1, 1, 1)).Add(Chunk(0x2210, {})))},
      {919, Chunk(0x2302, Bytes().F({0, 100, 0.5f}).U32(0x10000).Add(Colour(0x0010, 1, 1, 1)))},
      {959, Chunk(0x2300, Bytes().F({0, 0, 1000, 100}).Add(Chunk(0x2310, {})))},
      {987, Chunk(0x3000, Chunk(0x3050, Bytes().F({0, 0, 0, 610.49286f})))},
      {1015, Bytes().U16(0x4000).U32(12830).Text("Object")},
      {5074, Chunk(0x4111, vertexFlags)},
      {5754, Chunk(0x4160, Bytes().F({1, 0, 0, 0, 1, -tilt, 0, tilt, 1, ox, oy, oz}))},
      {5808, Chunk(0x4165, Bytes().U8(0))},
      {13851, Chunk(0xB00A, Bytes().U16(5).U8(0).U32(30))},
      {13864, Layout({3, 0, 0, 0, 0, 0, 0}, {{{1, 0, 0, 0, 0, 1, 1, 0, 0},
                                              {1, 0, 0, 0, 0, 5, 1, 0, 0},
                                              {1, 0, 0, 0, 0, 3, 1, 0, 0},
                                              {1, 0, 0, 0, 0, 7, 1, 20, 30},
                                              {0, 0, 0, 0, 0, 0, 0, 0, 0}}})},
      {14448, Chunk(0xB008, Bytes().U32(0).U32(30))},
      {14462, Chunk(0xB009, Bytes().U32(0))},
      {14472, Chunk(0xB002,
                    Bytes()
                        .Add(Chunk(0xB030, Bytes().U16(0)))
                        .Add(Chunk(0xB010, Bytes().Text("Object").U16(0x4070).U16(0).U16(0xFFFF)))
                        .Add(Chunk(0xB013, Bytes().F({0, 0, 0})))
                        .Add(Track(0xB020, {ox, oy, oz}))
                        .Add(Track(0xB021, {tilt, 1, 0, 0}))
                        .Add(Track(0xB022, {1, 1, 1}))
                        .Add(Chunk(0xB015, Bytes().F({0.41887903f}))))},
      {14651,
       Chunk(0xB001,
             Bytes()
                 .Add(Chunk(0xB030, Bytes().U16(0xFFFF)))
                 .Add(Chunk(0xB010, Bytes().Text("$AMBIENT$").U16(0x0010).U16(0).U16(0xFFFF)))
                 .Add(Track(0xB025, {ambient, ambient, ambient})))},
  };
  for (const auto& c : cases) {
    // Checked before the pointer range is formed, so a chunk built too long stops the test instead
    // of reading past the array.
    ASSERT_LE(c.offset + c.chunk.v.size(), kStoredModelSize);
    const std::vector<uint8_t> actual(StoredModel + c.offset,
                                      StoredModel + c.offset + c.chunk.v.size());
    EXPECT_EQ(actual, c.chunk.v) << "chunk at " << c.offset;
  }
}

// Every byte value occurs, and the bytes a text-mode write or read would
// change (and the zero byte) occur a known number of times, so that a
// written copy made in the wrong mode cannot pass for the image.
TEST(StoredModelChunks, ByteStatistics) {
  std::array<int, 256> count{};
  for (uint8_t b : StoredModel) ++count[b];
  for (int v = 0; v < 256; ++v) EXPECT_GT(count[v], 0) << "byte value " << v;
  EXPECT_EQ(count[0x1A], 19);
  EXPECT_EQ(count[0x0D], 36);
  EXPECT_EQ(count[0x0A], 38);
  EXPECT_EQ(count[0x00], 6005);
}

// ------------------------------------------------------------------ mesh

constexpr size_t kVertexBody = 1034 + 6;
// Points past the header at the count word; the first face follows two bytes later, at 5823.
constexpr size_t kFaceBody = 5815 + 6;
// There is no count word here: the 2678 bytes of the chunk are the header and 668 words of four
// bytes, one for each face in face order.
constexpr size_t kSmoothingBody = 11167 + 6;
// Half of the 336 vertices. Vertex i of the lower cap has its twin at kHalf + i in the upper one,
// and an index of kHalf or more means an upper vertex.
constexpr int kHalf = 168;
const float kDivFactor = 0.7f;

// Doubles hold the product of two single-precision coordinates exactly, which keeps the sign tests
// on areas and normals reliable.
struct V3 {
  double x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Face {
  uint16_t a, b, c, flags;
};

// The loader's conversion: double quotient of the two singles, truncated.
int32_t Convert(float v) {
  // Truncation drops the fraction toward zero: 236.72256 gives 338.17 and becomes 338, while
  // -263.49417 gives -376.42 and becomes -376, not -377.
  return static_cast<int32_t>(std::trunc(static_cast<double>(v) / static_cast<double>(kDivFactor)));
}

class StoredMesh : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture object, so the vectors start empty. The counts are
  // asserted first because the loops and the fixed indices in the tests depend on them.
  void SetUp() override {
    ASSERT_EQ(Read16(kVertexBody), 336);
    ASSERT_EQ(Read16(kFaceBody), 668);
    for (size_t i = 0; i < 336; ++i) {
      const size_t at = kVertexBody + 2 + 12 * i;
      stored.push_back({ReadFloat(at), ReadFloat(at + 4), ReadFloat(at + 8)});
      const auto& s = stored.back();
      converted.push_back({Convert(s[0]), Convert(s[1]), Convert(s[2])});
    }
    for (size_t k = 0; k < 668; ++k) {
      const size_t at = kFaceBody + 2 + 8 * k;
      faces.push_back({Read16(at), Read16(at + 2), Read16(at + 4), Read16(at + 6)});
      smoothing.push_back(Read32(kSmoothingBody + 4 * k));
    }
  }
  V3 At(int i) const { return {stored[i][0], stored[i][1], stored[i][2]}; }
  V3 ConvertedAt(int i) const {
    return {double(converted[i][0]), double(converted[i][1]), double(converted[i][2])};
  }
  // The cross product of the edges a to b and a to c. Its direction follows the order of the
  // corners and its length is twice the area, so it is zero for a degenerate face and has to be
  // scaled before use as a unit vector.
  V3 Normal(const Face& f) const { return Cross(At(f.b) - At(f.a), At(f.c) - At(f.a)); }

  std::vector<std::array<float, 3>> stored;
  std::vector<std::array<int32_t, 3>> converted;
  std::vector<Face> faces;
  // Runs parallel to faces: entry k belongs to face k.
  std::vector<uint32_t> smoothing;
};

// Exact equality is sound here because the minimum and maximum are stored values picked out
// without arithmetic.
TEST_F(StoredMesh, StoredRangesAreExact) {
  for (int axis = 0; axis < 3; ++axis) {
    float lo = INFINITY, hi = -INFINITY;
    for (const auto& v : stored) {
      lo = std::min(lo, v[axis]);
      hi = std::max(hi, v[axis]);
    }
    const float wantLo[] = {-263.49417f, -0.000023022094f, -82.83763f};
    const float wantHi[] = {236.72256f, 16.185291f, 147.16898f};
    EXPECT_EQ(lo, wantLo[axis]) << "axis " << axis;
    EXPECT_EQ(hi, wantHi[axis]) << "axis " << axis;
  }
}

TEST_F(StoredMesh, CapsLieAtTheirHeightsWithTinyNegativesBelow) {
  int negatives = 0;
  for (int i = 0; i < kHalf; ++i) {
    const auto& low = stored[i];
    const auto& high = stored[kHalf + i];
    EXPECT_LE(std::fabs(low[1]), 0.000023022094f) << "vertex " << i;
    if (low[1] < 0) ++negatives;
    EXPECT_GE(high[1], 16.185253f) << "vertex " << kHalf + i;
    EXPECT_LE(high[1], 16.185291f) << "vertex " << kHalf + i;
    // The twins agree in x and z within this tolerance rather than bit for bit, so the walls
    // between them are upright to within rounding.
    EXPECT_NEAR(high[0], low[0], 0.000004) << "vertex " << kHalf + i;
    EXPECT_NEAR(high[2], low[2], 0.000004) << "vertex " << kHalf + i;
    // Truncation toward zero keeps the lower cap at 0; floor would not.
    EXPECT_EQ(converted[i][1], 0) << "vertex " << i;
    // The lowest upper value, 16.185253, gives 23.12, so the small spread of the cap disappears in
    // the conversion.
    EXPECT_EQ(converted[kHalf + i][1], 23) << "vertex " << kHalf + i;
  }
  EXPECT_EQ(negatives, 104);
}

TEST_F(StoredMesh, ConvertedRangesStayWithinTheWorld) {
  std::array<int32_t, 3> lo{INT32_MAX, INT32_MAX, INT32_MAX}, hi{INT32_MIN, INT32_MIN, INT32_MIN};
  // A rotation keeps a vector's length, so this bounds the depth at any angle: with 800 added, the
  // divisor stays near 400 or above, far from zero.
  double longest = 0;
  for (const auto& c : converted) {
    for (int axis = 0; axis < 3; ++axis) {
      lo[axis] = std::min(lo[axis], c[axis]);
      hi[axis] = std::max(hi[axis], c[axis]);
      EXPECT_LE(std::abs(c[axis]), 400);
    }
    longest = std::max(longest,
                       std::sqrt(double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]));
  }
  EXPECT_EQ(lo, (std::array<int32_t, 3>{-376, 0, -118}));
  EXPECT_EQ(hi, (std::array<int32_t, 3>{338, 23, 210}));
  // 400.29 to two places: among the integer points in these ranges only
  // (-372, 23, 146), (-370, 23, 151), (-345, 0, 203) and (-340, 23, 210).
  EXPECT_NEAR(longest, 400.29, 0.005);
  std::cout << "longest converted vertex vector " << longest << "\n";
}

TEST_F(StoredMesh, NoQuotientLiesNearAnInteger) {
  for (size_t i = 0; i < stored.size(); ++i) {
    for (float v : stored[i]) {
      const double q = static_cast<double>(v) / static_cast<double>(kDivFactor);
      // The margin covers rounding in the division, but not a different divisor: 0.7f is about
      // 0.699999988, which shifts a quotient of 376 by about 0.000006. That is why the other forms
      // are truncated and compared one by one below.
      EXPECT_GT(std::fabs(q - std::nearbyint(q)), 0.00000003) << "vertex " << i << " value " << v;
      // Single, double and extended division, with 0.7 as single or double.
      const double t = std::trunc(q);
      // Small negative quotients truncate to -0.0, which compares equal to 0.0.
      EXPECT_EQ(std::trunc(v / kDivFactor), t) << "vertex " << i;
      EXPECT_EQ(std::trunc(static_cast<double>(v) / 0.7), t) << "vertex " << i;
      EXPECT_EQ(std::trunc(static_cast<long double>(v) / static_cast<long double>(kDivFactor)), t);
      EXPECT_EQ(std::trunc(static_cast<long double>(v) / 0.7L), t) << "vertex " << i;
    }
  }
}

TEST_F(StoredMesh, TellingRows) {
  // Rows that tell truncation from its alternatives: -142.69495 gives -203.85, which becomes -203
  // where floor or rounding would give -204, and -82.52963 gives -117.90, which becomes -117.
  const struct {
    int vertex;
    std::array<float, 3> stored;
    std::array<int32_t, 3> converted;
  } rows[] = {
      {0, {-142.69495f, -0.000006169354f, 136.13669f}, {-203, 0, 194}},
      {68, {-263.49417f, 0.000004296292f, 81.309525f}, {-376, 0, 116}},
      {206, {-214.30464f, 16.185291f, -82.52963f}, {-306, 23, -117}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(stored[r.vertex], r.stored) << "vertex " << r.vertex;
    EXPECT_EQ(converted[r.vertex], r.converted) << "vertex " << r.vertex;
  }
  // Vertices 38 and 206 are twins, 168 apart, and this pair matches exactly.
  EXPECT_EQ(stored[38][0], stored[206][0]);
  EXPECT_EQ(stored[38][2], stored[206][2]);
  const std::array<uint16_t, 4> want[] = {{2, 1, 0, 6}, {45, 44, 43, 6}, {3, 2, 0, 4}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ((std::array<uint16_t, 4>{faces[k].a, faces[k].b, faces[k].c, faces[k].flags}),
              want[k])
        << "face " << k;
  }
}

TEST_F(StoredMesh, FacesAreProperTrianglesUsingEveryVertex) {
  std::vector<bool> used(336, false);
  for (size_t k = 0; k < faces.size(); ++k) {
    const Face& f = faces[k];
    // The indices are asserted before they are used on used, stored and converted, none of which
    // checks its subscripts.
    ASSERT_LT(f.a, 336);
    ASSERT_LT(f.b, 336);
    ASSERT_LT(f.c, 336);
    used[f.a] = used[f.b] = used[f.c] = true;
    EXPECT_TRUE(f.a != f.b && f.b != f.c && f.a != f.c) << "face " << k;
    const V3 n = Normal(f);
    EXPECT_GT(Dot(n, n), 0) << "face " << k;
    // Truncation moves corners by up to one unit, which could flatten a thin triangle that has
    // area in the stored coordinates, so the area is tested again on the integers.
    const V3 m = Cross(ConvertedAt(f.b) - ConvertedAt(f.a), ConvertedAt(f.c) - ConvertedAt(f.a));
    EXPECT_GT(Dot(m, m), 0) << "face " << k << " collapses after conversion";
    EXPECT_LE(f.flags, 6) << "face " << k;
  }
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
}

TEST_F(StoredMesh, ClosedAndConsistentlyWound) {
  // Keyed by direction: face 0, {2, 1, 0}, contributes 0->2, and face 2, {3, 2, 0}, contributes
  // 2->0. Those two are partners across a shared edge.
  std::map<std::pair<int, int>, int> edges;
  for (const Face& f : faces) {
    ++edges[{f.a, f.b}];
    ++edges[{f.b, f.c}];
    ++edges[{f.c, f.a}];
  }
  for (const auto& [edge, count] : edges) {
    // One use in each direction means exactly two faces share the edge and run along it in
    // opposite ways. A hole leaves a direction without its partner, and a flipped face makes a
    // direction occur twice.
    EXPECT_EQ(count, 1) << "edge " << edge.first << "->" << edge.second;
    const auto back = edges.find({edge.second, edge.first});
    EXPECT_TRUE(back != edges.end() && back->second == 1)
        << "edge " << edge.first << "->" << edge.second << " has no single partner";
  }
  // Sums the signed volumes of the tetrahedra from the origin to each face, times six. The edge
  // check would also pass with every face turned inward; the sign of this sum rules that out.
  double volume6 = 0;
  for (const Face& f : faces) volume6 += Dot(At(f.a), Cross(At(f.b), At(f.c)));
  EXPECT_GT(volume6, 0);
}

// Inside the outline: inside some triangle of the lower cap, seen from above.
bool InsideOutline(const std::vector<Face>& lowerCap, const std::vector<std::array<float, 3>>& v,
                   double x, double z) {
  for (const Face& f : lowerCap) {
    // The sign tells on which side of the line from p to q the point lies, in the x-z plane; zero
    // means on the line.
    auto side = [&](int p, int q) {
      return (v[q][0] - v[p][0]) * (z - v[p][2]) - (v[q][2] - v[p][2]) * (x - v[p][0]);
    };
    const double s0 = side(f.a, f.b), s1 = side(f.b, f.c), s2 = side(f.c, f.a);
    // Either sign is accepted as long as the three agree, so the winding of the triangle does not
    // matter, and a point on an edge counts as inside.
    if ((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0)) return true;
  }
  return false;
}

TEST_F(StoredMesh, FaceOrderSmoothingAndOutwardNormals) {
  // Faces are stored as 166 of the lower cap, 336 walls and 166 of the upper cap. An outline of
  // 168 vertices without holes splits into 168 - 2 = 166 triangles, and its 168 sides need two
  // wall triangles each.
  const std::vector<Face> lowerCap(faces.begin(), faces.begin() + 166);
  for (size_t k = 0; k < faces.size(); ++k) {
    const Face& f = faces[k];
    const V3 n = Normal(f);
    // Counts corners in the upper half: 0 for the lower cap, 3 for the upper, and 1 or 2 for a
    // wall, which has to span both.
    const int high = (f.a >= kHalf) + (f.b >= kHalf) + (f.c >= kHalf);
    if (k < 166 || k >= 502) {
      const bool top = k >= 502;
      EXPECT_EQ(high, top ? 3 : 0) << "face " << k;
      EXPECT_EQ(smoothing[k], 0x10000u) << "face " << k;
      EXPECT_TRUE(top ? n.y > 0 : n.y < 0) << "cap face " << k << " faces inward";
      continue;
    }
    EXPECT_TRUE(high == 1 || high == 2) << "face " << k << " is no side wall";
    EXPECT_NE(smoothing[k], 0u) << "face " << k;
    // Allows bits 0 to 2 and 9 to 11. The caps' 0x10000 lies outside this mask, so a wall shares
    // no smoothing bit with a cap.
    EXPECT_EQ(smoothing[k] & ~0xE07u, 0u) << "face " << k;
    // A wall's normal is level; just beyond its centre lies the outside,
    // just before it the solid.
    const double length = std::sqrt(n.x * n.x + n.z * n.z);
    // Asserted ahead of the divisions by length.
    ASSERT_GT(length, 0);
    const double cx = (stored[f.a][0] + stored[f.b][0] + stored[f.c][0]) / 3;
    const double cz = (stored[f.a][2] + stored[f.b][2] + stored[f.c][2]) / 3;
    // Seen from above, the wall's centre lies on the outline itself, so a step of 0.01 along the
    // normal and one against it decide which side is solid.
    const double ux = n.x / length * 0.01, uz = n.z / length * 0.01;
    EXPECT_LT(std::fabs(n.y), length * 1e-5) << "face " << k;
    EXPECT_FALSE(InsideOutline(lowerCap, stored, cx + ux, cz + uz))
        << "wall " << k << " faces inward";
    EXPECT_TRUE(InsideOutline(lowerCap, stored, cx - ux, cz - uz)) << "wall " << k;
  }
}

// ------------------------------------------------- screen over a rotation

// The renderer's fixed-point projection, rebuilt here from its rules: 15
// fraction bit sines, products floored, 16-bit sums, divisor z + 800.
TEST_F(StoredMesh, ProjectedExtremesOverTheWholeRotation) {
  // One turn is 512 steps. The extra 128 let a cosine be read a quarter turn ahead without
  // wrapping: the largest index is 511 + 128 = 639.
  std::array<int16_t, 640> sine;
  for (int i = 0; i < 640; ++i)
    sine[i] =
        static_cast<int16_t>(std::lround(32767.0 * std::sin(i * 3.14159265358979323846 / 256)));
  // The right shift floors, also for negative products: -1 times 32767 gives -1, where a division
  // would give 0. Full scale is 32767 rather than 32768, so even an unturned 200 comes out as 199.
  auto mul = [](int16_t a, int16_t s) { return static_cast<int16_t>((int32_t{a} * s) >> 15); };
  int angleZ = 0, angleX = 0, angleY = 128;
  int minCol = INT32_MAX, maxCol = INT32_MIN, minRow = INT32_MAX, maxRow = INT32_MIN;
  int minDepth = INT32_MAX, maxDepth = INT32_MIN;
  // The steps of 4, 3 and 2 bring all three angles back together after 512 frames and no sooner,
  // because the step of 3 needs the full count. The angles advance after the sines are read, so
  // the first frame shows the starting position.
  for (int frame = 0; frame < 512; ++frame) {
    const int16_t sinZ = sine[angleZ], cosZ = sine[angleZ + 128];
    const int16_t sinX = sine[angleX], cosX = sine[angleX + 128];
    const int16_t sinY = sine[angleY], cosY = sine[angleY + 128];
    angleZ = (angleZ + 4) & 511;
    // The mask also wraps a negative angle: -3 becomes 509.
    angleX = (angleX - 3) & 511;
    angleY = (angleY + 2) & 511;
    for (const auto& c : converted) {
      const auto x = static_cast<int16_t>(c[0]), y = static_cast<int16_t>(c[1]),
                 z = static_cast<int16_t>(c[2]);
      // The turns go about Z, then X, then Y, each using the floored 16-bit results of the one
      // before. Another order, or wider intermediate values, would change the extremes checked
      // below.
      const auto x1 = static_cast<int16_t>(mul(x, cosZ) - mul(y, sinZ));
      const auto y1 = static_cast<int16_t>(mul(x, sinZ) + mul(y, cosZ));
      const auto y2 = static_cast<int16_t>(mul(y1, cosX) - mul(z, sinX));
      const auto z1 = static_cast<int16_t>(mul(y1, sinX) + mul(z, cosX));
      const auto x2 = static_cast<int16_t>(mul(x1, cosY) - mul(z1, sinY));
      const auto z2 = static_cast<int16_t>(mul(x1, sinY) + mul(z1, cosY));
      auto d = static_cast<int16_t>(z2 + 800);
      // Guards the divisions below. The depths found here, -385 to 379, do not reach it.
      if (d == 0) d = 1;
      // The x coordinate drives the row and y the column. The product is formed in 32 bits and the
      // quotient truncates toward zero before the centre is added: x2 = 100 with d = 800 gives 32,
      // so row 132.
      const int row = static_cast<int16_t>(int32_t{x2} * 256 / d) + 100;
      const int col = static_cast<int16_t>(int32_t{y2} * 256 / d) + 160;
      minRow = std::min(minRow, row);
      maxRow = std::max(maxRow, row);
      minCol = std::min(minCol, col);
      maxCol = std::max(maxCol, col);
      minDepth = std::min(minDepth, d - 800);
      maxDepth = std::max(maxDepth, d - 800);
    }
  }
  // Confirms that the loop covered whole turns; otherwise the extremes would describe just part of
  // the cycle.
  EXPECT_EQ(angleZ, 0);
  EXPECT_EQ(angleX, 0);
  EXPECT_EQ(angleY, 128);
  // Columns never leave the screen; rows leave it at both the top and the
  // bottom; the perspective divisor stays within 415..1179.
  EXPECT_EQ(minCol, 24);
  EXPECT_EQ(maxCol, 307);
  EXPECT_EQ(minRow, -47);
  EXPECT_EQ(maxRow, 248);
  EXPECT_EQ(minDepth, -385);
  EXPECT_EQ(maxDepth, 379);
  std::cout << "over 512 frames: columns " << minCol << ".." << maxCol << ", rows " << minRow
            << ".." << maxRow << ", depths " << minDepth << ".." << maxDepth << "\n";
}

}  // namespace
