// The keyboard side of the PC: the keyboard's own buffer, fed by the host,
// the controller's output buffer at port 60h, fed one set-1 scan byte at a
// time from it, and system control port B at 61h.
//
// The host's bytes are keys typed at their queued arrival times; from then
// on they wait in the keyboard's buffer, which holds 16 bytes as a
// keyboard's does, so a paste or a storm of keys cannot queue more than a
// moment of input. A key whose make code finds no room is not pressed at
// all: its break code is dropped with it, and room is always kept for the
// breaks of the keys that are down, so no key is left held. A byte enters
// the empty output buffer no earlier than its arrival time and raises IRQ1.
// It stays there (reads of 60h return it again) until the program
// acknowledges it with a pulse on bit 7 of port 61h (written 1, then 0);
// the next byte follows no earlier than one keyboard serial byte time after
// the acknowledge. Port 61h reads back the last byte written.
// NOT IMPLEMENTED: the overrun code a full keyboard buffer sends (a key
// that does not fit is dropped whole instead), the controller's status and
// command port 64h and its commands, commands sent to the keyboard through
// 60h, typematic repeat (the host sends repeats as bytes), and the
// read-only status bits of 61h (refresh toggle, timer 2 output, parity
// errors): 61h holds only what was written. The speaker gate and data bits
// are stored and do nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::kbc {

// One byte on the keyboard's serial line: 11 bits (start, 8 data, parity,
// stop) at a clock of about 11 kHz.
constexpr int64_t kByteTimeNs = 1'000'000;
// The keyboard's own buffer of codes not yet sent to the controller.
constexpr int kBufferBytes = 16;
// Port 61h at power-on: speaker gate and data off, parity checks enabled.
constexpr uint8_t kPowerOnPortB = 0x00;

void reset();
void queueBytes(const uint8_t* bytes, size_t count, int64_t atNs);
// Bytes the program has not acknowledged yet: those queued (not yet
// typed, or typed and not yet judged), those in the keyboard's buffer and
// a byte waiting in the output buffer.
size_t pendingBytes();

// Move the next byte into the output buffer if it is due by nowNs.
void advanceTo(int64_t nowNs);
// The next arrival strictly after nowNs; INT64_MAX when none is due.
int64_t nextEventNs(int64_t nowNs);

uint8_t readPort(uint16_t port);
void writePort(uint16_t port, uint8_t value, int64_t nowNs);

bool outputBufferFull();

}  // namespace pc::kbc
