// The port bus: an access that ends before every device's next event skips
// bringing the devices up to date when nothing traces it. The same program
// must then do exactly what it does with the trace on, where every access
// takes the whole path: the same values read, the same interrupts at the
// same moments, the same pictures at the same retraces.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/host.h"
#include "pc/pc.h"

namespace pc {
namespace {

// What a run shows from inside and outside: (what, emulated time, value).
struct Seen {
  int what;
  int64_t timeNs;
  uint32_t value;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> seen;

enum : int { kTimerIrq, kKeyIrq, kStatusChange, kPicture, kPoll, kCounterRead, kAttribute, kKinds };

void timerHandler() {
  seen.push_back({kTimerIrq, nowNs(), 0});
  outb(0x20, 0x20);
}

// Acknowledges the byte with a pulse of port 61h bit 7, which lets the next
// byte in, and ends the interrupt.
void keyHandler() {
  const uint8_t code = inb(0x60);
  seen.push_back({kKeyIrq, nowNs(), code});
  const uint8_t b = inb(0x61);
  outb(0x61, b | 0x80);
  outb(0x61, b);
  outb(0x20, 0x20);
}

// As Mode X programs do, with interrupts off around the index/data pair.
void setCrtc(uint8_t index, uint8_t value) {
  cli();
  outw(0x3D4, static_cast<uint16_t>(value << 8 | index));
  sti();
}

// Polls the input status a few thousand times, noting every change, with
// palette, Map Mask, store and attribute writes in between as a frame's
// drawing makes them.
void pollAndDraw(int polls) {
  uint8_t last = 0xFF;
  for (int i = 0; i < polls; ++i) {
    const uint8_t status = inb(0x3DA);
    if (status != last) seen.push_back({kStatusChange, nowNs(), status});
    last = status;
    if (i % 97 == 0) {
      outb(0x3C8, static_cast<uint8_t>(i));
      for (int c = 0; c < 3; ++c) outb(0x3C9, static_cast<uint8_t>(i + c));
      outw(0x3C4, 0x0F02);
      outb(0x3C5, static_cast<uint8_t>(1u << (i >> 1 & 3)));
      vramStore8(static_cast<uint16_t>(i * 13),
                 static_cast<uint8_t>(i));  // lands when its plane is enabled
    } else if (i % 97 == 48) {
      // An attribute index with no data after it: a status read sends the
      // 3C0h flip-flop back to the index.
      outb(0x3C0, 0x20);
      inb(0x3DA);
      outb(0x3C0, 0x31);  // the overscan colour, the picture left on
      outb(0x3C0, static_cast<uint8_t>(i));
      const uint8_t index = inb(0x3C0);
      seen.push_back({kAttribute, nowNs(), static_cast<uint32_t>(index << 8 | inb(0x3C1))});
    }
  }
}

// What a picture shows: its pixels and colours.
uint32_t contentOf(const Picture& p) {
  uint32_t h = 2166136261u;
  auto mix = [&h](const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
  };
  mix(&p.index[0][0], sizeof p.index);
  mix(&p.dac[0][0], sizeof p.dac);
  return h;
}

void program() {
  setVideoMode(0x13);
  setIntVec(0x08, timerHandler);
  setIntVec(0x09, keyHandler);
  outb(0x21, 0x00);
  // A timer period that falls between accesses, restarted mid-run.
  outb(0x43, 0x36);
  outb(0x40, 0x9B);
  outb(0x40, 0x2E);
  pollAndDraw(30000);
  outb(0x43, 0x34);
  outb(0x40, 0x00);
  outb(0x40, 0x10);
  // A counter read between edges.
  outb(0x43, 0x00);
  const uint8_t low = inb(0x40);
  const uint8_t high = inb(0x40);
  seen.push_back({kCounterRead, nowNs(), static_cast<uint32_t>(high << 8 | low)});
  pollAndDraw(20000);
  // Timing registers moved while the beam runs: the retrace moves with them.
  setCrtc(0x11, 0x0E);  // write protect off
  setCrtc(0x06, 0xA8);  // a frame of 426 lines, the retrace still in it
  pollAndDraw(20000);
  // A one-shot count: once it has run out, only the adapter has events, and
  // a timing change with no boundary of its own moves the next one.
  outb(0x43, 0x30);
  outb(0x40, 0x00);
  outb(0x40, 0x01);
  pollAndDraw(5000);
  for (int i = 0; i < 12; ++i) {
    outb(0x3C2, i % 2 ? 0x63 : 0x67);  // the 25 and the 28 MHz clock in turn
    pollAndDraw(3000 + 1777 * i);
  }
  outw(0x3D4, 0xB006);  // 434 lines
  pollAndDraw(20000);
  // A masked timer, then pauses that jump to the next events.
  outb(0x21, 0x01);
  for (int i = 0; i < 200; ++i) idle();
  outb(0x21, 0x00);
  pollAndDraw(10000);
}

std::vector<Seen> run(bool traced, bool watched = false) {
  seen.clear();
  reset(ClockMode::kVirtual);
  HostHooks hooks;
  hooks.present = [](const Picture& p, void*) {
    seen.push_back({kPicture, p.timeNs, static_cast<uint32_t>(p.retraceCount) ^ contentOf(p)});
  };
  hooks.poll = [](void*) { seen.push_back({kPoll, nowNs(), 0}); };
  setHostHooks(hooks);
  traceToMemory(traced);
  watchEvents(watched);
  // Keys arrive at moments of their own, one while another waits.
  const uint8_t keys[] = {0x1E, 0x9E, 0x01};
  queueKeyBytes(keys, 2, 12'345'678);
  queueKeyBytes(keys + 2, 1, 12'400'000);
  runProgram(program);
  watchEvents(false);
  traceToMemory(false);
  traceClear();
  setHostHooks(HostHooks{});
  return seen;
}

TEST(Bus, AnUntracedRunIsTheTracedRun) {
  const std::vector<Seen> traced = run(true);
  // Untraced, and watched by an inside view without the trace.
  for (bool watched : {false, true}) {
    const std::vector<Seen> other = run(false, watched);
    ASSERT_EQ(other.size(), traced.size()) << "watched " << watched;
    for (size_t i = 0; i < traced.size(); ++i) {
      ASSERT_EQ(other[i], traced[i]) << "watched " << watched << ", event " << i << " ("
                                     << traced[i].what << " at " << traced[i].timeNs << ")";
    }
  }
  // The run saw each kind of event.
  int counts[kKinds] = {};
  for (const Seen& s : traced) ++counts[s.what];
  for (int kind = 0; kind < kKinds; ++kind) EXPECT_GT(counts[kind], 0) << "kind " << kind;
}

}  // namespace
}  // namespace pc
