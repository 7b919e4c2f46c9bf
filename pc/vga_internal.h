// State the VGA's files share: the register files, the memory, the DAC, and
// what is derived from the registers when one is written (write path, CRT
// timing, scan-out layout). One instance, `vga`.
#pragma once

#include <cstdint>

#include "pc/host.h"
#include "pc/vga.h"

namespace pc::vga {

// ---- Register indices ---------------------------------------------------------
// Named after the IBM VGA technical reference; the bits each one holds, and
// what of it is NOT IMPLEMENTED, are listed with the register tables in
// vga.cpp.

// Sequencer (index 3C4h, data 3C5h).
constexpr uint8_t kSeqReset = 0x00;
constexpr uint8_t kSeqClockingMode = 0x01;
constexpr uint8_t kSeqMapMask = 0x02;
constexpr uint8_t kSeqMemoryMode = 0x04;

// Graphics controller (index 3CEh, data 3CFh).
constexpr uint8_t kGcSetReset = 0x00;
constexpr uint8_t kGcEnableSetReset = 0x01;
constexpr uint8_t kGcColourCompare = 0x02;
constexpr uint8_t kGcDataRotate = 0x03;
constexpr uint8_t kGcReadMapSelect = 0x04;
constexpr uint8_t kGcGraphicsMode = 0x05;
constexpr uint8_t kGcMiscellaneous = 0x06;
constexpr uint8_t kGcColourDontCare = 0x07;
constexpr uint8_t kGcBitMask = 0x08;

// CRT controller (index 3D4h/3B4h, data 3D5h/3B5h).
constexpr uint8_t kCrtcHorizontalTotal = 0x00;
constexpr uint8_t kCrtcHorizontalDisplayEnd = 0x01;
constexpr uint8_t kCrtcVerticalTotal = 0x06;
constexpr uint8_t kCrtcOverflow = 0x07;
constexpr uint8_t kCrtcMaximumScanLine = 0x09;
constexpr uint8_t kCrtcStartAddressHigh = 0x0C;
constexpr uint8_t kCrtcStartAddressLow = 0x0D;
constexpr uint8_t kCrtcVerticalRetraceStart = 0x10;
constexpr uint8_t kCrtcVerticalRetraceEnd = 0x11;
constexpr uint8_t kCrtcVerticalDisplayEnd = 0x12;
constexpr uint8_t kCrtcOffset = 0x13;
constexpr uint8_t kCrtcUnderlineLocation = 0x14;
constexpr uint8_t kCrtcModeControl = 0x17;
constexpr uint8_t kCrtcLineCompare = 0x18;
constexpr int kCrtcRegisters = 0x19;  // 00h-18h; a higher index holds nothing

// Attribute controller (3C0h index then data, read 3C1h).
constexpr uint8_t kAcModeControl = 0x10;
constexpr uint8_t kAcOverscanColour = 0x11;
constexpr uint8_t kAcColourPlaneEnable = 0x12;
constexpr int kAcRegisters = 0x15;  // 00h-14h

// ---- What each CRTC register feeds ------------------------------------------
// The one list of which registers the CRT timing and the scan-out layout are
// derived from. A CRTC write re-derives what its register feeds; the two
// readers (timingFromRegisters, updateLayout) name every register through
// timingInput()/layoutInput(), which refuse at compile time a register not
// listed here for them. tests/pc/vga_test.cpp checks the other way round:
// every listed register changes what it is listed for.
enum CrtcFeeds : uint8_t {
  kFeedsNothing = 0,
  kFeedsTiming = 1,
  kFeedsLayout = 2,
  // Horizontal blanking and retrace (02h-05h) are not modelled, but a write
  // to them re-anchors the beam as a write to the totals beside them does.
  kRetimesOnly = 4,
};

constexpr uint8_t kCrtcFeeds[kCrtcRegisters] = {
    kFeedsTiming,                 // 00h horizontal total
    kFeedsTiming | kFeedsLayout,  // 01h horizontal display end
    kRetimesOnly,                 // 02h start horizontal blanking
    kRetimesOnly,                 // 03h end horizontal blanking
    kRetimesOnly,                 // 04h start horizontal retrace
    kRetimesOnly,                 // 05h end horizontal retrace
    kFeedsTiming,                 // 06h vertical total
    kFeedsTiming | kFeedsLayout,  // 07h overflow
    kFeedsNothing,                // 08h preset row scan
    kFeedsLayout,                 // 09h maximum scan line
    kFeedsNothing,                // 0Ah cursor start
    kFeedsNothing,                // 0Bh cursor end
    kFeedsNothing,                // 0Ch start address high: read at the retrace
    kFeedsNothing,                // 0Dh start address low: read at the retrace
    kFeedsNothing,                // 0Eh cursor location high
    kFeedsNothing,                // 0Fh cursor location low
    kFeedsTiming,                 // 10h vertical retrace start
    kFeedsTiming,                 // 11h vertical retrace end
    kFeedsTiming | kFeedsLayout,  // 12h vertical display end
    kFeedsLayout,                 // 13h offset
    kFeedsLayout,                 // 14h underline location
    kFeedsNothing,                // 15h start vertical blanking
    kFeedsNothing,                // 16h end vertical blanking
    kFeedsLayout,                 // 17h mode control
    kFeedsLayout,                 // 18h line compare
};

constexpr bool crtcRetimes(uint8_t index) {
  return index < kCrtcRegisters && (kCrtcFeeds[index] & (kFeedsTiming | kRetimesOnly)) != 0;
}
constexpr bool crtcShapesLayout(uint8_t index) {
  return index < kCrtcRegisters && (kCrtcFeeds[index] & kFeedsLayout) != 0;
}

// A CRTC index as the timing or the layout reader uses it. Not a constant
// expression (so the build fails) for a register the table does not list
// for that reader.
consteval uint8_t timingInput(uint8_t index) {
  if ((kCrtcFeeds[index] & kFeedsTiming) == 0) throw "not a CRTC register the timing is made of";
  return index;
}
consteval uint8_t layoutInput(uint8_t index) {
  if ((kCrtcFeeds[index] & kFeedsLayout) == 0) throw "not a CRTC register the layout is made of";
  return index;
}

}  // namespace pc::vga

