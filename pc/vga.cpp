// The VGA's register files and ports, the DAC, and the video BIOS register
// sets of modes 03h and 13h. Writes that change derived state (write path,
// CRT timing, scan-out layout) recompute it here, never per pixel.
#include "pc/vga.h"

#include <cstring>

#include "pc/vga_internal.h"

namespace pc::vga {
namespace detail {

VgaState vga;
uint32_t cells[65536];
WritePath writePath;

}  // namespace detail

using detail::vga;

namespace {

// ---- Register tables (IBM VGA technical reference layout) -------------------
//
// Misc output (write 3C2h, read 3CCh)
//   bit 0    I/O address select: 1 = CRTC and status at 3Dxh, 0 = at 3Bxh
//   bit 1    RAM enable: 0 = the CPU reaches no video memory
//   bits 2-3 clock select: 00 = 25.175 MHz, 01 = 28.322 MHz;
//            10, 11 (external clocks) NOT IMPLEMENTED: timed as 25.175 MHz
//   bit 5    odd/even page select NOT IMPLEMENTED
//   bits 6-7 sync polarities NOT IMPLEMENTED (they only tell the monitor
//            the line count)
//
// Sequencer (index 3C4h bits 0-2, data 3C5h)
//   00h Reset: bits 0-1 clear = sequencer held in reset, the screen shows
//       nothing (treated as blank)
//   01h Clocking Mode: bit 0 8-dot characters (else 9), bit 3 dot clock / 2,
//       bit 5 screen off; bits 2, 4 (shift/load rate) NOT IMPLEMENTED
//   02h Map Mask: bits 0-3 enable planes 0-3 for CPU writes
//   03h Character Map Select: NOT IMPLEMENTED (fonts)
//   04h Memory Mode: bit 2 odd/even off (when clear, even offsets reach
//       planes 0/2 and odd ones 1/3), bit 3 chain-4; bit 1 (extended
//       memory) NOT IMPLEMENTED: 256 KiB always present
//
// Graphics controller (index 3CEh bits 0-3, data 3CFh)
//   00h Set/Reset bits 0-3        01h Enable Set/Reset bits 0-3
//   02h Colour Compare bits 0-3   03h Data Rotate: bits 0-2 count,
//                                     bits 3-4 function (replace/AND/OR/XOR)
//   04h Read Map Select bits 0-1
//   05h Graphics Mode: bits 0-1 write mode, bit 3 read mode, bit 4 host
//       odd/even; bits 5-6 (shift register mode) NOT IMPLEMENTED: the
//       attribute controller's 8-bit colour bit decides the pixel format
//   06h Miscellaneous: bits 2-3 memory map (00 A0000h 128K, 01 A0000h 64K,
//       10 B0000h, 11 B8000h: the A000h window is decoded only for 00, 01);
//       bit 0 (graphics) and bit 1 (chain odd/even) NOT IMPLEMENTED beyond
//       being stored
//   07h Colour Don't Care bits 0-3  08h Bit Mask
//
// CRT controller (index 3D4h, data 3D5h; 3B4h/3B5h when misc bit 0 = 0)
//   00h horizontal total (characters - 5)    01h horizontal display end
//   02h-05h horizontal blanking and retrace NOT IMPLEMENTED (the status bits
//       follow the display end and the vertical retrace registers)
//   06h vertical total (low 8 bits of lines - 2)
//   07h overflow: bit 0 VT8, 1 VDE8, 2 VRS8, 3 SVB8, 4 LC8, 5 VT9, 6 VDE9,
//       7 VRS9
//   08h preset row scan and byte panning NOT IMPLEMENTED
//   09h maximum scan line: bits 0-4 lines per row - 1, bit 6 LC9, bit 7
//       scan doubling; bit 5 (SVB9) NOT IMPLEMENTED
//   0Ah/0Bh cursor NOT IMPLEMENTED        0Ch/0Dh start address high/low
//   0Eh/0Fh cursor location NOT IMPLEMENTED
//   10h vertical retrace start (low 8 bits)
//   11h vertical retrace end: bits 0-3 end line (low 4 bits), bit 7 protect
//       registers 00h-07h (07h bit 4 stays writable); bits 4-6 (retrace
//       interrupt, refresh cycles) NOT IMPLEMENTED
//   12h vertical display end (low 8 bits, lines - 1)
//   13h offset: row pitch in units of two character clocks
//   14h underline location: bit 6 double-word addressing; bits 0-4 and 5
//       (underline, count by 4) NOT IMPLEMENTED
//   15h/16h vertical blanking NOT IMPLEMENTED
//   17h mode control: bit 0 clear = row scan bit 0 into A13, bit 1 clear =
//       row scan bit 1 into A14, bit 5 word-mode wrap (A0 from MA15, else
//       MA13), bit 6 byte mode, bit 7 timing enable NOT IMPLEMENTED;
//       bits 2-3 (line and memory clock dividers) NOT IMPLEMENTED
//   18h line compare (low 8 bits)
//
// Attribute controller (3C0h index then data, flip-flop reset by reading
// input status 1; read data 3C1h)
//   index bit 5 palette address source: clear = the screen shows the
//   overscan colour and the palette registers 00h-0Fh may be written
//   00h-0Fh palette   10h mode control: bit 0 graphics, bit 6 8-bit colour;
//       bits 1-3, 5, 7 NOT IMPLEMENTED    11h overscan colour
//   12h colour plane enable bits 0-3   13h horizontal pixel panning NOT
//       IMPLEMENTED   14h colour select NOT IMPLEMENTED (unused by 8-bit
//       colour)
//
// DAC: 3C6h pel mask, 3C7h read index (read: DAC state), 3C8h write index,
// 3C9h data: red, green, blue; an entry is stored once its blue arrives,
// each component keeping its low 6 bits; the index then moves on.
//
// Input status 1 (3DAh / 3BAh read): bit 0 display disabled (outside the
// active area, horizontally or vertically), bit 3 vertical retrace; bits 4-5
// (diagnostics) NOT IMPLEMENTED, read 0. Writing it sets the feature
// control register, NOT IMPLEMENTED beyond being kept (read 3CAh).

constexpr uint8_t kMode13Seq[5] = {0x03, 0x01, 0x0F, 0x00, 0x0E};
constexpr uint8_t kMode13Crtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00,
                                     0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                     0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
constexpr uint8_t kMode13Gc[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF};
constexpr uint8_t kMode13Ac[21] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                   0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00};
constexpr uint8_t kMode13Misc = 0x63;

constexpr uint8_t kMode03Seq[5] = {0x03, 0x00, 0x03, 0x00, 0x02};
constexpr uint8_t kMode03Crtc[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                     0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                     0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr uint8_t kMode03Gc[9] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
constexpr uint8_t kMode03Ac[21] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
                                   0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};
constexpr uint8_t kMode03Misc = 0x67;

// The default 256-colour palette of mode 13h: the 16 CGA colours, a 16-step
// grey ramp, then nine 24-step hue circles (three intensities, each at
// three saturations), and eight black entries. kLevels holds each circle's
// five component steps from the low to the high value.
void loadDefaultPalette256() {
  static constexpr uint8_t kCga[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                          {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                          {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                          {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static constexpr uint8_t kGrey[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                        28, 32, 36, 40, 45, 50, 56, 63};
  static constexpr uint8_t kLevels[9][5] = {
      {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  // One hue circle as steps (0..4) of red, green and blue: blue, magenta,
  // red, yellow, green, cyan and back towards blue.
  static constexpr uint8_t kCircle[24][3] = {
      {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
      {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
      {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
  std::memset(vga.dac, 0, sizeof vga.dac);
  std::memcpy(vga.dac, kCga, sizeof kCga);
  for (int i = 0; i < 16; ++i) {
    vga.dac[16 + i][0] = vga.dac[16 + i][1] = vga.dac[16 + i][2] = kGrey[i];
  }
  for (int circle = 0; circle < 9; ++circle) {
    for (int step = 0; step < 24; ++step) {
      for (int c = 0; c < 3; ++c) {
        vga.dac[32 + circle * 24 + step][c] = kLevels[circle][kCircle[step][c]];
      }
    }
  }
}

// Text mode's DAC: the 64 colours of the EGA's rgbRGB lines in entries
// 0-3Fh (the attribute palette of mode 03h points into them), the rest black.
void loadTextPalette() {
  std::memset(vga.dac, 0, sizeof vga.dac);
  for (int i = 0; i < 64; ++i) {
    auto level = [i](int strong, int weak) {
      return static_cast<uint8_t>(((i >> strong) & 1) * 42 + ((i >> weak) & 1) * 21);
    };
    vga.dac[i][0] = level(2, 5);
    vga.dac[i][1] = level(1, 4);
    vga.dac[i][2] = level(0, 3);
  }
}

void loadRegisterSet(uint8_t misc, const uint8_t* seq, const uint8_t* crtc, const uint8_t* gc,
                     const uint8_t* ac) {
  vga.misc = misc;
  std::memset(vga.seq, 0, sizeof vga.seq);
  std::memcpy(vga.seq, seq, 5);
  std::memset(vga.crtc, 0, sizeof vga.crtc);
  std::memcpy(vga.crtc, crtc, kCrtcRegisters);
  std::memset(vga.gc, 0, sizeof vga.gc);
  std::memcpy(vga.gc, gc, 9);
  std::memset(vga.ac, 0, sizeof vga.ac);
  std::memcpy(vga.ac, ac, kAcRegisters);
  // The BIOS leaves the palette address source set: the screen shows.
  vga.acIndex = 0x20;
  vga.acExpectsData = false;
  vga.pelMask = 0xFF;
  vga.dacComponent = 0;
  vga.dacWriteIndex = 0;
  vga.dacReadIndex = 0;
  vga.dacReading = false;
}

bool crtcAtColourAddress() { return (vga.misc & 0x01) != 0; }

// 3C5h with any index but the Map Mask's (see writePortInline).
void writeSequencer(uint8_t value, int64_t nowNs) {
  uint8_t index = vga.seqIndex;
  vga.seq[index] = value;
  switch (index) {
    case kSeqReset:
      detail::updateLayout();
      break;
    case kSeqClockingMode:
      detail::updateTiming(nowNs);
      detail::updateLayout();
      break;
    case kSeqMemoryMode:
      detail::updateWritePath();
      break;
    default:
      break;
  }
}

void writeCrtc(uint8_t value, int64_t nowNs) {
  uint8_t index = vga.crtcIndex;
  if (index >= kCrtcRegisters) return;  // no register: the write is lost
  if (index <= kCrtcOverflow && (vga.crtc[kCrtcVerticalRetraceEnd] & 0x80) != 0) {
    // Protected; only the line compare bit 8 of the overflow gets through.
    if (index != kCrtcOverflow) return;
    value = static_cast<uint8_t>((vga.crtc[kCrtcOverflow] & ~0x10) | (value & 0x10));
  }
  vga.crtc[index] = value;
  if (crtcRetimes(index)) detail::updateTiming(nowNs);
  // The start address (0Ch/0Dh) is read at the retrace; the cursor and the
  // blanking registers shape nothing that is modelled.
  if (crtcShapesLayout(index)) detail::updateLayout();
}

void writeAttribute(uint8_t value) {
  if (!vga.acExpectsData) {
    vga.acIndex = value & 0x3F;
    vga.acExpectsData = true;
    detail::updateLayout();
    return;
  }
  vga.acExpectsData = false;
  uint8_t index = vga.acIndex & 0x1F;
  if (index >= kAcRegisters) return;
  // The palette registers are reachable only while the screen is not
  // reading them (palette address source clear).
  if (index < 0x10 && (vga.acIndex & 0x20) != 0) return;
  vga.ac[index] = value;
  detail::updateLayout();
}

uint8_t readDacData() {
  uint8_t value = vga.dac[vga.dacReadIndex][vga.dacComponent];
  if (++vga.dacComponent == 3) {
    vga.dacComponent = 0;
    ++vga.dacReadIndex;
  }
  return value;
}

}  // namespace

void reset() {
  std::memset(&vga, 0, sizeof vga);
  std::memset(detail::cells, 0, sizeof detail::cells);
  loadRegisterSet(kMode03Misc, kMode03Seq, kMode03Crtc, kMode03Gc, kMode03Ac);
  loadTextPalette();
  detail::updateWritePath();
  detail::updateLayout();
  vga.latestNs = 0;
  vga.processedNs = 0;
  detail::restartFrame(0);
}

void setMode(uint8_t mode) { setMode(mode, vga.latestNs); }

void setMode(uint8_t mode, int64_t nowNs) {
  advanceTo(nowNs);
  // Bit 7 asks the BIOS to keep video memory.
  bool clear = (mode & 0x80) == 0;
  if ((mode & 0x7F) == 0x13) {
    loadRegisterSet(kMode13Misc, kMode13Seq, kMode13Crtc, kMode13Gc, kMode13Ac);
    loadDefaultPalette256();
  } else {
    // Every other mode number gets 80x25 colour text: the only other mode
    // this adapter's BIOS knows.
    loadRegisterSet(kMode03Misc, kMode03Seq, kMode03Crtc, kMode03Gc, kMode03Ac);
    loadTextPalette();
  }
  if (clear) std::memset(detail::cells, 0, sizeof detail::cells);
  vga.latch = 0;
  vga.latchedStart = detail::startRegister();
  detail::updateWritePath();
  detail::updateLayout();
  detail::restartFrame(nowNs > vga.latestNs ? nowNs : vga.latestNs);
}

bool handlesPort(uint16_t port) {
  if (port >= 0x3C0 && port <= 0x3CF) return true;
  if (port == 0x3D4 || port == 0x3D5 || port == 0x3DA) return crtcAtColourAddress();
  if (port == 0x3B4 || port == 0x3B5 || port == 0x3BA) return !crtcAtColourAddress();
  return false;
}

uint8_t readPort(uint16_t port, int64_t nowNs) { return detail::readPortInline(port, nowNs); }

void writePort(uint16_t port, uint8_t value, int64_t nowNs) {
  detail::writePortInline(port, value, nowNs);
}

namespace detail {

uint8_t readPortAfterRetrace(uint16_t port, int64_t nowNs) {
  advanceTo(nowNs);
  return readRegister(port, nowNs);
}

void writePortAfterRetrace(uint16_t port, uint8_t value, int64_t nowNs) {
  advanceTo(nowNs);
  writeRegister(port, value, nowNs);
}

// Every port but input status 1 at the colour address, after the moment.
uint8_t readOtherPort(uint16_t port, int64_t nowNs) {
  if (!handlesPort(port)) return 0xFF;
  switch (port) {
    case 0x3C0:
      return vga.acIndex;
    case 0x3C1: {
      uint8_t index = vga.acIndex & 0x1F;
      return index < kAcRegisters ? vga.ac[index] : 0x00;
    }
    case 0x3C2:
      return 0x00;  // input status 0: NOT IMPLEMENTED (switch sense, retrace IRQ)
    case 0x3C4:
      return vga.seqIndex;
    case 0x3C5:
      return vga.seq[vga.seqIndex];
    case 0x3C6:
      return vga.pelMask;
    case 0x3C7:
      return vga.dacReading ? 0x03 : 0x00;
    case 0x3C8:
      return vga.dacWriteIndex;
    case 0x3C9:
      return readDacData();
    case 0x3CA:
      return vga.featureControl;
    case 0x3CC:
      return vga.misc;
    case 0x3CE:
      return vga.gcIndex;
    case 0x3CF:
      return vga.gc[vga.gcIndex];
    case 0x3B4:
    case 0x3D4:
      return vga.crtcIndex;
    case 0x3B5:
    case 0x3D5:
      return vga.crtcIndex < kCrtcRegisters ? vga.crtc[vga.crtcIndex] : 0x00;
    case 0x3BA:
      return readInputStatus1(nowNs);
    default:
      return 0xFF;  // 3C3h, 3CBh, 3CDh: nothing answers
  }
}

// Every port but the sequencer index, the Map Mask and the DAC write index
// and data, after the moment.
void writeOtherPort(uint16_t port, uint8_t value, int64_t nowNs) {
  // 3C0h-3CFh always decode; the CRTC and status ports follow the misc
  // output's address select.
  if ((port < 0x3C0 || port > 0x3CF) && !handlesPort(port)) return;
  switch (port) {
    case 0x3C0:
      writeAttribute(value);
      break;
    case 0x3C2:
      vga.misc = value;
      detail::updateTiming(nowNs);
      detail::updateWritePath();
      break;
    case 0x3C5:
      writeSequencer(value, nowNs);
      break;
    case 0x3C6:
      vga.pelMask = value;
      detail::updateLayout();
      break;
    case 0x3C7:
      vga.dacReadIndex = value;
      vga.dacComponent = 0;
      vga.dacReading = true;
      break;
    case 0x3CE:
      vga.gcIndex = value & 0x0F;
      break;
    case 0x3CF:
      vga.gc[vga.gcIndex] = value;
      detail::updateWritePath();
      break;
    case 0x3B4:
    case 0x3D4:
      vga.crtcIndex = value;
      break;
    case 0x3B5:
    case 0x3D5:
      writeCrtc(value, nowNs);
      break;
    case 0x3BA:
    case 0x3DA:
      vga.featureControl = value;
      break;
    default:
      break;  // 3C1h is read-only, 3C3h (video enable) NOT IMPLEMENTED
  }
}

}  // namespace detail

uint8_t planeByte(int plane, uint16_t address) {
  return static_cast<uint8_t>(detail::cells[address] >> (8 * (plane & 3)));
}

uint8_t dacEntry(int index, int component) {
  if (component < 0 || component > 2) return 0;
  return vga.dac[index & 0xFF][component];
}

uint8_t registerValue(uint16_t indexPort, uint8_t index) {
  switch (indexPort) {
    case 0x3C4:
      return vga.seq[index & 0x07];
    case 0x3CE:
      return vga.gc[index & 0x0F];
    case 0x3B4:
    case 0x3D4:
      return index < kCrtcRegisters ? vga.crtc[index] : 0x00;
    case 0x3C0:
      return vga.ac[index & 0x1F];
    default:
      return 0xFF;
  }
}

uint8_t miscOutput() { return vga.misc; }

uint64_t retraceCount() { return vga.retraces; }

}  // namespace pc::vga
