// The sharp-scaling tables.
#include "host/core/sharp_scale.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host {

Rect PictureRect(int w, int h) {
  Rect r{0, 0, w, h};
  if (w * 3 > h * 4) {
    r.w = h * 4 / 3;
  } else {
    r.h = w * 3 / 4;
  }
  r.x = (w - r.w) / 2;
  r.y = (h - r.h) / 2;
  return r;
}

int SharpScale(const Rect& dest) {
  int k = (dest.w + kPictureWidth - 1) / kPictureWidth;
  int kh = (dest.h + kPictureHeight - 1) / kPictureHeight;
  if (kh > k) k = kh;
  if (k < 1) k = 1;
  return k > kMaxSharpScale ? kMaxSharpScale : k;
}

void BuildAxis(std::vector<AxisStep>& steps, int sourceSize, int outputSize, int k) {
  steps.resize(static_cast<size_t>(outputSize));
  const int64_t upscaled = static_cast<int64_t>(sourceSize) * k;
  for (int i = 0; i < outputSize; ++i) {
    // Centre of output pixel i in upscaled pixels, minus half a pixel, in 1/256.
    int64_t u = ((2 * i + 1) * upscaled * 256) / (2 * outputSize) - 128;
    if (u < 0) u = 0;
    int64_t j0 = u >> 8, j1 = j0 + 1;
    if (j1 > upscaled - 1) j1 = upscaled - 1;
    AxisStep& st = steps[static_cast<size_t>(i)];
    st.a = static_cast<uint16_t>(j0 / k);
    st.b = static_cast<uint16_t>(j1 / k);
    st.weight = st.a == st.b ? 0 : static_cast<uint16_t>(u & 255);
  }
}

void BuildColumnTables(const std::vector<AxisStep>& columnSteps,
                       std::vector<uint16_t>& columnSource, std::vector<uint16_t>& mixedColumns) {
  columnSource.clear();
  mixedColumns.clear();
  for (size_t i = 0; i < columnSteps.size(); ++i) {
    columnSource.push_back(columnSteps[i].a);
    if (columnSteps[i].weight != 0) mixedColumns.push_back(static_cast<uint16_t>(i));
  }
}

void BuildReach(const std::vector<AxisStep>& columnSteps, int sourceWidth,
                std::vector<int>& firstReaching, std::vector<int>& firstPast) {
  const size_t w = columnSteps.size();
  const size_t entries = static_cast<size_t>(sourceWidth) + 1;
  firstReaching.assign(entries, static_cast<int>(w));
  firstPast.assign(entries, static_cast<int>(w));
  // Both sources of an output column grow with it, so each table is a
  // search from the left.
  size_t i = 0, j = 0;
  for (int x = 0; x <= sourceWidth; ++x) {
    while (i < w && columnSteps[i].b < x) ++i;
    while (j < w && columnSteps[j].a < x) ++j;
    firstReaching[static_cast<size_t>(x)] = static_cast<int>(i);
    firstPast[static_cast<size_t>(x)] = static_cast<int>(j);
  }
}

#if defined(__SSE2__)
namespace {

// Four Mixes at once, the weights of q by pixel in 16-bit lanes (pixels 0
// and 1 in qLo, 2 and 3 in qHi, each four times). Each channel in a lane:
// c_p * (256 - w) + c_q * w is at most 255 * 256, so it neither overflows
// the lane nor differs from the packed sums of Mix, whose channels never
// carry into each other either.
inline __m128i MixFour(__m128i a, __m128i b, __m128i qLo, __m128i qHi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i whole = _mm_set1_epi16(256);
  const __m128i lo =
      _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_sub_epi16(whole, qLo)),
                    _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), qLo));
  const __m128i hi =
      _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), _mm_sub_epi16(whole, qHi)),
                    _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), qHi));
  const __m128i mixed = _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
  return _mm_or_si128(mixed, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

}  // namespace
#endif

void MixRow(const uint32_t* p, const uint32_t* q, uint32_t w, uint32_t* out, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i weight = _mm_set1_epi16(static_cast<short>(w));
  for (; i + 4 <= n; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), MixFour(a, b, weight, weight));
  }
#endif
  for (; i < n; ++i) out[i] = Mix(p[i], q[i], w);
}

void RowScaler::Build(int sourceWidth, int outputWidth, int k) {
  BuildAxis(steps, sourceWidth, outputWidth, k);
  std::vector<uint16_t> source;  // each colour is written over its columns instead
  BuildColumnTables(steps, source, mixed);
  BuildReach(steps, sourceWidth, firstReaching, firstPast);
  run = 0;
  widest = 0;
  for (int x = 0; x < sourceWidth; ++x) {
    const size_t at = static_cast<size_t>(x);
    widest = std::max(widest, firstPast[at + 1] - firstPast[at]);
  }
  const size_t w = steps.size();
  const size_t sw = static_cast<size_t>(sourceWidth);
  if (w == 0 || w % sw != 0 || w / sw > 6) return;
  const size_t m = w / sw;
  for (size_t i = 0; i < w; ++i) {
    if (steps[i].weight != 0 || steps[i].a != i / m) return;
  }
  run = static_cast<int>(m);
}

