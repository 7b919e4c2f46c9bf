// One picture the recorder captured, as the display showed it: the adapter's
// indices and DAC (all black while the screen was off) and the emulated
// moment of the retrace that latched it.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

struct RecordedFrame {
  uint8_t index[200][320];
  uint8_t dac[256][3];
  int64_t timeNs;
  std::vector<uint32_t> inside;  // --inspect: the inside picture, which its PNG holds instead
};

}  // namespace host
