// The window's CPU scaling of one source row of palette indices to a window
// row, at widths that are a whole multiple of 320 (each colour repeated) and
// ones that mix neighbours (1440: a 1080-line screen full).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "host/core/sharp_scale.h"

namespace {

void BM_ScaleRow(benchmark::State& state) {
  const int output = static_cast<int>(state.range(0));
  host::RowScaler scaler;
  scaler.Build(host::kPictureWidth, output,
               host::SharpScale(host::Rect{0, 0, output, output * 3 / 4}));
  uint32_t argb[256];
  for (int i = 0; i < 256; ++i) argb[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x010307);
  uint8_t index[host::kPictureWidth];
  for (int x = 0; x < host::kPictureWidth; ++x) index[x] = static_cast<uint8_t>(x * 7 + x / 5);
  std::vector<uint32_t> row(static_cast<size_t>(output));
  for (auto _ : state) {
    scaler.ScaleRow(argb, index, 0, host::kPictureWidth, row.data());
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * host::kPictureWidth);
}
BENCHMARK(BM_ScaleRow)->Arg(960)->Arg(1280)->Arg(1066)->Arg(1440)->Arg(1600);

}  // namespace
