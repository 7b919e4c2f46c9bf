// The master 8259A: request latch, mask, in-service levels and the EOI and
// read-select commands a PC program sends it (see pic.h for what is left out).
#include "pc/pic.h"

#include <bit>

namespace pc::pic {
namespace {

struct Pic {
  uint8_t irr = 0;  // requests latched by an edge, not yet acknowledged
  uint8_t isr = 0;  // levels in service, cleared by EOI
  uint8_t imr = kPowerOnMask;
  bool readIsr = false;  // OCW3: which register a read of 20h returns
  int initBytesLeft = 0;  // ICW2-ICW4 still expected at 21h
  uint64_t lost[8] = {};
};

Pic pic;

// Fixed priority: the lowest-numbered bit is the highest priority.
int highestBit(uint8_t bits) { return bits == 0 ? -1 : std::countr_zero(bits); }

}  // namespace

void reset() { pic = Pic{}; }

void raise(int line) {
  uint8_t bit = static_cast<uint8_t>(1u << (line & 7));
  if (pic.irr & bit) {
    ++pic.lost[line & 7];
    return;
  }
  pic.irr |= bit;
}

int pendingLine() {
  int request = highestBit(pic.irr & static_cast<uint8_t>(~pic.imr));
  if (request < 0) return -1;
  int inService = highestBit(pic.isr);
  if (inService >= 0 && inService <= request) return -1;
  return request;
}

void acknowledge(int line) {
  uint8_t bit = static_cast<uint8_t>(1u << (line & 7));
  pic.irr &= static_cast<uint8_t>(~bit);
  pic.isr |= bit;
}

void endOfInterrupt(int line) { pic.isr &= static_cast<uint8_t>(~(1u << (line & 7))); }

uint8_t readPort(uint16_t port) {
  if (port == 0x21) return pic.imr;
  return pic.readIsr ? pic.isr : pic.irr;
}

void writePort(uint16_t port, uint8_t value) {
  if (port == 0x21) {
    if (pic.initBytesLeft > 0) {
      --pic.initBytesLeft;  // ICW2-ICW4: accepted, the PC wiring is fixed
      return;
    }
    pic.imr = value;
    return;
  }
  if (value & 0x10) {
    // ICW1: the mask is cleared and ICW2 follows, then ICW3 unless the
    // controller is told it is single (bit 1), then ICW4 if bit 0 asks.
    pic.imr = 0;
    pic.readIsr = false;
    pic.initBytesLeft = 1 + ((value & 0x02) ? 0 : 1) + ((value & 0x01) ? 1 : 0);
    return;
  }
  if (value & 0x08) {
    // OCW3: bit 1 set selects the register; poll (bit 2) and special mask
    // mode (bits 6-5) are not implemented.
    if (value & 0x02) pic.readIsr = (value & 0x01) != 0;
    return;
  }
  // OCW2: bits 7-5 are the command.
  switch (value >> 5) {
    case 1:  // non-specific EOI: the highest level in service ends
      if (int line = highestBit(pic.isr); line >= 0) endOfInterrupt(line);
      break;
    case 3:  // specific EOI for the level in bits 2-0
      endOfInterrupt(value & 7);
      break;
    default:  // rotations and priority setting: not implemented
      break;
  }
}

uint8_t requestRegister() { return pic.irr; }
uint8_t inServiceRegister() { return pic.isr; }
uint8_t maskRegister() { return pic.imr; }
uint64_t lostEdges(int line) { return pic.lost[line & 7]; }

}  // namespace pc::pic
