// The port bus inside the emulated PC (the system's side is in pc/pc.h).
#pragma once

#include <cstdint>

namespace pc::bus {

// In real time, a port read that keeps returning the same value with no
// other access in between is a busy-wait: after this many repeats the next
// read first sleeps until the next device event.
constexpr int kRepeatsBeforeSleep = 3;

void reset();

}  // namespace pc::bus
