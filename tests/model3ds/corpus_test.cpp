// Real 3DS files from other tools: every file whose meshes fit the lists
// loads with exactly the per-mesh counts listed in EXPECTED.tsv, a divisor
// too small for its coordinates ends with the world message, and a file that
// does not fit ends with the message of the limit it reaches first.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model3ds/chunk_ids.h"
#include "model3ds/load3ds.h"
#include "tests/model3ds/chunk_builder.h"
#include "tests/support/corpus.h"

namespace {

using namespace chunks;

const std::string kCorpus = support::kCorpusDir;

struct MeshRow {
  std::string object;  // raw bytes (the table writes bytes from 80h up as \xNN)
  uint32_t vertices, faces;
};
struct Expected {
  std::vector<MeshRow> meshes;  // in file order
  bool empty = false;           // the table has no vertex count at all
  uint32_t vertices = 0, faces = 0;
};

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, Expected> readExpected() {
  std::map<std::string, Expected> table;
  std::ifstream in(kCorpus + "/EXPECTED.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> field;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, '\t');) field.push_back(f);
    if (field.size() != 5) continue;
    Expected& e = table[field[0]];
    if (field[1] == "*FILE TOTAL*") {
      e.empty = field[3] == "-";
      e.vertices = e.empty ? 0 : static_cast<uint32_t>(std::stoul(field[3]));
      e.faces = static_cast<uint32_t>(std::stoul(field[4]));
    } else {
      e.meshes.push_back({unescape(field[1]), static_cast<uint32_t>(std::stoul(field[3])),
                          static_cast<uint32_t>(std::stoul(field[4]))});
    }
  }
  return table;
}

// The largest finite |coordinate| of every vertex list in the file, found by a
// reader of its own that stays inside each parent chunk.
void scanCoordinates(const Bytes& b, size_t begin, size_t end, double& maxAbs, bool& nonFinite) {
  auto le16 = [&](size_t p) { return static_cast<uint16_t>(b[p] | (b[p + 1] << 8)); };
  size_t p = begin;
  while (p + 6 <= end) {
    uint16_t id = le16(p);
    uint32_t length = le16(p + 2) | (static_cast<uint32_t>(le16(p + 4)) << 16);
    if (length < 6 || length > end - p) return;
    size_t body = p + 6, stop = p + length;
    if (id == chunk_id::kMain || id == chunk_id::kEditor || id == chunk_id::kTriangleMesh)
      scanCoordinates(b, body, stop, maxAbs, nonFinite);
    if (id == chunk_id::kNamedObject) {
      while (body < stop && b[body] != 0) ++body;
      scanCoordinates(b, body + 1, stop, maxAbs, nonFinite);
    }
    if (id == chunk_id::kVertexList && body + 2 <= stop) {
      int16_t n = static_cast<int16_t>(le16(body));
      for (int k = 0; k < n && body + 2 + 12 * (k + 1) <= stop; ++k) {
        for (int axis = 0; axis < 3; ++axis) {
          size_t at = body + 2 + 12 * k + 4 * axis;
          uint32_t bits = le16(at) | (static_cast<uint32_t>(le16(at + 2)) << 16);
          float f;
          std::memcpy(&f, &bits, 4);
          if (!std::isfinite(f))
            nonFinite = true;
          else
            maxAbs = std::max(maxAbs, std::fabs(static_cast<double>(f)));
        }
      }
    }
    p = stop;
  }
}

// The message the lists' capacity brings, walking the meshes in file order
// (each mesh's vertex list comes before its face list); nullptr if all fit.
const char* firstLimit(const Expected& e) {
  uint32_t v = 0, f = 0;
  for (const MeshRow& m : e.meshes) {
    v += m.vertices;
    if (v > ARRAY_MAXCOORDS + 1u) return kTooManyCoordinates;
    f += m.faces;
    if (f > ARRAY_MAXFACES + 1u) return kTooManyFaces;
  }
  return nullptr;
}

class Corpus : public LoaderTest {
 protected:
  Outcome loadCorpusFile(const std::string& file, float divFactor) {
    return load((kCorpus + "/" + file).c_str(), divFactor);
  }
};

TEST_F(Corpus, EveryFileLoadsOrEndsAsItsCountsSay) {
  // The corpus lives outside the repository; a clone without it skips here.
  if (!std::ifstream(kCorpus + "/EXPECTED.tsv")) {
    GTEST_SKIP() << support::CorpusMissing(kCorpus + "/EXPECTED.tsv");
  }
  const std::map<std::string, Expected> table = readExpected();
  ASSERT_EQ(table.size(), 54u) << "EXPECTED.tsv not found under " << kCorpus;
  int loaded = 0, refused = 0, coordinates = 0, faces = 0;
  for (const auto& [file, e] : table) {
    SCOPED_TRACE(file);
    std::ifstream in(kCorpus + "/" + file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    double maxAbs = 0;
    bool nonFinite = false;
    scanCoordinates(bytes, 0, bytes.size(), maxAbs, nonFinite);
    ASSERT_FALSE(nonFinite);
    // 300 units for the largest coordinate: well inside the world limit.
    const float roomy = maxAbs > 0 ? static_cast<float>(maxAbs / 300.0) : 1.0f;

    select({"*"});
    Outcome o = loadCorpusFile(file, roomy);
    EXPECT_EQ(o.exitCode, 0);
    if (e.empty) {
      EXPECT_TRUE(o.returned);
      EXPECT_FALSE(o.result);
      ++refused;
      continue;
    }
    const char* limit = firstLimit(e);
    if (limit == nullptr) {
      ASSERT_TRUE(o.returned) << o.console;
      EXPECT_TRUE(o.result);
      EXPECT_EQ(VertexList.count, e.vertices);
      EXPECT_EQ(FaceList.count, e.faces);
      ++loaded;
      // Every vertex is read, so the largest coordinate is met.
      Outcome small = loadCorpusFile(file, static_cast<float>(maxAbs / 1000.0));
      EXPECT_FALSE(small.returned);
      EXPECT_EQ(small.console, kTooLarge);
      // One object by name: only its meshes load.
      const std::string name = e.meshes.front().object;
      ShortString upper = UpperStr(MakeShortString(name.c_str()));
      uint32_t v = 0, f = 0;
      for (const MeshRow& m : e.meshes) {
        if (ShortStringEquals(UpperStr(MakeShortString(m.object.c_str())), upper)) {
          v += m.vertices;
          f += m.faces;
        }
      }
      select({name.c_str()});
      Outcome one = loadCorpusFile(file, roomy);
      ASSERT_TRUE(one.returned);
      EXPECT_EQ(VertexList.count, v);
      EXPECT_EQ(FaceList.count, f);
    } else {
      EXPECT_FALSE(o.returned);
      EXPECT_EQ(o.console, limit);
      (limit == kTooManyFaces ? faces : coordinates)++;
    }
    // Whatever the divisor, a selection that matches nothing reads no list.
    select({"no such object"});
    Outcome none = loadCorpusFile(file, DIVFACTOR);
    EXPECT_TRUE(none.returned);
    EXPECT_FALSE(none.result);
  }
  std::printf(
      "corpus: %d load, %d refused, %d end with too many coordinates, %d with too many faces\n",
      loaded, refused, coordinates, faces);
}

}  // namespace
