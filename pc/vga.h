// The VGA inside the emulated PC: sequencer, graphics controller, CRT
// controller, attribute controller, DAC, four 64 KiB planes, input status 1,
// and the CRT timing that paces retraces and scan-out. Internal to pc/: the
// system reaches it only through ports, the A000h window and INT 10h.
#pragma once

#include <cstdint>

#include "pc/host.h"

namespace pc::vga {

// Power-on: the text mode 03h register set, memory cleared, DAC reset.
void reset();
// INT 10h AH=00h: load the standard register set of mode 13h or 03h; 13h
// clears video memory and loads the default palette.
void setMode(uint8_t mode);

// Ports 3C0h-3CFh and 3D4h/3D5h/3DAh (and 3B4h/3B5h/3BAh as the mono alias
// where the misc output selects it). nowNs is the emulated time of the access.
bool handlesPort(uint16_t port);
uint8_t readPort(uint16_t port, int64_t nowNs);
void writePort(uint16_t port, uint8_t value, int64_t nowNs);

// The A000h window, through the write path (chain-4 or Map Mask) and the
// read path.
void store8(uint16_t offset, uint8_t value);
uint8_t load8(uint16_t offset);

// CRT timing. The earliest retrace start or retrace end strictly after nowNs.
int64_t nextEventNs(int64_t nowNs);
// Process every retrace start up to and including nowNs, in order: latch the
// start address, scan out one picture and hand it to the host's present hook.
void advanceTo(int64_t nowNs);

// Host-side views (see pc/host.h).
void pictureOfPage(uint16_t pageOffset, Picture& out);
void scanOutNow(Picture& out);
uint8_t planeByte(int plane, uint16_t address);
uint8_t dacEntry(int index, int component);
uint8_t registerValue(uint16_t indexPort, uint8_t index);
uint8_t miscOutput();
uint64_t retraceCount();

}  // namespace pc::vga
