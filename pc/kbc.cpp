// The keyboard, its buffer, the output buffer and port 61h (see kbc.h for
// what is left out).
#include "pc/kbc.h"

#include <deque>
#include <limits>

#include "pc/clock.h"
#include "pc/pic.h"

namespace pc::kbc {
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// One key's bytes as the keyboard sends them: a make or break code with its
// E0h prefix if it has one, or the whole Pause sequence (E1h 1Dh 45h E1h
// 9Dh C5h), which the keyboard sends at the press and has no break.
constexpr int kPauseBytes = 6;
struct KeyCode {
  uint8_t bytes[kPauseBytes];
  int count;
};

struct TypedByte {
  uint8_t value;
  int64_t atNs;  // when it is typed
};

struct Kbc {
  std::deque<TypedByte> typed;  // from the host, in order, each typed at its time
  // The keyboard's buffer, oldest first.
  uint8_t buffer[kBufferBytes]{};
  int bufferHead = 0, bufferCount = 0;
  // By E0h prefix and code: the keys down (their make taken, their break
  // not yet), and the keys whose make was dropped (their break goes too).
  bool down[2][128]{};
  bool dropped[2][128]{};
  int owedBytes = 0;     // the break codes of the keys down, kept room for
  int continuation = 0;  // bytes still to come of a key whose prefix came alone
  bool full = false;
  uint8_t outputBuffer = 0;
  uint8_t portB = kPowerOnPortB;
  int64_t readyNs = 0;  // the serial line is free again from here on
};

Kbc kbc;

int room() { return kBufferBytes - kbc.bufferCount - kbc.owedBytes; }

void push(const KeyCode& k) {
  for (int i = 0; i < k.count; ++i)
    kbc.buffer[(kbc.bufferHead + kbc.bufferCount++) % kBufferBytes] = k.bytes[i];
}

// A whole key code into the keyboard's buffer, if it has room: room for the
// code and, for a make, for its break as well as for the breaks owed.
void take(const KeyCode& k) {
  if (k.bytes[0] == 0xE1) {
    if (k.count <= room()) push(k);
    return;
  }
  int extended = k.bytes[0] == 0xE0 ? 1 : 0;
  uint8_t code = k.bytes[k.count - 1];
  bool& down = kbc.down[extended][code & 0x7F];
  bool& dropped = kbc.dropped[extended][code & 0x7F];
  if (code & 0x80) {
    if (down) {
      push(k);  // its room was kept
      down = false;
      kbc.owedBytes -= k.count;
    } else if (dropped) {
      dropped = false;
    } else if (k.count <= room()) {
      push(k);
    }
    return;
  }
  if (down) {
    if (k.count <= room()) push(k);  // a repeat: its break is owed already
  } else if (2 * k.count <= room()) {
    push(k);
    down = true;
    dropped = false;
    kbc.owedBytes += k.count;
  } else {
    dropped = true;
  }
}

// Every byte typed by nowNs, in order, to the keyboard's buffer, a key at a
// time. A prefix whose code is not typed with it (a host that sends bytes
// one by one) goes on its own, and so do the bytes that follow it.
void type(int64_t nowNs) {
  auto due = [nowNs](size_t i) { return i < kbc.typed.size() && kbc.typed[i].atNs <= nowNs; };
  while (due(0)) {
    uint8_t first = kbc.typed.front().value;
    int wanted = kbc.continuation > 0 ? 1 : first == 0xE0 ? 2 : first == 0xE1 ? kPauseBytes : 1;
    int count = 1;
    while (count < wanted && due(static_cast<size_t>(count))) ++count;
    KeyCode k{};
    for (int i = 0; i < count; ++i) {
      k.bytes[i] = kbc.typed.front().value;
      kbc.typed.pop_front();
    }
    k.count = count;
    if (count == wanted && kbc.continuation == 0) {
      take(k);
      continue;
    }
    if (kbc.continuation > 0) {
      --kbc.continuation;
    } else {
      kbc.continuation = wanted - count;
    }
    if (count <= room()) push(k);
  }
}

// When the next byte reaches the output buffer, if nothing else changes.
int64_t arrivalNs() {
  if (kbc.full) return kNever;
  int64_t at;
  if (kbc.bufferCount > 0) {
    at = 0;
  } else if (!kbc.typed.empty()) {
    at = kbc.typed.front().atNs;
  } else {
    return kNever;
  }
  return at > kbc.readyNs ? at : kbc.readyNs;
}

}  // namespace

void reset() {
  kbc = Kbc{};
  clock::scheduleChanged();
}

void queueBytes(const uint8_t* bytes, size_t count, int64_t atNs) {
  clock::scheduleChanged();  // a byte may arrive before the next known event
  for (size_t i = 0; i < count; ++i) kbc.typed.push_back({bytes[i], atNs});
}

size_t pendingBytes() {
  return kbc.typed.size() + static_cast<size_t>(kbc.bufferCount) + (kbc.full ? 1 : 0);
}

void advanceTo(int64_t nowNs) {
  type(nowNs);
  // While bit 7 of port B is high the keyboard interface is held clear: no
  // byte comes in until the pulse ends.
  if (kbc.portB & 0x80) return;
  if (arrivalNs() > nowNs || kbc.bufferCount == 0) return;
  kbc.outputBuffer = kbc.buffer[kbc.bufferHead];
  kbc.bufferHead = (kbc.bufferHead + 1) % kBufferBytes;
  --kbc.bufferCount;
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
