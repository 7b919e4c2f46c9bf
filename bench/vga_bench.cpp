// The emulated VGA's hot paths: one 320x200 scan-out (to palette indices,
// and on to 32-bit RGB as a front end does), and a Mode X page clear
// through the A000h window next to a plain memset of the same 64,000 pixels,
// with the ratio of the two measured in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "pc/host.h"
#include "pc/pc.h"
#include "pc/vga.h"

namespace {

int64_t portTimeNs = 0;

void setRegister(uint16_t indexPort, uint8_t index, uint8_t value) {
  pc::vga::writePort(indexPort, index, portTimeNs);
  pc::vga::writePort(static_cast<uint16_t>(indexPort + 1), value, portTimeNs);
  portTimeNs += 2000;
}

void enterMode13h() {
  pc::setHostHooks(pc::HostHooks{});
  pc::vga::reset();
  portTimeNs = 0;
  pc::vga::setMode(0x13, portTimeNs);
}

// The five register changes a Mode X program makes after mode 13h.
void enterModeX() {
  enterMode13h();
  setRegister(0x3C4, 0x04, 0x06);
  setRegister(0x3CE, 0x05, 0x40);
  setRegister(0x3CE, 0x06, 0x05);
  setRegister(0x3D4, 0x14, 0x00);
  setRegister(0x3D4, 0x17, 0xE3);
}

void fillVideoMemory() {
  setRegister(0x3C4, 0x02, 0x0F);
  for (uint32_t a = 0; a < 0x10000; ++a) {
    pc::vga::store8(static_cast<uint16_t>(a), static_cast<uint8_t>(a * 7 + (a >> 8)));
  }
}

pc::Picture picture;
uint32_t rgb[200][320];

// The yardstick: 64,000 pixel bytes, the four planes' bytes of one page.
uint8_t plainPlanes[64000];

// What a front end does with a picture: the DAC's 6-bit components widened
// to 8 bits once per picture, then one table lookup per pixel.
void toRgb(const pc::Picture& p) {
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) {
    auto widen = [](uint8_t v) { return static_cast<uint32_t>(v << 2 | v >> 4); };
    palette[i] =
        0xFF000000u | widen(p.dac[i][0]) << 16 | widen(p.dac[i][1]) << 8 | widen(p.dac[i][2]);
  }
  if (p.blank) {
    std::memset(rgb, 0, sizeof rgb);
    return;
  }
  // Eight indices a load, two pixels a store.
  const uint8_t* in = &p.index[0][0];
  uint32_t* out = &rgb[0][0];
  for (int i = 0; i < 200 * 320; i += 8) {
    uint64_t eight;
    std::memcpy(&eight, in + i, sizeof eight);
    uint64_t pairs[4];
    for (int k = 0; k < 4; ++k) {
      pairs[k] = palette[eight & 0xFF] | static_cast<uint64_t>(palette[(eight >> 8) & 0xFF]) << 32;
      eight >>= 16;
    }
    std::memcpy(out + i, pairs, sizeof pairs);
  }
}

void BM_ScanOutModeXToIndices(benchmark::State& state) {
  enterModeX();
  fillVideoMemory();
  // The shown page alternates, as the demo's page flips do: a scan-out
  // stores only what differs from the picture it overwrites, and each
  // iteration has the whole picture to store.
  uint8_t page = 0x40;
  for (auto _ : state) {
    page ^= 0x40;
    setRegister(0x3D4, 0x0C, page);
    pc::vga::scanOutNow(picture);
    benchmark::DoNotOptimize(picture.index[199][319]);
  }
}
BENCHMARK(BM_ScanOutModeXToIndices)->Unit(benchmark::kMicrosecond);

void BM_ScanOutMode13hToIndices(benchmark::State& state) {
  enterMode13h();
  setRegister(0x3C4, 0x04, 0x06);  // fill through every plane at once
  fillVideoMemory();
  setRegister(0x3C4, 0x04, 0x0E);
  // The start moves by a row each time: the whole picture differs.
  uint8_t start = 0;
  for (auto _ : state) {
    start ^= 0x50;
    setRegister(0x3D4, 0x0D, start);
    pc::vga::scanOutNow(picture);
    benchmark::DoNotOptimize(picture.index[199][319]);
  }
}
BENCHMARK(BM_ScanOutMode13hToIndices)->Unit(benchmark::kMicrosecond);

