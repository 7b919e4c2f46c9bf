// The emulated BIOS: its interrupt vectors at power-on, the timer and
// keyboard handlers (IRQ0, IRQ1), the data area fields they keep, and the
// video mode set of INT 10h.
//
// Timer (08h): the 32-bit tick count at 0040:006C with the midnight
// rollover at 1800B0h ticks (flag at 0040:0070), INT 1Ch, then EOI.
// Keyboard (09h): read 60h, acknowledge with the bit 7 pulse on 61h, track
// Ctrl and Shift, turn Ctrl-C (2Eh) and Ctrl-Break (E0h 46h) into a break
// request, put other key presses into the 16-entry buffer (scan code in the
// high byte, ASCII in the low), then EOI.
// NOT IMPLEMENTED: Alt, Caps/Num/Scroll Lock and their LEDs, keypad ASCII,
// Pause (its E1h sequences are skipped, nothing waits), Print Screen, Ctrl-Alt-Del, the keyboard
// services of INT 16h as a system interface, the floppy motor count-down of the timer handler.
#pragma once

#include <cstdint>

namespace pc::bios {

constexpr uint32_t kTicksPerDay = 0x1800B0;
constexpr int kKeyBufferEntries = 16;

// Power-on: vectors (08h, 09h to the BIOS's handlers; 0Ah-0Fh to the
// unexpected-interrupt handler that only sends EOI; every other vector to a
// bare IRET), data area cleared, video mode 03h.
void reset();

void timerHandler();
void keyboardHandler();

// The oldest key in the buffer (scan code << 8 | ASCII), taken out; 0 when
// the buffer is empty.
uint16_t readKey();
int keyCount();
bool ctrlDown();
uint8_t midnightFlag();

}  // namespace pc::bios
