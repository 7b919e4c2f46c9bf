// The host-facing side of the emulated PC: power-on, clock, key input and
// read access to device state (the adapter's views are the VGA's own).
#include "pc/host.h"

#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/kbc.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/runtime_internal.h"
#include "pc/trace.h"
#include "pc/vga.h"

namespace pc {

// The host hooks are the host's own settings, not machine state: they stay
// as set across a reset.
void reset(ClockMode mode) {
  trace::reset();
  clock::reset(mode);
  cpu::reset();
  pic::reset();
  pit::reset();
  kbc::reset();
  vga::reset();
  bios::reset();
  detail::resetRuntime();
}

ClockMode clockMode() { return clock::mode(); }
// The time of the last access, boundary or pause: the host calls this from
// its hooks, in the middle of bringing devices up to that time.
int64_t nowNs() { return clock::now(); }
int64_t hostNowNs() { return clock::hostMonotonicNs(); }
int64_t pacedOriginNs() { return clock::originHostNs(); }
void pacedResumeAfter(int64_t ns) { clock::shiftOrigin(ns); }
void pacedStandAt(int64_t hostNs, int64_t emulatedNs) { clock::setOrigin(hostNs - emulatedNs); }
bool programOwnsKeyboard() { return cpu::vectorOf(0x09) != bios::keyboardHandler; }

void queueKeyBytes(const uint8_t* bytes, size_t count, int64_t atNs) {
  int64_t now = clock::now();
  kbc::queueBytes(bytes, count, atNs > now ? atNs : now);
}

size_t pendingKeyBytes() { return kbc::pendingBytes(); }

void pictureOfPage(uint16_t pageOffset, Picture& out) { vga::pictureOfPage(pageOffset, out); }
void scanOutNow(Picture& out) { vga::scanOutNow(out); }
uint8_t planeByte(int plane, uint16_t address) { return vga::planeByte(plane, address); }
uint8_t dacEntry(int index, int component) { return vga::dacEntry(index, component); }
uint8_t vgaRegister(uint16_t indexPort, uint8_t index) {
  return vga::registerValue(indexPort, index);
}
uint8_t miscOutput() { return vga::miscOutput(); }
BeamPosition beamAt(int64_t timeNs) { return vga::beamAt(timeNs); }

}  // namespace pc