namespace pc::vga::detail {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// Derived from misc output, Clocking Mode and the CRTC registers kCrtcFeeds
// lists as feeding the timing.
// Positions count dots from the start of the active area of line 0.
struct CrtTiming {
  int64_t dotClockHz;
  int32_t dotsPerLine;
  int32_t activeDots;  // displayed dots of a line (horizontal display end)
  int32_t linesPerFrame;
  int32_t activeLines;  // displayed lines (vertical display end)
  int64_t frameDots;
  bool hasRetrace;          // false when retrace start lies past the total
  int64_t retraceStartDot;  // frame position where vertical retrace begins
  int64_t retraceDots;      // its length, whole lines

  bool operator==(const CrtTiming&) const = default;
};

enum class Addressing : uint8_t { kByte, kWord, kDoubleWord };
enum class ScanKind : uint8_t { kText, kUnsupported, kColour256 };

// Derived from the CRTC registers kCrtcFeeds lists as feeding the layout,
// the attribute controller, Clocking Mode, Reset and the pel mask.
struct ScanLayout {
  ScanKind kind;
  bool blank;  // screen off, or the sequencer held in reset
  Addressing addressing;
  uint8_t wordWrapBit;  // MA bit that becomes A0 in word mode: 13 or 15
  bool rowScanIntoA13;  // CRTC 17h bit 0 clear
  bool rowScanIntoA14;  // CRTC 17h bit 1 clear
  uint16_t rowPitch;    // MA advance per character row: 2 x offset register
  int32_t rows;         // picture rows with data (<= 200)
  int32_t characters;   // character clocks a row (<= 80)
  int32_t linesPerRow;  // scan lines a character row, doubling included
  int32_t splitRow;     // first row shown from MA 0 (line compare), or rows
  bool showsOverscan;   // attribute palette address source clear
  uint8_t overscan;
  bool identity;           // translate[] is the identity
  uint8_t translate[256];  // attribute palette, plane enable and pel mask

