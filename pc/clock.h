// The clock that drives every device of the emulated PC, in integer
// nanoseconds since reset. Time moves only by bus cycles and by idle(); in
// paced time the emulation also waits for the host clock before it passes
// the host's present moment (see clock.cpp).
#pragma once

#include <cstdint>

#include "pc/host.h"

namespace pc::clock {

// One ISA bus cycle: an 8-bit I/O access on an 8 MHz AT bus, with its wait
// states, takes about a microsecond. Each port byte access costs one.
constexpr int64_t kBusCycleNs = 1000;

void reset(ClockMode mode);
ClockMode mode();
// The emulated time (devices are brought up to it at each boundary).
int64_t now();
// After a port access: time moves on by one bus cycle.
void busCycle(int cycles = 1);

// Bring every device up to now: PIT edges raise IRQ0, key bytes arrive,
// the adapter scans out pictures at its retraces; the host's poll hook runs
// once per retrace.
void advanceDevices();
// The earliest device event strictly after now.
int64_t nextEventNs();
// Let time reach the next device event (a pause of the CPU). The next
// advanceDevices() brings the devices there.
void waitForNextEvent();

// Paced time: the host monotonic time of emulated time 0.
int64_t originHostNs();

}  // namespace pc::clock
