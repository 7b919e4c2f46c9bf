// The CPU inside the emulated PC: the interrupt flag, the vector table and
// the instruction boundaries at which interrupts are taken.
#pragma once

#include <cstdint>

#include "pc/pc.h"

namespace pc::cpu {

// Power-on: interrupt flag set (as DOS starts a program), no handler active.
// The vectors are filled by the BIOS.
void reset();
// The vector table itself, for the BIOS's own installation at reset.
void installVector(uint8_t vector, IntHandler handler);
// A vector read by the BIOS itself (not the DOS call: no break delivery).
IntHandler vectorOf(uint8_t vector);
// An instruction boundary: a pending break or termination request ends the
// run here; then, while the interrupt flag is set, every interrupt the PIC
// presents is taken.
void boundary();
// The boundary that ends a quiet port access (see clock::quietThrough): the
// devices need no update while the stretch lasts, so only a break request
// or an interrupt the access made deliverable (an EOI, a mask) is looked
// for; an access that ended the stretch gets the whole boundary.
void boundaryAfterQuietAccess();
// A process starts or ends: the flag is set again and no handler is active.
void beginProcess();
// Handlers entered and not yet returned (for tests).
int handlerDepth();

}  // namespace pc::cpu
