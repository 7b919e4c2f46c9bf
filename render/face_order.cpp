// Painter's ordering: one depth key per face from its three vertex depths,
// and the in-place quicksort that puts the nearest face first.
#include "render/face_order.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model3ds/lists.h"
#include "render/transform.h"

void ComputeFaceKeys() {
  const int16_t count = static_cast<int16_t>(FaceList.count);
  for (int16_t i = 0; i < count; ++i) {
    ModelFace& f = FaceList.entries[i];
    const int16_t d0 = ViewVertices[f.a].depth;
    const int16_t d1 = ViewVertices[f.b].depth;
    const int16_t d2 = ViewVertices[f.c].depth;
    // 16-bit sums halved by arithmetic shifts (toward minus infinity); the
    // third vertex weighs as much as the other two together.
    const int16_t half = static_cast<int16_t>(static_cast<int16_t>(d0 + d1) >> 1);
    f.key = static_cast<int16_t>(static_cast<int16_t>(half + d2) >> 1);
  }
}

namespace {

// ---- The quicksort's steps ---------------------------------------------------
//
// Each partition pass takes the middle record's key as the pivot, scans i up
// past keys below it and j down past keys above it, and exchanges the
// records where both scans stop unless they have crossed. Faces with equal
// keys end in the order these steps leave them, and that order decides which
// of two touching faces is drawn over the other, so every variant below
// makes exactly these exchanges' result.

// A record of a tiny range: its key and where it stood.
struct TinyRecord {
  int16_t key;
  uint8_t from;
};

// The steps themselves, on a few records, at compile time.
constexpr void TinySteps(TinyRecord* r, int first, int last) {
  int i = first;
  int j = last;
  const int16_t pivot = r[(first + last) / 2].key;
  while (i < j) {
    while (r[i].key < pivot) ++i;
    while (pivot < r[j].key) --j;
    if (i <= j) {
      const TinyRecord t = r[i];
      r[i] = r[j];
      r[j] = t;
      ++i;
      --j;
    }
  }
  if (first < j) TinySteps(r, first, j);
  if (i < last) TinySteps(r, i, last);
}

// The steps compare keys and nothing else, so on a range of n records
// their result depends only on how each pair of keys compares. For n up to
// 4 that is at most 3^6 cases: a table from the comparisons to the
// permutation replaces every branch of these ranges, which are most of the
// sort's calls and whose branches are the hardest to predict.
constexpr int Power(int base, int e) { return e == 0 ? 1 : base * Power(base, e - 1); }

// A tiny range of kSize records; N is that count as an int, for the arithmetic.
template <std::size_t kSize>
constexpr int TinyIndex(const int16_t (&keys)[kSize]) {
  constexpr int N = static_cast<int>(kSize);
  int index = 0;
  for (int p = 0; p < N; ++p) {
    for (int q = p + 1; q < N; ++q)
      index = index * 3 + (keys[p] > keys[q]) - (keys[p] < keys[q]) + 1;
  }
  return index;
}

template <std::size_t kSize>
struct TinyOrders {
  static constexpr int N = static_cast<int>(kSize);
  static constexpr std::size_t kCases = static_cast<std::size_t>(Power(3, N*(N - 1) / 2));
  uint8_t from[kCases][kSize] = {};
};

template <std::size_t kSize>
constexpr TinyOrders<kSize> BuildTinyOrders() {
  constexpr int N = static_cast<int>(kSize);
  TinyOrders<kSize> orders;
  // Keys 0..N-1 in every arrangement, repeats included, give every way the
  // pairs can compare.
  for (int arrangement = 0; arrangement < Power(N, N); ++arrangement) {
    int rest = arrangement;
    int16_t keys[kSize] = {};
    TinyRecord records[kSize] = {};
    for (int k = 0; k < N; ++k) {
      keys[k] = static_cast<int16_t>(rest % N);
      rest /= N;
      records[k] = {keys[k], static_cast<uint8_t>(k)};
    }
    TinySteps(records, 0, N - 1);
    for (int k = 0; k < N; ++k) orders.from[TinyIndex(keys)][k] = records[k].from;
  }
  return orders;
}

constexpr TinyOrders<2> kOrdersOf2 = BuildTinyOrders<2>();
constexpr TinyOrders<3> kOrdersOf3 = BuildTinyOrders<3>();
constexpr TinyOrders<4> kOrdersOf4 = BuildTinyOrders<4>();

template <std::size_t kSize>
void SortTinyRange(ModelFace* range, const TinyOrders<kSize>& orders) {
  constexpr int N = static_cast<int>(kSize);
  ModelFace records[kSize];
  int16_t keys[kSize];
  for (int k = 0; k < N; ++k) {
    records[k] = range[k];
    keys[k] = records[k].key;
  }
  const uint8_t* from = orders.from[TinyIndex(keys)];
  for (int k = 0; k < N; ++k) range[k] = records[from[k]];
}

// The steps on the records alone, for ranges too short for wide scans.
void SortShortRange(int16_t first, int16_t last) {
  ModelFace* const faces = FaceList.entries;
  switch (last - first) {
    case 1:
      SortTinyRange<2>(faces + first, kOrdersOf2);
      return;
    case 2:
      SortTinyRange<3>(faces + first, kOrdersOf3);
      return;
    case 3:
      SortTinyRange<4>(faces + first, kOrdersOf4);
      return;
    default:
      break;
  }
  int16_t i = first;
  int16_t j = last;
  const int16_t pivot = faces[(first + last) / 2].key;
  while (i < j) {
    while (faces[i].key < pivot) ++i;
    while (pivot < faces[j].key) --j;
    if (i <= j) {
      const ModelFace t = faces[i];
      faces[i] = faces[j];
      faces[j] = t;
      ++i;
      --j;
    }
  }
  if (first < j) SortShortRange(first, j);
  if (i < last) SortShortRange(i, last);
}

// ---- Long ranges: wide scans ---------------------------------------------
//
// The scans of a long range read the keys from a dense copy, eight at a
// time: one compare of eight keys per eight records and no branch per
// record. The copy moves with the records. Eight spare entries at each end
// let a load start up to seven keys before index 0 or run up to seven past
// the last one; keys a load reads beyond where its scan must stop are never
// looked at, since the scan takes the first stop in its own direction.
constexpr int kScanWidth = 8;
int16_t sortKeys[kScanWidth + ARRAY_MAXFACES + 1 + kScanWidth];
int16_t* const keyOf = sortKeys + kScanWidth;

static_assert(std::endian::native == std::endian::little);
using KeyVector = int16_t __attribute__((vector_size(2 * kScanWidth)));

KeyVector LoadKeys(int16_t from) {
  KeyVector v;
  std::memcpy(&v, keyOf + from, sizeof v);
  return v;
}

// Lane k of a comparison is all ones when it holds. Narrowed to one byte a
// lane, the eight lanes make one 64-bit word whose lowest set byte is the
// first lane that holds: one test and one bit count, no branch per lane.
uint64_t LaneBytes(KeyVector holds) {
  using ByteVector = int8_t __attribute__((vector_size(kScanWidth)));
  const ByteVector bytes = __builtin_convertvector(holds, ByteVector);
  uint64_t word;
  std::memcpy(&word, &bytes, sizeof word);
  return word;
}

// The first index from i up whose key is not below the pivot.
int16_t ScanUp(int16_t i, int16_t pivot) {
  for (;;) {
    const uint64_t stop = LaneBytes(~(LoadKeys(i) < pivot));
    if (stop != 0) return static_cast<int16_t>(i + std::countr_zero(stop) / 8);
    i = static_cast<int16_t>(i + kScanWidth);
  }
}

// The first index from j down whose key is not above the pivot.
int16_t ScanDown(int16_t j, int16_t pivot) {
  for (;;) {
    const uint64_t stop =
        LaneBytes(~(pivot < LoadKeys(static_cast<int16_t>(j - (kScanWidth - 1)))));
    if (stop != 0) return static_cast<int16_t>(j - std::countl_zero(stop) / 8);
    j = static_cast<int16_t>(j - kScanWidth);
  }
}

// Below this many records a range is sorted on the records alone: its
// exchanged keys would be read back at once by a wide load, which must wait
// for the narrow stores to drain. Its sub-ranges are shorter still. Two
// sibling ranges share one record when the scans met on it (first..j and
// i..last with i = j), the left one sorted first, so the one key of a
// short range that a later range can read is its last.
constexpr int16_t kShortRange = 8;

void SortRange(int16_t first, int16_t last) {
  if (last - first < kShortRange) {
    SortShortRange(first, last);
    keyOf[last] = FaceList.entries[last].key;
    return;
  }
  ModelFace* const faces = FaceList.entries;
  int16_t i = first;
  int16_t j = last;
  // Copied now: the exchanges below may move the pivot's own record.
  const int16_t pivot = keyOf[(first + last) / 2];
  while (i < j) {
    // Each scan stops at the latest at the pivot's record or at one an
    // earlier exchange placed, so neither leaves first..last.
    i = ScanUp(i, pivot);
    j = ScanDown(j, pivot);
    // Scans that have crossed exchange nothing.
    if (i <= j) {
      const ModelFace t = faces[i];
      faces[i] = faces[j];
      faces[j] = t;
      keyOf[i] = faces[i].key;
      keyOf[j] = t.key;
      ++i;
      --j;
    }
  }
  if (first < j) SortRange(first, j);
  if (i < last) SortRange(i, last);
}

}  // namespace

void SortFaces(int16_t first, int16_t last) {
  if (first >= last) return;  // a range of one or none is left as it is
  for (int16_t k = first; k <= last; ++k) keyOf[k] = FaceList.entries[k].key;
  SortRange(first, last);
}
