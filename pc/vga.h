// The VGA inside the emulated PC: sequencer, graphics controller, CRT
// controller, attribute controller, DAC, four 64 KiB planes, input status 1,
// and the CRT timing that paces retraces and scan-out. Internal to pc/: the
// system reaches it only through ports, the A000h window and INT 10h.
//
// Implemented: the register files with their index ports and the CRTC write
// protect; the CPU write path (chain-4, odd/even, Map Mask; write modes 0-3
// with rotate, set/reset, logical function and bit mask) and read path
// (Read Map Select, read modes 0 and 1, latches); the memory map select of
// the A000h window; the DAC with its component counter and pel mask; CRT
// timing from the dot clock, character width and CRTC totals; the start
// address latched at vertical retrace; scan-out of 256-colour graphics
// (chained, unchained, byte/word/double-word addressing, offset register,
// line compare by character row), blanking and the attribute palette path.
// NOT IMPLEMENTED: scan-out of text and of 2/4/16-colour graphics (the
// picture is then all 0, with textMode set for text), fonts and the
// character map select, cursor and underline, preset row scan, byte and
// pixel panning, the odd/even page bit of the misc output, the rotation of
// MA12/MA13 into A0/A1 in double-word scan-out (and of CPU A14/A15 in
// chain-4 writes, which it mirrors), external dot clocks, the vertical
// retrace interrupt, input status 0 and the feature connector.
//
// Timing: a frame is (CRTC 00h + 5) characters of 8 or 9 dots a line and
// vertical total + 2 lines, at the dot clock the misc output selects; dot 0
// of line 0 is the first displayed dot. The beam runs from t = 0 at reset
// and restarts at line 0 at every mode set; a timing register written
// through a port keeps the beam's line and dot. Mode 13h: 800 dots, 449
// lines, 25.175 MHz, retrace on lines 412 and 413.
#pragma once

#include <bit>
#include <cstdint>

#include "pc/host.h"