  bool operator==(const ScanLayout&) const = default;
};

struct VgaState {
  uint8_t misc;
  uint8_t seqIndex;
  uint8_t seq[8];  // indexed by kSeq*
  uint8_t gcIndex;
  uint8_t gc[16];  // kGc*
  uint8_t crtcIndex;
  uint8_t crtc[32];    // kCrtc*
  uint8_t acIndex;     // bits 0-4 index, bit 5 palette address source
  bool acExpectsData;  // the 3C0h flip-flop
  uint8_t ac[32];      // palette 00h-0Fh, then kAc*
  uint8_t featureControl;

  uint8_t dac[256][3];
  uint8_t dacWriteIndex;
  uint8_t dacReadIndex;
  uint8_t dacComponent;
  uint8_t dacPending[3];
  bool dacReading;  // 3C7h written last (DAC state reads 3)
  uint8_t pelMask;

  uint32_t latch;
  bool windowDecoded;

  CrtTiming timing;
  int64_t anchorNs;  // the beam stood at anchorDot at this moment
  int64_t anchorDot;
  int64_t processedNs;    // retrace starts up to here have been handled
  int64_t nextRetraceNs;  // the first one after processedNs
  int64_t latestNs;       // the latest time the adapter has been told
  // nextEventNs(t) is eventNs for every t in [eventFromNs, eventNs): no
  // event lies between. An empty range when the timing changed.
  int64_t eventFromNs;
  int64_t eventNs;
  uint16_t latchedStart;
  uint64_t retraces;
  // Input status 1 reads status for every t in [statusFromNs, statusUntilNs):
  // one part of one line, the active part (before the display end) or the
  // rest, of the line that ends at anchor-relative dot statusLineEnd.
  int64_t statusFromNs;
  int64_t statusUntilNs;
  int64_t statusLineEnd;
  int64_t statusLine;  // that line's number in the frame
  bool statusActivePart;
  uint8_t status;

