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
// The emulated time as last sampled (devices have been brought up to it).
int64_t now();
// Real time: read the host clock, but stop at the next device event if the
// host has run past it, and hold there until the polled port is read (see
// clock.cpp); a pause takes the host's time as it is. port: the port of a
// read or write. Virtual time: now().
enum class Sample { kRead, kWrite, kBoundary, kPause };
int64_t sample(Sample kind = Sample::kBoundary, uint16_t port = 0);
// The clock stands at an event that the polled port has not been read at.
bool holding();
// After a port access: virtual time moves on by one bus cycle; in real time
// the next sample, unless a read, takes the access's time again.
void busCycle(int cycles = 1);

// Sample the time and bring every device up to it: PIT edges raise IRQ0,
// key bytes arrive, the adapter scans out pictures at its retraces; the
// host's poll hook runs once per retrace.
void advanceDevices(Sample kind = Sample::kBoundary, uint16_t port = 0);
// The earliest device event strictly after now.
int64_t nextEventNs();
// Let time reach the next device event: jump there (virtual) or sleep until
// it (real; the host's poll hook runs at least every 5 ms of the sleep,
// which ends early for a break request or a new key). The next
// advanceDevices() brings the devices there. kPoll: the sleep before a read
// of a port polled again and again; an event the host has already passed
// ends it at once.
enum class Wait { kIdle, kPoll };
void waitForNextEvent(Wait kind = Wait::kIdle);

}  // namespace pc::clock
