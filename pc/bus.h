// The port bus inside the emulated PC (the system's side is in pc/pc.h).
#pragma once

#include <cstdint>

namespace pc::bus {

// In real time, a port read that keeps returning the same value with no
// other access in between is a busy-wait: after this many repeats the next read
// first sleeps until the next device event (a retrace start or end, a PIT
// edge, a key). Changes that are not events, such as the display-enable
// bit of 3DAh toggling every line, are not waited for: the read after the
// sleep sees whatever the port then holds.
constexpr int kRepeatsBeforeSleep = 3;

void reset();

}  // namespace pc::bus
