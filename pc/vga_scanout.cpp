// Scan-out: what the CRT controller and attribute controller make of video
// memory, as one 320x200 picture of palette indices. The layout is derived
// when a register is written; the common layouts (mode 13h's double-word
// addressing and Mode X's byte addressing) copy whole character clocks.
#include <bit>
#include <cstdint>
#include <cstring>

#include "pc/vga.h"
#include "pc/vga_internal.h"

namespace pc::vga {

using detail::vga;

// A cell holds planes 0..3 in bytes 0..3; in 256-colour mode one character
// clock shows planes 0..3 in turn, so a cell is four pixels in memory order.
static_assert(std::endian::native == std::endian::little,
              "a cell copied as four pixels needs a little-endian host");

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kCharacters = kWidth / 4;

using detail::Addressing;
using detail::ScanKind;
using detail::ScanLayout;

// The CRTC's memory address counter (MA) as a video memory address.
inline uint16_t memoryAddress(const ScanLayout& l, uint32_t ma) {
  uint32_t a;
  switch (l.addressing) {
    case Addressing::kByte:
      a = ma;
      break;
    case Addressing::kWord:
      a = ma << 1 | ((ma >> l.wordWrapBit) & 1);
      break;
    default:
      // MA x 4, the counterpart of chain-4 writes keeping the offset as
      // the plane address. The rotation of MA12/MA13 into A0/A1 (and of CPU
      // A14/A15 in chain-4 writes) is NOT IMPLEMENTED: the two cancel out.
      a = ma << 2;
      break;
  }
  // Each picture row shows its character row's first scan line (row scan 0),
  // so the CGA/Hercules substitutions put 0 into A13/A14.
  if (l.rowScanIntoA13) a &= ~0x2000u;
  if (l.rowScanIntoA14) a &= ~0x4000u;
  return static_cast<uint16_t>(a);
}

void scanRowGeneral(const ScanLayout& l, uint32_t ma, uint8_t* out) {
  for (int c = 0; c < l.characters; ++c) {
    uint32_t cell = detail::cells[memoryAddress(l, (ma + static_cast<uint32_t>(c)) & 0xFFFF)];
    std::memcpy(out + 4 * c, &cell, 4);
  }
}

// Mode X: consecutive MA are consecutive cells.
void scanRowByte(uint32_t ma, uint8_t* out) {
  if (ma + kCharacters <= 0x10000) {
    std::memcpy(out, &detail::cells[ma], 4 * kCharacters);
    return;
  }
  for (int c = 0; c < kCharacters; ++c) {
    std::memcpy(out + 4 * c, &detail::cells[(ma + static_cast<uint32_t>(c)) & 0xFFFF], 4);
  }
}

// Mode 13h: MA times four, every fourth cell.
void scanRowDoubleWord(const ScanLayout& l, uint32_t ma, uint8_t* out) {
  if ((ma & 0x3FFF) + kCharacters > 0x4000) {
    scanRowGeneral(l, ma, out);
    return;
  }
  const uint32_t* src = &detail::cells[(ma << 2) & 0xFFFF];
  uint32_t row[kCharacters];
  for (int c = 0; c < kCharacters; ++c) row[c] = src[4 * c];
  std::memcpy(out, row, sizeof row);
}

// Puts a fresh row into the picture, noting where it differs from the row
// there before: the first and one past the last differing 8-byte word, the
// same on both sides when nothing does. Only the differing part is stored,
// so a picture that stays leaves its memory clean.
void takeRow(Picture& out, int row, const uint8_t* fresh, bool overShown) {
  uint8_t* shown = out.index[row];
  if (!overShown) {
    std::memcpy(shown, fresh, kWidth);
    out.changedFirst[row] = 0;
    out.changedEnd[row] = kWidth;
    return;
  }
  out.changedFirst[row] = out.changedEnd[row] = 0;
  if (std::memcmp(shown, fresh, kWidth) == 0) return;
  constexpr int kWords = kWidth / 8;
  auto differs = [&](int i) { return std::memcmp(shown + 8 * i, fresh + 8 * i, 8) != 0; };
  int lo = 0;
  while (!differs(lo)) ++lo;
  int hi = kWords - 1;
  while (!differs(hi)) --hi;
  const int first = 8 * lo, end = 8 * hi + 8;
  std::memcpy(shown + first, fresh + first, static_cast<size_t>(end - first));
  out.changedFirst[row] = static_cast<uint16_t>(first);
  out.changedEnd[row] = static_cast<uint16_t>(end);
}

void takeFilled(Picture& out, uint8_t value, bool overShown) {
  uint8_t row[kWidth];
  std::memset(row, value, sizeof row);
  for (int y = 0; y < kHeight; ++y) takeRow(out, y, row, overShown);
}

void everyColumnChanged(Picture& out) {
  for (int y = 0; y < kHeight; ++y) {
    out.changedFirst[y] = 0;
    out.changedEnd[y] = kWidth;
  }
}

}  // namespace