namespace pc::vga {

// Power-on: the text mode 03h register set, memory cleared, DAC reset.
void reset();
// INT 10h AH=00h: load the standard register set of mode 13h or 03h; 13h
// clears video memory and loads the default palette. The new mode's first
// frame starts at nowNs, line 0, dot 0; without nowNs it starts at the
// latest time the adapter has been brought to (advanceTo or a port access).
void setMode(uint8_t mode);
void setMode(uint8_t mode, int64_t nowNs);

// Ports 3C0h-3CFh and 3D4h/3D5h/3DAh (and 3B4h/3B5h/3BAh as the mono alias
// where the misc output selects it). nowNs is the emulated time of the access.
bool handlesPort(uint16_t port);
uint8_t readPort(uint16_t port, int64_t nowNs);
void writePort(uint16_t port, uint8_t value, int64_t nowNs);

// The A000h window, through the write path (chain-4 or Map Mask) and the
// read path.
inline void store8(uint16_t offset, uint8_t value);
uint8_t load8(uint16_t offset);
// Little-endian byte stores at offset, offset + 1, ... (wrapping within the
// window), each through the write path; one wide store to every plane when
// the Map Mask enables all four in the plain unchained write mode 0.
inline void store16(uint16_t offset, uint16_t value);
inline void store32(uint16_t offset, uint32_t value);
// A string of count 16-bit stores of value from offset up (REP STOSW),
// each as store16 makes it; with every plane enabled and no wrap, the
// whole run is one fill of the cells.
void storeString16(uint16_t offset, uint16_t value, uint16_t count);

// CRT timing. The earliest retrace start or retrace end strictly after nowNs.
int64_t nextEventNs(int64_t nowNs);
// The earliest retrace start at or after fromNs (INT64_MAX: the timing has
// no retrace): the moment a paced host next has a picture to show.
int64_t nextRetraceStartNs(int64_t fromNs);
// The beam at timeNs in the present timing (see pc/host.h).
BeamPosition beamAt(int64_t timeNs);
// Process every retrace start up to and including nowNs, in order: latch the
// start address, scan out one picture and hand it to the host's present hook.
void advanceTo(int64_t nowNs);

// Host-side views (see pc/host.h). scanOutNow reads from the start address
// registers as they stand, not from the value latched at the last retrace.
void pictureOfPage(uint16_t pageOffset, Picture& out);
void scanOutNow(Picture& out);
uint8_t planeByte(int plane, uint16_t address);
uint8_t dacEntry(int index, int component);
uint8_t registerValue(uint16_t indexPort, uint8_t index);
uint8_t miscOutput();
uint64_t retraceCount();

namespace detail {

// Video memory: 64 Ki cells of 32 bits, plane p in byte p of each cell: a
// store with all four planes enabled writes its byte to every plane at once,
// as the hardware does. An object of its own, so that a loop of stores into
// it is known to leave the write path's fields alone.
extern uint32_t cells[65536];

// The CPU write path, derived from the sequencer, graphics controller and
// misc output registers whenever one of them is written, so that the common
// store costs one mask lookup and one 32-bit read-modify-write.
struct WritePath {
  // By offset & 3: the plane bytes a store may change (chain-4 picks one
  // plane by the offset, odd/even a pair; all zero when the window is not
  // decoded).
  uint32_t laneMask[4];
  uint16_t addressMask;  // chain-4 FFFCh, odd/even FFFEh, otherwise FFFFh
  // Write mode 0, no rotate, no set/reset, function "replace", bit mask FFh.
  bool simple;
  // simple, neither chain-4 nor odd/even, Map Mask 0Fh, window decoded:
  // a byte at offset becomes the whole cell at offset.
  bool everyPlane;
  // As everyPlane, but with one plane enabled in the Map Mask: that plane
  // (0-3), and a byte at offset becomes that plane's byte of the cell at
  // offset. -1 otherwise. A word of its own, stored alone by a Map Mask
  // write: the store that follows loads it at once, and a load of part of a
  // wider store (a byte merged with everyPlane) waits for that store.
  int32_t plane;
};
extern WritePath writePath;
void storeThroughPipeline(uint16_t address, uint32_t lanes, uint8_t value);

}  // namespace detail

// Plane p is byte p of a cell in memory as well as in value.
static_assert(std::endian::native == std::endian::little);

inline void store8(uint16_t offset, uint8_t value) {
  const detail::WritePath& w = detail::writePath;
  if (w.plane >= 0) {
    // The unchained drawing case: one byte store, as the one plane's memory
    // chip takes it.
    reinterpret_cast<uint8_t*>(detail::cells + offset)[w.plane] = value;
    return;
  }
  uint32_t lanes = w.laneMask[offset & 3];
  uint16_t address = static_cast<uint16_t>(offset & w.addressMask);
  if (w.simple) {
    uint32_t& cell = detail::cells[address];
    cell = (cell & ~lanes) | ((value * 0x01010101u) & lanes);
  } else {
    detail::storeThroughPipeline(address, lanes, value);
  }
}

inline void store16(uint16_t offset, uint16_t value) {
  const detail::WritePath& w = detail::writePath;
  if (w.everyPlane && offset <= 0xFFFE) {
    // Plain 32-bit stores: they cannot alias the flag or the pointer, so a
    // loop of them keeps both in registers.
    detail::cells[offset] = (value & 0xFFu) * 0x01010101u;
    detail::cells[offset + 1] = (value >> 8) * 0x01010101u;
    return;
  }
  store8(offset, static_cast<uint8_t>(value));
  store8(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

inline void store32(uint16_t offset, uint32_t value) {
  const detail::WritePath& w = detail::writePath;
  if (w.everyPlane && offset <= 0xFFFC) {
    for (int i = 0; i < 4; ++i)
      detail::cells[offset + i] = (value >> (8 * i) & 0xFFu) * 0x01010101u;
    return;
  }
  for (int i = 0; i < 4; ++i) {
    store8(static_cast<uint16_t>(offset + i), static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace pc::vga
