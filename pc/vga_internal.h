// State the VGA's files share: the register files, the memory, the DAC, and
// what is derived from the registers when one is written (write path, CRT
// timing, scan-out layout). One instance, `vga`.
#pragma once

#include <cstdint>

#include "pc/host.h"

namespace pc::vga::detail {

constexpr int64_t kNsPerSecond = 1'000'000'000;

// Derived from misc output, Clocking Mode and CRTC 00h/01h/06h/07h/10h-12h.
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
};

enum class Addressing : uint8_t { kByte, kWord, kDoubleWord };
enum class ScanKind : uint8_t { kText, kUnsupported, kColour256 };

// Derived from CRTC 09h/12h/13h/14h/17h/18h, the attribute controller,
// Clocking Mode, Reset and the pel mask.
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
};

struct VgaState {
  uint8_t misc;
  uint8_t seqIndex;
  uint8_t seq[8];
  uint8_t gcIndex;
  uint8_t gc[16];
  uint8_t crtcIndex;
  uint8_t crtc[32];
  uint8_t acIndex;     // bits 0-4 index, bit 5 palette address source
  bool acExpectsData;  // the 3C0h flip-flop
  uint8_t ac[32];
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
void updateMapMask();  // after a Map Mask write alone
void updateLayout();
void updateTiming(int64_t nowNs);  // keeps the beam's line and dot
void restartFrame(int64_t nowNs);  // the beam to line 0, dot 0 at nowNs

// Beam position (dots into the frame) at t.
int64_t framePosition(int64_t t);
// Bits 0 (display disabled) and 3 (vertical retrace) of input status 1 at t.
uint8_t inputStatusAt(int64_t t);
uint16_t startRegister();

// Scan out what the registers show from this start address.
void scanOut(uint16_t start, Picture& out);

}  // namespace pc::vga::detail
