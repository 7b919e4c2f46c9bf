// Face depth keys and the quicksort: exact keys, and the exact permutation
// of whole records that the sort leaves.
#include "render/face_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "model3ds/lists.h"
#include "render/transform.h"
#include "tests/render/render_fixture.h"

namespace render_test {
namespace {

struct KeyCase {
  int16_t d0, d1, d2, key;
};

TEST_F(RenderTest, FaceKeyHalvesTowardMinusInfinityAndWeighsTheThirdVertexDouble) {
  const KeyCase cases[] = {
      {10, 20, 31, 23}, {-1, -2, -3, -3}, {0, 0, 8, 4},         {8, 0, 0, 2},
      {0, 8, 0, 2},     {-1, 0, 0, -1},   {32767, 1, 0, -8192},  // the first sum wraps to -32768 in
                                                                 // 16 bits
  };
  const uint16_t n = static_cast<uint16_t>(std::size(cases));
  VertexList.count = static_cast<uint16_t>(3 * n);
  FaceList.count = n;
  for (uint16_t i = 0; i < n; ++i) {
    ViewVertices[3 * i].depth = cases[i].d0;
    ViewVertices[3 * i + 1].depth = cases[i].d1;
    ViewVertices[3 * i + 2].depth = cases[i].d2;
    // Faces name their vertices in an order of their own.
    FaceList.entries[i] = {0x5555, static_cast<uint16_t>(3 * i), static_cast<uint16_t>(3 * i + 1),
                           static_cast<uint16_t>(3 * i + 2)};
  }
  ComputeFaceKeys();
  for (uint16_t i = 0; i < n; ++i) {
    EXPECT_EQ(FaceList.entries[i].key, cases[i].key)
        << "depths " << cases[i].d0 << ", " << cases[i].d1 << ", " << cases[i].d2;
  }
}

// Records carry their load position in all three indices, so a record split
// by the exchange would show.
void LoadKeys(const std::vector<int16_t>& keys) {
  FaceList.count = static_cast<uint16_t>(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint16_t id = static_cast<uint16_t>(i);
    FaceList.entries[i] = {keys[i], id, static_cast<uint16_t>(id + 100),
                           static_cast<uint16_t>(id + 200)};
  }
}

std::vector<uint16_t> RecordOrder() {
  std::vector<uint16_t> order;
  for (uint16_t i = 0; i < FaceList.count; ++i) {
    const ModelFace& f = FaceList.entries[i];
    EXPECT_EQ(f.b, f.a + 100);
    EXPECT_EQ(f.c, f.a + 200);
    order.push_back(f.a);
  }
  return order;
}

struct SortCase {
  const char* name;
  std::vector<int16_t> keys;
  int16_t first, last;
  std::vector<uint16_t> order;  // load positions after the sort
};

TEST_F(RenderTest, SortFacesLeavesTheExactPermutation) {
  const SortCase cases[] = {
      // The scans cross in the second pass of the first level: exchanging
      // there would swap the 9 back below a 4.
      {"crossing scans", {4, 6, 9, 3, 4, 2}, 0, 5, {5, 3, 4, 0, 1, 2}},
      {"three", {3, 1, 2}, 0, 2, {1, 2, 0}},
      {"two equal keys swap", {5, 5}, 0, 1, {1, 0}},
      {"two in order", {1, 2}, 0, 1, {0, 1}},
      {"a range of one", {9, 1, 5}, 1, 1, {0, 1, 2}},
      {"a sub-range only", {9, 8, 7, 6, 0}, 1, 3, {0, 3, 2, 1, 4}},
      {"all equal", {7, 7, 7, 7, 7}, 0, 4, {3, 4, 1, 2, 0}},
      {"negative keys", {-3, 2, -32768, 32767, 0}, 0, 4, {2, 0, 4, 1, 3}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadKeys(c.keys);
    SortFaces(c.first, c.last);
    EXPECT_EQ(RecordOrder(), c.order);
  }
}

// The quicksort's steps written out plainly on a vector of load positions:
// the order the sort must leave, ties included.
void PlainQuicksort(const std::vector<int16_t>& keys, std::vector<uint16_t>& order, int first,
                    int last) {
  int i = first;
  int j = last;
  const int16_t pivot = keys[order[(first + last) / 2]];
  while (i < j) {
    while (keys[order[i]] < pivot) ++i;
    while (pivot < keys[order[j]]) --j;
    if (i <= j) {
      std::swap(order[i], order[j]);
      ++i;
      --j;
    }
  }
  if (first < j) PlainQuicksort(keys, order, first, j);
  if (i < last) PlainQuicksort(keys, order, i, last);
}

// Every length from 1 to the capacity, with keys from a handful of values
// (ties everywhere, as in a real frame) to the whole 16-bit range, random
// and nearly sorted (as each frame finds the list the last one left).
TEST_F(RenderTest, SortFacesLeavesThePlainStepsOrderOnAnyKeys) {
  std::mt19937 random(11);
  for (int round = 0; round < 600; ++round) {
    const size_t n =
        round < 40 ? static_cast<size_t>(round + 1) : 1 + random() % (ARRAY_MAXFACES + 1);
    const int span = std::vector<int>{3, 8, 40, 700, 65536}[round % 5];
    std::vector<int16_t> keys(n);
    for (size_t i = 0; i < n; ++i) {
      const int base = round % 3 == 0 ? static_cast<int>(i * span / n) : 0;
      keys[i] = static_cast<int16_t>((base + static_cast<int>(random() % span)) % 65536 -
                                     32768 * (span == 65536));
    }
    std::vector<uint16_t> expected(n);
    for (size_t i = 0; i < n; ++i) expected[i] = static_cast<uint16_t>(i);
    PlainQuicksort(keys, expected, 0, static_cast<int>(n) - 1);
    LoadKeys(keys);
    SortFaces(0, static_cast<int16_t>(n - 1));
    ASSERT_EQ(RecordOrder(), expected) << "round " << round << ", " << n << " keys";
  }
}

TEST_F(RenderTest, SortFacesOrdersAnyKeysInPlace) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const size_t n = 1 + random() % (ARRAY_MAXFACES + 1);
    // Narrow key ranges make many equal keys; wide ones reach both ends.
    const int span = round % 2 ? 8 : 65536;
    std::vector<int16_t> keys(n);
    for (int16_t& k : keys) k = static_cast<int16_t>(static_cast<int>(random() % span) - span / 2);
    LoadKeys(keys);
    SortFaces(0, static_cast<int16_t>(n - 1));
    std::vector<uint16_t> order = RecordOrder();
    for (size_t i = 1; i < n; ++i) ASSERT_LE(FaceList.entries[i - 1].key, FaceList.entries[i].key);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(FaceList.entries[i].key, keys[order[i]]);
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(order[i], i);
  }
}

}  // namespace
}  // namespace render_test
