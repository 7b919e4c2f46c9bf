// The master 8259A interrupt controller at ports 20h/21h, as a PC BIOS leaves
// it: edge-triggered, fully nested (IRQ0 highest, IRQ7 lowest), vectors
// 08h-0Fh, no slave on IRQ2.
//
// Implemented: the mask register (read and written at 21h); the request
// register with one latch per line, so an edge that comes while that line's
// request is still pending is lost; the in-service register; OCW2
// non-specific EOI (20h) and specific EOI (60h + level) at 20h; OCW3 read
// select (0Ah: IRR, 0Bh: ISR) for reads of 20h.
// NOT IMPLEMENTED: ICW1 clears the mask and starts the init sequence, whose
// ICW2-ICW4 bytes are accepted and ignored (the vector base stays 08h, edge
// mode, normal EOI); rotating priorities, special mask mode, poll command,
// automatic EOI, level-triggered mode and the slave controller.
#pragma once

#include <cstdint>

namespace pc::pic {

// Power-on mask as a typical BIOS leaves it: timer, keyboard, cascade and
// floppy (IRQ0, 1, 2, 6) enabled, COM2, COM1, LPT2 and LPT1 masked.
constexpr uint8_t kPowerOnMask = 0xB8;
constexpr uint8_t kVectorBase = 0x08;

void reset();
// A rising edge on an IRQ line (0-7).
void raise(int line);
// The line the controller would present to the CPU now: the highest-priority
// unmasked request above every level in service; -1 when there is none.
int pendingLine();
// The CPU's interrupt acknowledge: the request becomes in service.
void acknowledge(int line);
// Specific end of interrupt for one level (used when a process ends inside
// a handler that never sent its EOI).
void endOfInterrupt(int line);

uint8_t readPort(uint16_t port);
void writePort(uint16_t port, uint8_t value);

namespace detail {

struct Pic {
  uint8_t irr = 0;  // requests latched by an edge, not yet acknowledged
  uint8_t isr = 0;  // levels in service, cleared by EOI
  uint8_t imr = kPowerOnMask;
  bool readIsr = false;   // OCW3: which register a read of 20h returns
  int initBytesLeft = 0;  // ICW2-ICW4 still expected at 21h
  uint64_t lost[8] = {};
};
// Here rather than inside pic.cpp so that the boundary after a port access
// can see inline that no request waits.
extern Pic pic;

}  // namespace detail

// Some request is latched and not masked (pendingLine() may still find it
// below a level in service). When there is none, no line is pending.
inline bool unmaskedRequest() { return (detail::pic.irr & ~detail::pic.imr) != 0; }

// For tests and tools.
uint8_t requestRegister();
uint8_t inServiceRegister();
uint8_t maskRegister();
uint64_t lostEdges(int line);

}  // namespace pc::pic