void BM_ScanOutModeXToRgb(benchmark::State& state) {
  enterModeX();
  fillVideoMemory();
  uint8_t page = 0x40;
  for (auto _ : state) {
    page ^= 0x40;
    setRegister(0x3D4, 0x0C, page);
    pc::vga::scanOutNow(picture);
    toRgb(picture);
    benchmark::DoNotOptimize(rgb[199][319]);
  }
}
BENCHMARK(BM_ScanOutModeXToRgb)->Unit(benchmark::kMicrosecond);

double nowUs() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The frame pipeline's page clear as it is made (the Map Mask set to all
// four planes, then one string of 8,000 16-bit stores of 0), against its
// floor: memset of the same 64,000 plane bytes. Each iteration times both,
// ten clears each, so the ratio is measured in one run.
void BM_PageClearAgainstMemset(benchmark::State& state) {
  pc::reset(pc::ClockMode::kVirtual);
  pc::setVideoMode(0x13);
  pc::outw(0x3C4, 0x0604);  // unchained
  double clear = 0, floor = 0;
  for (auto _ : state) {
    const double t0 = nowUs();
    for (int k = 0; k < 10; ++k) {
      pc::outw(0x3C4, 0x0F02);
      pc::vramStoreString16(0x4000, 0, 8000);
      benchmark::ClobberMemory();
    }
    const double t1 = nowUs();
    for (int k = 0; k < 10; ++k) {
      std::memset(plainPlanes, 0, sizeof plainPlanes);
      benchmark::DoNotOptimize(plainPlanes);
      benchmark::ClobberMemory();
    }
    const double t2 = nowUs();
    clear += t1 - t0;
    floor += t2 - t1;
  }
  const auto perClear = [](double us) {
    return benchmark::Counter(us / 10, benchmark::Counter::kAvgIterations);
  };
  state.counters["clear_us"] = perClear(clear);
  state.counters["memset_us"] = perClear(floor);
  state.counters["ratio"] = clear / floor;
}
BENCHMARK(BM_PageClearAgainstMemset)->Unit(benchmark::kMicrosecond);

// The same clear as 8,000 single 16-bit stores through the window.
void BM_PageClearThroughVramStore16(benchmark::State& state) {
  enterModeX();
  setRegister(0x3C4, 0x02, 0x0F);
  for (auto _ : state) {
    for (uint32_t offset = 0; offset < 16000; offset += 2) {
      pc::vramStore16(static_cast<uint16_t>(0x4000 + offset), 0);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PageClearThroughVramStore16)->Unit(benchmark::kMicrosecond);

// The same 16,000 bytes straight through the adapter's write path.
void BM_PageClearThroughStore8(benchmark::State& state) {
  enterModeX();
  setRegister(0x3C4, 0x02, 0x0F);
  for (auto _ : state) {
    for (uint32_t offset = 0; offset < 16000; ++offset) {
      pc::vga::store8(static_cast<uint16_t>(0x4000 + offset), 0);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PageClearThroughStore8)->Unit(benchmark::kMicrosecond);

// The same stores through the adapter's own 16-bit path, inline.
void BM_PageClearThroughStore16(benchmark::State& state) {
  enterModeX();
  setRegister(0x3C4, 0x02, 0x0F);
  for (auto _ : state) {
    for (uint32_t offset = 0; offset < 16000; offset += 2) {
      pc::vga::store16(static_cast<uint16_t>(0x4000 + offset), 0);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PageClearThroughStore16)->Unit(benchmark::kMicrosecond);

void BM_Memset64000(benchmark::State& state) {
  for (auto _ : state) {
    std::memset(plainPlanes, 0, sizeof plainPlanes);
    benchmark::DoNotOptimize(plainPlanes);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memset64000)->Unit(benchmark::kMicrosecond);

}  // namespace
