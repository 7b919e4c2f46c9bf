// Channel 0 of the 8253/8254 interval timer (ports 40h and 43h), the one
// wired to IRQ0. Input clock 1,193,182 Hz.
//
// Implemented: control words for channel 0 with access modes lobyte,
// hibyte and lobyte/hibyte; modes 2 and 3 (periodic: one IRQ0 edge per full
// period, at the rising edge of OUT) and mode 0 (one edge at terminal
// count); divisor 0 = 65536. Writing the control word stops the count;
// writing the last count byte (re)starts it from that moment, also without a
// new control word. The latch command (access bits 00) and reads of 40h
// (latched or live count, in the programmed access mode).
// NOT IMPLEMENTED: channels 1 and 2 (refresh, speaker) and their ports 41h
// and 42h; modes 1, 4 and 5 (they program the count but raise no edge); BCD
// counting (bit 0 is ignored); the read-back command of the 8254; the gate
// input. In mode 3 with an odd divisor the live count read back follows the
// even divisor below it; the IRQ0 period is exact for every divisor.
#pragma once

#include <cstdint>

namespace pc::pit {

constexpr int64_t kInputHz = 1193182;

// Power-on: mode 3, divisor 65536, running from t = 0.
void reset();
// Raise IRQ0 for the edges up to and including nowNs.
void advanceTo(int64_t nowNs);
// The next IRQ0 edge strictly after nowNs; INT64_MAX when none is due.
int64_t nextEventNs(int64_t nowNs);

uint8_t readPort(uint16_t port, int64_t nowNs);
void writePort(uint16_t port, uint8_t value, int64_t nowNs);

// For tests and tools.
uint32_t divisor();  // 1-65536
bool running();
// Emulated time of input tick number `ticks` after a start at 0, rounded up
// to the next whole nanosecond: an edge is seen from that nanosecond on.
int64_t ticksToNsCeil(int64_t ticks);

}  // namespace pc::pit
