// The clock that drives every device of the emulated PC, in integer
// nanoseconds since reset. Virtual: time moves only by bus cycles and by
// idle(); real: time is the host's monotonic clock and waits sleep.
#pragma once

#include <cstdint>

#include "pc/host.h"

namespace pc::clock {

// One ISA bus cycle: an 8-bit I/O access on an 8 MHz AT bus, with its wait
// states, takes about a microsecond. Each port byte access costs one.
constexpr int64_t kBusCycleNs = 1000;
// The longest single sleep in real time, so that a break request or a key
// from the host is taken promptly.
constexpr int64_t kSleepSliceNs = 5'000'000;

void reset(ClockMode mode);
ClockMode mode();
// The emulated time now (in real time read from the host clock).
int64_t now();
// After a port access: virtual time moves on by one bus cycle; real time
// runs with the host clock again.
void busCycle(int cycles = 1);

// Bring every device up to now: PIT edges raise IRQ0, key bytes arrive,
// the adapter scans out pictures at its retraces; the host's poll hook runs
// once per retrace.
void advanceDevices();
// The earliest device event strictly after now.
int64_t nextEventNs();
// Let time reach the next device event: jump there (virtual) or sleep until
// it (real; the sleep ends early for a break request or a new key).
void waitForNextEvent();

}  // namespace pc::clock
