// When the display showed each picture, from the port trace alone: the
// frame ticks' timer restarts place the grid of retraces, and a start
// address written to the CRTC is latched at the next retrace on it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/host/run_launcher.h"

namespace hosttest {

// One displayed frame of mode 13h: 800 dots x 449 lines at 25.175 MHz.
constexpr double kDisplayFrameNs = 800.0 * 449.0 / 25.175e6 * 1e9;

// The times of the timer restarts: the control byte 36h, then divisor 2610
// low byte first, three writes in a row.
inline std::vector<int64_t> TimerRestarts(const std::vector<TraceLine>& trace) {
  std::vector<int64_t> times;
  for (size_t i = 0; i + 2 < trace.size(); ++i) {
    if (trace[i].kind == "out" && trace[i].port == 0x43 && trace[i].value == 0x36 &&
        trace[i + 1].kind == "out" && trace[i + 1].port == 0x40 && trace[i + 1].value == 0x32 &&
        trace[i + 2].kind == "out" && trace[i + 2].port == 0x40 && trace[i + 2].value == 0x0A) {
      times.push_back(trace[i].timeNs);
    }
  }
  return times;
}

// When the display changed picture: the start address written to CRTC
// registers 0Ch and 0Dh is latched at the next start of vertical retrace.
// The retraces lie on a grid of displayed frames; the timer restarts of the
// frame ticks sit on it within a few bus cycles, which places it.
inline std::vector<double> PictureChangeTimes(const std::vector<TraceLine>& trace,
                                              const std::vector<int64_t>& restarts) {
  std::vector<double> changes;
  if (restarts.size() < 2) return changes;
  const double grid = static_cast<double>(restarts[1]);
  unsigned crtcIndex = 0, high = 0, latched = 0;
  for (const TraceLine& t : trace) {
    if (t.kind != "out") continue;
    if (t.port == 0x3D4) crtcIndex = t.value;
    if (t.port != 0x3D5) continue;
    if (crtcIndex == 0x0C) high = t.value;
    if (crtcIndex != 0x0D) continue;
    unsigned start = high << 8 | t.value;
    if (start == latched) continue;
    latched = start;
    double n = std::ceil((static_cast<double>(t.timeNs) - grid) / kDisplayFrameNs);
    changes.push_back(grid + n * kDisplayFrameNs);
  }
  return changes;
}

}  // namespace hosttest
