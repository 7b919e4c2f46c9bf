// Channel 0 of the 8253/8254 interval timer (ports 40h and 43h), the one
// wired to IRQ0. Input clock 1,193,182 Hz.
//
// Implemented: control words for channel 0 with access modes lobyte,
// hibyte and lobyte/hibyte; modes 0, 2 and 3; divisor 0 = 65536. The level
// of OUT0, as the 8254 data sheet describes it ("Operation common to all
// modes" and the modes' own descriptions): a control word resets the
// channel's logic and sets OUT at once, with no clock pulse, to its mode's
// initial level (low in mode 0, high in every other mode), and the count
// stops; writing the last count byte (re)starts the count from that moment,
// also without a new control word. Mode 0: OUT low from the count's start
// until terminal count, then high until a new count or control word. Mode
// 2: OUT low for the one tick before each reload. Mode 3: OUT high for the
// first (N + 1) / 2 ticks of each period, low for the other N / 2. OUT0
// drives IR0 of the PC's edge-triggered 8259A, so every rising edge of OUT0
// is an IRQ0 request, wherever it comes: at the end of each period in modes
// 2 and 3, at terminal count in mode 0, and at a write that finds OUT low
// and leaves it high (a control word for mode 2 or 3 in the low half of the
// square wave, or in mode 0 before its terminal count). The latch command
// (access bits 00) and reads of 40h (latched or live count, in the
// programmed access mode).
// NOT IMPLEMENTED: channels 1 and 2 (refresh, speaker) and their ports 41h
// and 42h; modes 1, 4 and 5 (they program the count and hold OUT high: modes
// 1 and 5 wait for a gate trigger, which channel 0's gate, tied high, never
// gives, and mode 4's one-tick strobe at terminal count is left out); BCD
// counting (bit 0 is ignored); the read-back command of the 8254; the gate
// input. A count is loaded at the moment its last byte is written, not at
// the next input tick. In modes 2 and 3 a count written without a control
// word restarts the count at once (OUT high, a rising edge if it was low)
// where the part takes it at the end of the current period or half period;
// in mode 0 the first byte of a two-byte count neither stops the count nor
// sets OUT low, the last byte does both. In mode 3 with an odd divisor the
// live count read back follows the even divisor below it; the IRQ0 period is
// exact for every divisor.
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