namespace {

template <int kRun>
void ScaleRun(const uint32_t* argb, const uint8_t* index, int first, int end, uint32_t* row) {
  for (int x = first; x < end; ++x) {
    const uint32_t c = argb[index[x]];
    uint32_t* out = row + x * kRun;
    for (int j = 0; j < kRun; ++j) out[j] = c;
  }
}

#if defined(__SSE2__)
// Three times wide (a 960-pixel window): four colours make twelve pixels,
// three whole vector stores, where one pixel at a time takes a store of
// two and one of one.
template <>
void ScaleRun<3>(const uint32_t* argb, const uint8_t* index, int first, int end, uint32_t* row) {
  int x = first;
  for (; x + 4 <= end; x += 4) {
    const __m128i c =
        _mm_setr_epi32(static_cast<int>(argb[index[x]]), static_cast<int>(argb[index[x + 1]]),
                       static_cast<int>(argb[index[x + 2]]), static_cast<int>(argb[index[x + 3]]));
    auto* out = reinterpret_cast<__m128i*>(row + x * 3);
    _mm_storeu_si128(out, _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 0, 0)));
    _mm_storeu_si128(out + 1, _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 2, 1, 1)));
    _mm_storeu_si128(out + 2, _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 3, 2)));
  }
  for (; x < end; ++x) {
    const uint32_t c = argb[index[x]];
    uint32_t* out = row + x * 3;
    out[0] = out[1] = out[2] = c;
  }
}
#endif

}  // namespace

void RowScaler::ScaleRow(const uint32_t* argb, const uint8_t* index, int first, int end,
                         uint32_t* row) const {
  switch (run) {
    case 1:
      return ScaleRun<1>(argb, index, first, end, row);
    case 2:
      return ScaleRun<2>(argb, index, first, end, row);
    case 3:
      return ScaleRun<3>(argb, index, first, end, row);
    case 4:
      return ScaleRun<4>(argb, index, first, end, row);
    case 5:
      return ScaleRun<5>(argb, index, first, end, row);
    case 6:
      return ScaleRun<6>(argb, index, first, end, row);
    default:
      break;
  }
  const size_t lo = static_cast<size_t>(firstReaching[static_cast<size_t>(first)]);
  const size_t hi = static_cast<size_t>(firstPast[static_cast<size_t>(end)]);
  // The output columns that take source column x first are
  // [firstPast[x], firstPast[x + 1]): each colour is looked up once and
  // written over them. Eight at a time, in two vector stores, while they end
  // within the stretch: a column written past x's own is written again by
  // the source columns after it.
  // (The table in a local: a vector store may alias anything, and would
  // have it read again through the vector at every column.)
  const int* past = firstPast.data();
  const int stretchEnd = static_cast<int>(hi);
  int x = first;
#if defined(__SSE2__)
  if (widest <= 8) {
    for (; x < end && past[x] + 8 <= stretchEnd; ++x) {
      const __m128i c = _mm_set1_epi32(static_cast<int>(argb[index[x]]));
      auto* out = reinterpret_cast<__m128i*>(row + past[x]);
      _mm_storeu_si128(out, c);
      _mm_storeu_si128(out + 1, c);
    }
  }
#endif
  for (; x < end; ++x) std::fill(row + past[x], row + past[x + 1], argb[index[x]]);
  // A mixed column left of the first source column's own (it takes the one
  // before as its first) is among the mixed ones below.
  auto m = std::lower_bound(mixed.begin(), mixed.end(), lo);
  const auto mixedEnd = std::lower_bound(m, mixed.end(), hi);
#if defined(__SSE2__)
  // Four at a time: their colours gathered, each with its own weight.
  for (; mixedEnd - m >= 4; m += 4) {
    const AxisStep& s0 = steps[m[0]];
    const AxisStep& s1 = steps[m[1]];
    const AxisStep& s2 = steps[m[2]];
    const AxisStep& s3 = steps[m[3]];
    auto colour = [&](uint16_t column) { return static_cast<int>(argb[index[column]]); };
    const __m128i a = _mm_setr_epi32(colour(s0.a), colour(s1.a), colour(s2.a), colour(s3.a));
    const __m128i b = _mm_setr_epi32(colour(s0.b), colour(s1.b), colour(s2.b), colour(s3.b));
    auto lanes = [](const AxisStep& p, const AxisStep& q) {
      const int wp = p.weight * 0x10001, wq = q.weight * 0x10001;
      return _mm_setr_epi32(wp, wp, wq, wq);
    };
    const __m128i four = MixFour(a, b, lanes(s0, s1), lanes(s2, s3));
    // Out a lane at a time from the register: a store of all four read back
    // a pixel at a time waits for the store to complete.
    row[m[0]] = static_cast<uint32_t>(_mm_cvtsi128_si32(four));
    row[m[1]] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(four, 1)));
    row[m[2]] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(four, 2)));
    row[m[3]] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(four, 3)));
  }
#endif
  for (; m != mixedEnd; ++m) {
    const AxisStep& st = steps[*m];
    row[*m] = Mix(argb[index[st.a]], argb[index[st.b]], st.weight);
  }
}

}  // namespace host