namespace detail {

void updateLayout() {
  ScanLayout& l = vga.layout;
  const uint8_t* crtc = vga.crtc;
  uint8_t underline = crtc[layoutInput(kCrtcUnderlineLocation)];
  uint8_t modeControl = crtc[layoutInput(kCrtcModeControl)];
  uint8_t maximumScanLine = crtc[layoutInput(kCrtcMaximumScanLine)];
  uint8_t overflow = crtc[layoutInput(kCrtcOverflow)];
  l.blank = (vga.seq[kSeqClockingMode] & 0x20) != 0 || (vga.seq[kSeqReset] & 0x03) != 0x03;
  if ((vga.ac[kAcModeControl] & 0x01) == 0) {
    l.kind = ScanKind::kText;
  } else if ((vga.ac[kAcModeControl] & 0x40) == 0) {
    l.kind = ScanKind::kUnsupported;  // 2/4/16-colour graphics
  } else {
    l.kind = ScanKind::kColour256;
  }
  if ((underline & 0x40) != 0) {
    l.addressing = Addressing::kDoubleWord;
  } else if ((modeControl & 0x40) != 0) {
    l.addressing = Addressing::kByte;
  } else {
    l.addressing = Addressing::kWord;
  }
  l.wordWrapBit = (modeControl & 0x20) != 0 ? 15 : 13;
  l.rowScanIntoA13 = (modeControl & 0x01) == 0;
  l.rowScanIntoA14 = (modeControl & 0x02) == 0;
  l.rowPitch = static_cast<uint16_t>(2 * crtc[layoutInput(kCrtcOffset)]);

  int32_t displayEnd =
      crtc[layoutInput(kCrtcVerticalDisplayEnd)] | (overflow & 0x02) << 7 | (overflow & 0x40) << 3;
  int32_t lineCompare =
      crtc[layoutInput(kCrtcLineCompare)] | (overflow & 0x10) << 4 | (maximumScanLine & 0x40) << 3;
  l.linesPerRow = ((maximumScanLine & 0x1F) + 1) * ((maximumScanLine & 0x80) != 0 ? 2 : 1);
  int32_t rows = (displayEnd + 1) / l.linesPerRow;
  l.rows = rows < kHeight ? rows : kHeight;
  int32_t characters = crtc[layoutInput(kCrtcHorizontalDisplayEnd)] + 1;
  l.characters = characters < kCharacters ? characters : kCharacters;
  // The address counter restarts at 0 after the line that equals the line
  // compare register; a row belongs to the lower part when its first line
  // does.
  int32_t split = (lineCompare + 1 + l.linesPerRow - 1) / l.linesPerRow;
  l.splitRow = split < l.rows ? split : l.rows;

  l.showsOverscan = (vga.acIndex & 0x20) == 0;
  // In 8-bit colour each pixel's two nibbles pass the colour plane enable
  // and the palette registers (their low four bits each), then the pel mask.
  uint8_t planes = vga.ac[kAcColourPlaneEnable] & 0x0F;
  bool identity = vga.pelMask == 0xFF && planes == 0x0F;
  for (int v = 0; v < 256; ++v) {
    uint8_t high = vga.ac[(v >> 4) & planes] & 0x0F;
    uint8_t low = vga.ac[v & planes] & 0x0F;
    uint8_t index = static_cast<uint8_t>((high << 4 | low) & vga.pelMask);
    l.translate[v] = index;
    if (index != v) identity = false;
  }
  l.identity = identity;
  l.overscan = vga.ac[kAcOverscanColour] & vga.pelMask;
}

void scanOut(uint16_t start, Picture& out, bool overShown) {
  const ScanLayout& l = vga.layout;
  std::memcpy(out.dac, vga.dac, sizeof out.dac);
  out.blank = l.blank;
  out.textMode = l.kind == ScanKind::kText;
  out.startAddress = start;
  out.timeNs = vga.processedNs;
  out.retraceCount = vga.retraces;
  // A blank screen shows nothing of memory: the serializer is stopped.
  if (l.blank || l.kind != ScanKind::kColour256) {
    takeFilled(out, 0, overShown);
    return;
  }
  if (l.showsOverscan) {
    takeFilled(out, l.overscan, overShown);
    return;
  }
  bool fullRows = l.characters == kCharacters;
  bool plainAddress = !l.rowScanIntoA13 && !l.rowScanIntoA14;
  for (int row = 0; row < l.rows; ++row) {
    uint32_t ma = row < l.splitRow ? start + static_cast<uint32_t>(row) * l.rowPitch
                                   : static_cast<uint32_t>(row - l.splitRow) * l.rowPitch;
    ma &= 0xFFFF;
    uint8_t line[kWidth];
    if (fullRows && plainAddress && l.addressing == Addressing::kByte) {
      scanRowByte(ma, line);
    } else if (fullRows && plainAddress && l.addressing == Addressing::kDoubleWord) {
      scanRowDoubleWord(l, ma, line);
    } else {
      scanRowGeneral(l, ma, line);
      std::memset(line + 4 * l.characters, 0, static_cast<size_t>(kWidth - 4 * l.characters));
    }
    if (!l.identity) {
      for (int x = 0; x < kWidth; ++x) line[x] = l.translate[line[x]];
    }
    takeRow(out, row, line, overShown);
  }
  uint8_t black[kWidth]{};
  for (int row = l.rows; row < kHeight; ++row) takeRow(out, row, black, overShown);
}

void noChange(Picture& out) {
  std::memset(out.changedFirst, 0, sizeof out.changedFirst);
  std::memset(out.changedEnd, 0, sizeof out.changedEnd);
}

}  // namespace detail

void scanOutNow(Picture& out) { detail::scanOut(detail::startRegister(), out, false); }

void pictureOfPage(uint16_t pageOffset, Picture& out) {
  std::memcpy(out.dac, vga.dac, sizeof out.dac);
  out.blank = false;
  out.textMode = false;
  out.startAddress = pageOffset;
  out.timeNs = vga.processedNs;
  out.retraceCount = vga.retraces;
  everyColumnChanged(out);
  for (int row = 0; row < kHeight; ++row) {
    uint32_t address = (pageOffset + static_cast<uint32_t>(row) * kCharacters) & 0xFFFF;
    if (address + kCharacters <= 0x10000) {
      std::memcpy(out.index[row], &detail::cells[address], kWidth);
    } else {
      for (int c = 0; c < kCharacters; ++c) {
        std::memcpy(out.index[row] + 4 * c,
                    &detail::cells[(address + static_cast<uint32_t>(c)) & 0xFFFF], 4);
      }
    }
  }
}

}  // namespace pc::vga
