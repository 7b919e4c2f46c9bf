// A clean virtual-time PC for each test, and the port trace as events or as
// short text lines ("out 3C4 04", "in 3DA 08", "irq 0") so that expected
// sequences read like the behaviour and failures print what happened.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/console.h"

namespace support {

inline std::string traceLine(const pc::TraceEvent& e) {
  char text[24];
  switch (e.kind) {
    case pc::TraceKind::kIn:
      std::snprintf(text, sizeof text, "in %03X %02X", e.port, e.value);
      break;
    case pc::TraceKind::kOut:
      std::snprintf(text, sizeof text, "out %03X %02X", e.port, e.value);
      break;
    case pc::TraceKind::kIrq:
      std::snprintf(text, sizeof text, "irq %u", e.port);
      break;
  }
  return text;
}

// The trace from event number from on.
inline std::vector<pc::TraceEvent> events(size_t from = 0) {
  size_t n = 0;
  const pc::TraceEvent* e = pc::traceEvents(n);
  if (from > n) from = n;
  return std::vector<pc::TraceEvent>(e + from, e + n);
}

inline size_t traceSize() {
  size_t n = 0;
  pc::traceEvents(n);
  return n;
}

inline std::vector<std::string> traceLines(const std::vector<pc::TraceEvent>& events) {
  std::vector<std::string> lines;
  for (const pc::TraceEvent& e : events) lines.push_back(traceLine(e));
  return lines;
}

// The trace lines an operation produced.
template <typename Fn>
std::vector<std::string> linesOf(Fn&& fn) {
  size_t from = traceSize();
  fn();
  return traceLines(events(from));
}

// Times of the interrupts taken on one line.
inline std::vector<int64_t> irqTimes(uint16_t line) {
  std::vector<int64_t> times;
  for (const pc::TraceEvent& e : events()) {
    if (e.kind == pc::TraceKind::kIrq && e.port == line) times.push_back(e.timeNs);
  }
  return times;
}

// Let emulated time reach atNs (at least), pausing as a busy-wait does.
inline void idleUntil(int64_t atNs) {
  while (pc::nowNs() < atNs) pc::idle();
}

// Reach atNs to the bus cycle, by reads of a port nothing decodes.
inline void busyUntil(int64_t atNs) {
  while (pc::nowNs() < atNs) pc::inb(0x80);
}

// Programs channel 0 (mode 3, low byte then high byte) directly, not through
// the code under test.
inline void programPit(uint16_t divisor) {
  pc::outb(0x43, 0x36);
  pc::outb(0x40, static_cast<uint8_t>(divisor));
  pc::outb(0x40, static_cast<uint8_t>(divisor >> 8));
}

inline uint16_t crtcStartAddress() {
  return static_cast<uint16_t>(pc::vgaRegister(0x3D4, 0x0C) << 8 | pc::vgaRegister(0x3D4, 0x0D));
}

// The program's standard output, kept off the test log.
inline std::string console;

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    console.clear();
    pc::setHostHooks(consoleInto(console));
    pc::reset(pc::ClockMode::kVirtual);
    pc::traceToMemory(true);
  }
  void TearDown() override {
    pc::traceToMemory(false);
    pc::setHostHooks(pc::HostHooks{});
    pc::reset(pc::ClockMode::kVirtual);
  }
};

}  // namespace support

namespace pc {
inline bool operator==(const TraceEvent& a, const TraceEvent& b) {
  return a.timeNs == b.timeNs && a.kind == b.kind && a.port == b.port && a.value == b.value;
}
}  // namespace pc
