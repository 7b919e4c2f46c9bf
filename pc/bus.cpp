// The port bus and the A000h memory window. Each byte access to a port costs
// one bus cycle, is traced and ends at an instruction boundary; memory
// accesses cost no emulated time (the CPU's own work is free).
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/kbc.h"
#include "pc/pc.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/runtime_internal.h"
#include "pc/trace.h"
#include "pc/vga.h"
#include "pc/vga_internal.h"

namespace pc {
namespace bus {
namespace {

// Every port but the adapter's.
[[gnu::noinline]] uint8_t readOtherPort(uint16_t port, int64_t nowNs) {
  switch (port) {
    case 0x20:
    case 0x21:
      return pic::readPort(port);
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
      return pit::readPort(port, nowNs);
    case 0x60:
    case 0x61:
      return kbc::readPort(port);
    default:
      if (vga::handlesPort(port)) return vga::readPort(port, nowNs);
      // Nothing decodes the address: the data lines float high.
      return 0xFF;
  }
}

[[gnu::noinline]] void writeOtherPort(uint16_t port, uint8_t value, int64_t nowNs) {
  switch (port) {
    case 0x20:
    case 0x21:
      pic::writePort(port, value);
      return;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
      pit::writePort(port, value, nowNs);
      return;
    case 0x60:
    case 0x61:
      kbc::writePort(port, value, nowNs);
      return;
    default:
      // A write nothing decodes is lost.
      if (vga::handlesPort(port)) vga::writePort(port, value, nowNs);
      return;
  }
}

// The adapter's ports first, and inline: a frame makes a thousand accesses
// to them for every one to the others.
inline uint8_t readPort(uint16_t port, int64_t nowNs) {
  if (port >= 0x3B0 && port <= 0x3DF) return vga::detail::readPortInline(port, nowNs);
  return readOtherPort(port, nowNs);
}

inline void writePort(uint16_t port, uint8_t value, int64_t nowNs) {
  if (port >= 0x3B0 && port <= 0x3DF) {
    vga::detail::writePortInline(port, value, nowNs);
    return;
  }
  writeOtherPort(port, value, nowNs);
}

void outputByte(uint16_t port, uint8_t value) {
  clock::advanceDevices();
  int64_t t = clock::now();
  writePort(port, value, t);
  if (trace::enabled) trace::record(t, TraceKind::kOut, port, value);
  clock::busCycle();
}

// An access that nothing observes (no trace) and that ends before any
// device's next event: bringing the devices up to its start or to its end
// would change nothing, so it is the register access and the bus cycles
// alone. Its boundary still takes a break or an interrupt it makes due.
bool quietAccess(int cycles) {
  return !trace::enabled && clock::quietThrough(clock::now() + clock::kBusCycleNs * cycles);
}

// The register access of a quiet access: the same decode as the whole path.
inline uint8_t quietRead(uint16_t port) { return readPort(port, clock::now()); }

inline void quietWrite(uint16_t port, uint8_t value) { writePort(port, value, clock::now()); }

// The boundary after a quiet access, its commonest outcome inline: the
// stretch still lasts, no break request waits, and with interrupts enabled
// no unmasked request is latched, so there is nothing to take.
inline void quietBoundary() {
  if (clock::quietThrough(clock::now()) && pc::detail::pendingTermination == 0 &&
      !(cpu::detail::cpu.interruptFlag && pic::unmaskedRequest())) {
    return;
  }
  cpu::boundaryAfterQuietAccess();
}

// The whole path, apart so that the quiet one stays short.
[[gnu::noinline]] uint8_t inputByteThroughDevices(uint16_t port) {
  clock::advanceDevices();
  int64_t t = clock::now();
  uint8_t value = bus::readPort(port, t);
  if (trace::enabled) trace::record(t, TraceKind::kIn, port, value);
  clock::busCycle();
  cpu::boundary();
  return value;
}

[[gnu::noinline]] void outputByteThroughDevices(uint16_t port, uint8_t value) {
  outputByte(port, value);
  cpu::boundary();
}

}  // namespace
}  // namespace bus

uint8_t inb(uint16_t port) {
  if (bus::quietAccess(1)) {
    uint8_t value = bus::quietRead(port);
    clock::busCycle();
    bus::quietBoundary();
    return value;
  }
  return bus::inputByteThroughDevices(port);
}

void outb(uint16_t port, uint8_t value) {
  if (bus::quietAccess(1)) {
    bus::quietWrite(port, value);
    clock::busCycle();
    bus::quietBoundary();
    return;
  }
  bus::outputByteThroughDevices(port, value);
}

// One OUT instruction: two byte cycles on the 8-bit bus, and only one
// instruction boundary after both.
void outw(uint16_t port, uint16_t value) {
  if (bus::quietAccess(2)) {
    bus::quietWrite(port, static_cast<uint8_t>(value));
    clock::busCycle();
    // The first byte may have moved an event (a timing register).
    if (clock::quietThrough(clock::now() + clock::kBusCycleNs)) {
      bus::quietWrite(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
      clock::busCycle();
    } else {
      bus::outputByte(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
    }
    bus::quietBoundary();
    return;
  }
  bus::outputByte(port, static_cast<uint8_t>(value));
  bus::outputByte(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  cpu::boundary();
}

void vramStore8(uint16_t offset, uint8_t value) { vga::store8(offset, value); }

void vramStore16(uint16_t offset, uint16_t value) { vga::store16(offset, value); }

void vramStore32(uint16_t offset, uint32_t value) { vga::store32(offset, value); }

void vramStoreString16(uint16_t offset, uint16_t value, uint16_t count) {
  vga::storeString16(offset, value, count);
}

uint8_t vramLoad8(uint16_t offset) { return vga::load8(offset); }

}  // namespace pc