  ScanLayout layout;
  Picture picture;  // the one handed to the present hook
};

extern VgaState vga;

// Recompute derived state after register writes.
void updateWritePath();
void updateLayout();
void updateTiming(int64_t nowNs);  // keeps the beam's line and dot
void restartFrame(int64_t nowNs);  // the beam to line 0, dot 0 at nowNs

// Beam position (dots into the frame) at t.
int64_t framePosition(int64_t t);
// Bits 0 (display disabled) and 3 (vertical retrace) of input status 1 at t:
// the value kept for the part of a line the beam is on, and out of line the
// next part (vga_timing.cpp). A retrace wait reads it every bus cycle.
uint8_t moveStatusTo(int64_t t);
inline uint8_t inputStatusAt(int64_t t) {
  if (t >= vga.statusFromNs && t < vga.statusUntilNs) return vga.status;
  return moveStatusTo(t);
}
uint16_t startRegister();

// Scan out what the registers show from this start address, noting the
// columns of each row that differ from what out held. A picture that was
// not the one presented before (overShown false) may hold anything: it is
// written whole, every column named.
void scanOut(uint16_t start, Picture& out, bool overShown = true);
// The same picture again: no column differs.
void noChange(Picture& out);

// What each of the 16 Map Mask values makes of the write path under the
// memory mode and window as they stand (prepared when either changes): a Map
// Mask write copies one entry.
struct MapMaskPath {
  uint32_t laneMask[4];
  bool everyPlane;
  int32_t plane;
};
extern MapMaskPath mapMaskPaths[16];

// After a Map Mask write alone. Unchained drawing rewrites the Map Mask for
// every column: only the lanes, the whole-cell flag and the single plane
// depend on it. Always inline: the compiler otherwise calls it from the
// bus's quiet path, a call per drawn column.
[[gnu::always_inline]] inline void updateMapMask() {
  WritePath& w = writePath;
  const MapMaskPath& m = mapMaskPaths[vga.seq[kSeqMapMask] & 0x0F];
  for (int low = 0; low < 4; ++low) w.laneMask[low] = m.laneMask[low];
  w.everyPlane = m.everyPlane;
  w.plane = m.plane;
}

// 3C8h: the entry the next three data writes fill.
inline void startDacWrite(uint8_t index) {
  vga.dacWriteIndex = index;
  vga.dacComponent = 0;
  vga.dacReading = false;
}

// 3C9h: one component; the third sets the entry and moves to the next.
inline void writeDacData(uint8_t value) {
  vga.dacPending[vga.dacComponent] = value & 0x3F;
  if (++vga.dacComponent == 3) {
    for (int i = 0; i < 3; ++i) vga.dac[vga.dacWriteIndex][i] = vga.dacPending[i];
    vga.dacComponent = 0;
    ++vga.dacWriteIndex;  // 8-bit: FFh moves on to 00h
  }
}

// ---- The port decode ----------------------------------------------------------
// One decode for every access to the adapter's ports, the bus's quiet path
// and its whole path alike: first the adapter is told the moment, then the
// register. Inline so that the ports a frame uses most (input status 1 at
// the colour address, the sequencer index, the Map Mask, the DAC write
// index and data) cost no call between retrace starts; every other port is
// decoded in vga.cpp.

uint8_t readOtherPort(uint16_t port, int64_t nowNs);
void writeOtherPort(uint16_t port, uint8_t value, int64_t nowNs);

// 3DAh/3BAh read: input status 1; the 3C0h flip-flop goes back to the index.
inline uint8_t readInputStatus1(int64_t nowNs) {
  vga.acExpectsData = false;
  return inputStatusAt(nowNs);
}

// The register an access reaches, once the adapter has been told its moment.
[[gnu::always_inline]] inline uint8_t readRegister(uint16_t port, int64_t nowNs) {
  // The port a retrace wait polls.
  if (port == 0x3DA && (vga.misc & 0x01) != 0) return readInputStatus1(nowNs);
  return readOtherPort(port, nowNs);
}

[[gnu::always_inline]] inline void writeRegister(uint16_t port, uint8_t value, int64_t nowNs) {
  switch (port) {
    case 0x3C4:
      vga.seqIndex = value & 0x07;
      return;
    case 0x3C5:
      // The Map Mask, which a Mode X program rewrites for every column it
      // draws; the other sequencer registers in vga.cpp.
      if (vga.seqIndex != kSeqMapMask) break;
      vga.seq[kSeqMapMask] = value;
      updateMapMask();
      return;
    case 0x3C8:
      startDacWrite(value);
      return;
    case 0x3C9:
      writeDacData(value);
      return;
    default:
      break;
  }
  writeOtherPort(port, value, nowNs);
}

// An access at or after the next retrace start: the retraces due are
// handled first (advanceTo), then the register. Out of line, so that the
// access between retraces keeps nothing across a call.
uint8_t readPortAfterRetrace(uint16_t port, int64_t nowNs);
void writePortAfterRetrace(uint16_t port, uint8_t value, int64_t nowNs);

// Between retrace starts only the moment moves.
inline void noteMoment(int64_t nowNs) {
  if (nowNs > vga.latestNs) vga.latestNs = nowNs;
  if (nowNs > vga.processedNs) vga.processedNs = nowNs;
}

[[gnu::always_inline]] inline uint8_t readPortInline(uint16_t port, int64_t nowNs) {
  if (nowNs >= vga.nextRetraceNs) return readPortAfterRetrace(port, nowNs);
  noteMoment(nowNs);
  return readRegister(port, nowNs);
}

[[gnu::always_inline]] inline void writePortInline(uint16_t port, uint8_t value, int64_t nowNs) {
  if (nowNs >= vga.nextRetraceNs) {
    writePortAfterRetrace(port, value, nowNs);
    return;
  }
  noteMoment(nowNs);
  writeRegister(port, value, nowNs);
}

}  // namespace pc::vga::detail
