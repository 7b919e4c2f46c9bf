// Start-up tables: the sine table, the start angles, the shading palette
// (built once, behind a blanked screen) and the integer square root.
// Floating point is used here only, before the first frame.
#include "render/tables.h"

#include <cmath>
#include <numbers>

#include "hw/mode_x.h"

int16_t SineTable[640];
RotationStateRec RotationState;

namespace {

constexpr double kSineAmplitude = 32767.0;               // never +-32768: fits 1.15 fixed point
constexpr double kAngleStep = std::numbers::pi / 256.0;  // 512 units a turn
constexpr double kPhaseStep = std::numbers::pi / 28.0;   // the pattern repeats every 56 entries

}  // namespace

// The angle is advanced step by step, not computed as i * step: every exact
// value lies far enough from a tie that both give the same entries, and
// std::nearbyint under the default rounding mode breaks ties to even.
void BuildSineTable() {
  double angle = 0.0;
  for (int i = 0; i < 640; ++i) {
    SineTable[i] = static_cast<int16_t>(std::nearbyint(kSineAmplitude * std::sin(angle)));
    angle += kAngleStep;
  }
}

void SetupPaletteAndTables() {
  ScreenOff();
  ClearVideoMemory();
  BuildSineTable();

  RotationState.angleZ = 0;
  RotationState.angleX = 0;
  RotationState.angleY = 128;

  // A green-blue wave. The components are sent as signed values: the DAC
  // keeps their low 6 bits, so the negative half of each period shows bright.
  double phase = std::numbers::pi / 2.0;
  for (int16_t i = 1; i <= 128; ++i) {
    const double sum = 10.0 * std::cos(phase) + 120.0 * std::cos(phase);
    const int16_t e = static_cast<int16_t>(std::trunc(sum / 4.0));
    SetPaletteEntry(i, 0, e, static_cast<int16_t>(e / 2));
    phase -= kPhaseStep;
  }
  SetPaletteEntry(0, 0, 0, 15);  // the background: every cleared pixel
  // 128 was written by the wave as well; this black is what stays.
  for (int16_t i = 128; i <= 255; ++i) SetPaletteEntry(i, 0, 0, 0);

  ScreenOn();
}

// Bit by bit, two result bits of the radicand per step, in 16 fixed steps:
// additions, subtractions, shifts and comparisons only. Each step's choice
// is a mask, not a branch: the choices are as good as random, and a
// mispredicted branch in each of 16 steps would cost more than the rest.
uint16_t ISqrt32(uint32_t value) {
  uint32_t remainder = value;
  uint32_t root = 0;
  uint32_t bit = uint32_t{1} << 30;
  for (int step = 0; step < 16; ++step) {
    const uint32_t trial = root + bit;
    const uint32_t fits = 0u - static_cast<uint32_t>(trial <= remainder);
    root >>= 1;
    remainder -= trial & fits;
    root |= bit & fits;
    bit >>= 2;
  }
  return static_cast<uint16_t>(root);
}
