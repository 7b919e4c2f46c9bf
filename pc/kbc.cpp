// The keyboard output buffer and port 61h (see kbc.h for what is left out).
#include "pc/kbc.h"

#include <deque>
#include <limits>

#include "pc/clock.h"
#include "pc/pic.h"

namespace pc::kbc {
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

struct QueuedByte {
  uint8_t value;
  int64_t atNs;
};

struct Kbc {
  std::deque<QueuedByte> queue;
  bool full = false;
  uint8_t outputBuffer = 0;
  uint8_t portB = kPowerOnPortB;
  int64_t readyNs = 0;  // the serial line is free again from here on
};

Kbc kbc;

int64_t arrivalNs() {
  if (kbc.full || kbc.queue.empty()) return kNever;
  int64_t at = kbc.queue.front().atNs;
  return at > kbc.readyNs ? at : kbc.readyNs;
}

}  // namespace

void reset() {
  kbc = Kbc{};
  clock::scheduleChanged();
}

void queueBytes(const uint8_t* bytes, size_t count, int64_t atNs) {
  clock::scheduleChanged();  // a byte may arrive before the next known event
  for (size_t i = 0; i < count; ++i) kbc.queue.push_back({bytes[i], atNs});
}

size_t pendingBytes() { return kbc.queue.size() + (kbc.full ? 1 : 0); }

void advanceTo(int64_t nowNs) {
  // While bit 7 of port B is high the keyboard interface is held clear: no
  // byte comes in until the pulse ends.
  if (kbc.portB & 0x80) return;
  if (arrivalNs() > nowNs) return;
  kbc.outputBuffer = kbc.queue.front().value;
  kbc.queue.pop_front();
  kbc.full = true;
  pic::raise(1);
}

int64_t nextEventNs(int64_t nowNs) {
  advanceTo(nowNs);
  if (kbc.portB & 0x80) return kNever;  // held clear until the program ends the pulse
  int64_t at = arrivalNs();
  return at > nowNs ? at : (at == kNever ? kNever : nowNs + 1);
}

uint8_t readPort(uint16_t port) {
  if (port == 0x60) return kbc.outputBuffer;
  return kbc.portB;
}

void writePort(uint16_t port, uint8_t value, int64_t nowNs) {
  if (port != 0x61) return;  // commands to the keyboard: not implemented
  clock::scheduleChanged();  // the pulse holds or lets go the next byte
  bool pulseEnds = (kbc.portB & 0x80) && !(value & 0x80);
  kbc.portB = value;
  if (pulseEnds && kbc.full) {
    kbc.full = false;
    kbc.readyNs = nowNs + kByteTimeNs;
  }
}

bool outputBufferFull() { return kbc.full; }

}  // namespace pc::kbc
