// The CPU's side of video memory: the A000h window's write path (address
// mapping, plane selection, the graphics controller's data pipeline) and
// read path (latches, Read Map Select, colour compare).
#include <algorithm>
#include <cstdint>

#include "pc/vga.h"
#include "pc/vga_internal.h"

namespace pc::vga {

using detail::vga;

namespace {

// Bits 0-3 of a plane set as a 32-bit mask with FFh in the byte of each
// plane in the set.
constexpr uint32_t expandPlanes(uint32_t bits) {
  return ((bits & 1) ? 0x000000FFu : 0) | ((bits & 2) ? 0x0000FF00u : 0) |
         ((bits & 4) ? 0x00FF0000u : 0) | ((bits & 8) ? 0xFF000000u : 0);
}

constexpr uint32_t kEveryPlane = 0x01010101u;

// The four bits of a Map Mask as plane bytes, and the plane of a mask with
// a single bit set (-1 for every other mask).
struct MapMaskTable {
  uint32_t lanes[16];
  int8_t singlePlane[16];
};
constexpr MapMaskTable kMapMasks = [] {
  MapMaskTable t{};
  for (uint32_t m = 0; m < 16; ++m) {
    t.lanes[m] = expandPlanes(m);
    t.singlePlane[m] = static_cast<int8_t>(m == 1 ? 0 : m == 2 ? 1 : m == 4 ? 2 : m == 8 ? 3 : -1);
  }
  return t;
}();

}  // namespace

namespace detail {

MapMaskPath mapMaskPaths[16];

void updateWritePath() {
  bool chain4 = (vga.seq[kSeqMemoryMode] & 0x08) != 0;
  bool oddEven = !chain4 && (vga.seq[kSeqMemoryMode] & 0x04) == 0;
  uint8_t memoryMap = (vga.gc[kGcMiscellaneous] >> 2) & 0x03;
  vga.windowDecoded = (vga.misc & 0x02) != 0 && memoryMap <= 1;

  // What the Map Mask is combined with: by offset & 3, the plane bytes the
  // memory mode and the window let a store reach; and whether a store then
  // writes the whole cell at offset (every plane enabled) or one byte of it
  // (one plane enabled).
  uint32_t laneLimit[4];
  WritePath& w = writePath;
  for (uint32_t low = 0; low < 4; ++low) {
    uint32_t lanes = expandPlanes(0x0F);
    if (chain4) lanes &= expandPlanes(1u << low);
    if (oddEven) lanes &= expandPlanes((low & 1) ? 0x0A : 0x05);
    laneLimit[low] = vga.windowDecoded ? lanes : 0;
  }
  w.addressMask = chain4 ? 0xFFFC : (oddEven ? 0xFFFE : 0xFFFF);
  w.simple = (vga.gc[kGcGraphicsMode] & 0x03) == 0 && vga.gc[kGcDataRotate] == 0 &&
             (vga.gc[kGcEnableSetReset] & 0x0F) == 0 && vga.gc[kGcBitMask] == 0xFF;
  bool wholeCellLayout = w.simple && !chain4 && !oddEven && vga.windowDecoded;
  for (uint32_t mask = 0; mask < 16; ++mask) {
    MapMaskPath& m = mapMaskPaths[mask];
    for (int low = 0; low < 4; ++low) m.laneMask[low] = kMapMasks.lanes[mask] & laneLimit[low];
    m.everyPlane = wholeCellLayout && mask == 0x0F;
    m.plane = wholeCellLayout ? kMapMasks.singlePlane[mask] : -1;
  }
  updateMapMask();
}

// The graphics controller's write data path, per plane in parallel: rotate,
// set/reset, the logical function with the latches, the bit mask.
void storeThroughPipeline(uint16_t address, uint32_t lanes, uint8_t value) {
  uint8_t rotate = vga.gc[kGcDataRotate] & 0x07;
  uint8_t rotated = static_cast<uint8_t>((value >> rotate) | (value << ((8 - rotate) & 7)));
  uint32_t setReset = expandPlanes(vga.gc[kGcSetReset] & 0x0F);
  uint32_t bitMask = vga.gc[kGcBitMask] * kEveryPlane;
  uint32_t data;
  switch (vga.gc[kGcGraphicsMode] & 0x03) {
    case 0: {
      uint32_t useSetReset = expandPlanes(vga.gc[kGcEnableSetReset] & 0x0F);
      data = (rotated * kEveryPlane & ~useSetReset) | (setReset & useSetReset);
      break;
    }
    case 1:
      // The latches go back unchanged: a copy within video memory.
      detail::cells[address] = (detail::cells[address] & ~lanes) | (vga.latch & lanes);
      return;
    case 2:
      data = expandPlanes(value & 0x0F);
      break;
    default:
      data = setReset;
      bitMask &= rotated * kEveryPlane;
      break;
  }
  switch ((vga.gc[kGcDataRotate] >> 3) & 0x03) {
    case 1:
      data &= vga.latch;
      break;
    case 2:
      data |= vga.latch;
      break;
    case 3:
      data ^= vga.latch;
      break;
    default:
      break;
  }
  data = (data & bitMask) | (vga.latch & ~bitMask);
  detail::cells[address] = (detail::cells[address] & ~lanes) | (data & lanes);
}

}  // namespace detail

void storeString16(uint16_t offset, uint16_t value, uint16_t count) {
  const detail::WritePath& w = detail::writePath;
  if (w.everyPlane && uint32_t{offset} + 2u * count <= 0x10000u) {
    const uint32_t low = (value & 0xFFu) * kEveryPlane;
    const uint32_t high = static_cast<uint32_t>(value >> 8) * kEveryPlane;
    uint32_t* cells = detail::cells + offset;
    if (low == high) {
      std::fill_n(cells, 2u * count, low);
      return;
    }
    for (uint32_t k = 0; k < count; ++k) {
      cells[2 * k] = low;
      cells[2 * k + 1] = high;
    }
    return;
  }
  for (uint32_t k = 0; k < count; ++k) store16(static_cast<uint16_t>(offset + 2 * k), value);
}

uint8_t load8(uint16_t offset) {
  // Nothing decodes the address: the data lines float high.
  if (!vga.windowDecoded) return 0xFF;
  bool chain4 = (vga.seq[kSeqMemoryMode] & 0x08) != 0;
  bool oddEven = !chain4 && (vga.gc[kGcGraphicsMode] & 0x10) != 0;
  uint16_t address = offset;
  int plane = vga.gc[kGcReadMapSelect] & 0x03;
  if (chain4) {
    address = offset & 0xFFFC;
    plane = offset & 3;
  } else if (oddEven) {
    address = offset & 0xFFFE;
    plane = (plane & 2) | (offset & 1);
  }
  vga.latch = detail::cells[address];
  if ((vga.gc[kGcGraphicsMode] & 0x08) == 0) return static_cast<uint8_t>(vga.latch >> (8 * plane));
  // Read mode 1: a bit is 1 where every plane that counts matches its
  // colour compare bit.
  uint32_t care = expandPlanes(vga.gc[kGcColourDontCare] & 0x0F);
  uint32_t differ = (vga.latch ^ expandPlanes(vga.gc[kGcColourCompare] & 0x0F)) & care;
  uint8_t any = static_cast<uint8_t>(differ | differ >> 8 | differ >> 16 | differ >> 24);
  return static_cast<uint8_t>(~any);
}

}  // namespace pc::vga
