// A clean virtual-time machine for each test, and views of its trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/host.h"
#include "pc/pc.h"

namespace pc::testing {

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    setHostHooks(HostHooks{});
    reset(ClockMode::kVirtual);
    traceToMemory(true);
  }
  void TearDown() override {
    traceToMemory(false);
    setHostHooks(HostHooks{});
  }

  static std::vector<TraceEvent> events() {
    size_t n = 0;
    const TraceEvent* e = traceEvents(n);
    return std::vector<TraceEvent>(e, e + n);
  }
  // Times of the interrupts taken on one line.
  static std::vector<int64_t> irqTimes(uint16_t line) {
    std::vector<int64_t> times;
    for (const TraceEvent& e : events()) {
      if (e.kind == TraceKind::kIrq && e.port == line) times.push_back(e.timeNs);
    }
    return times;
  }
  // Let emulated time reach atNs (at least), pausing as a busy-wait does.
  static void idleUntil(int64_t atNs) {
    while (nowNs() < atNs) idle();
  }
  // Reach atNs to the bus cycle, by reads of a port nothing decodes.
  static void busyUntil(int64_t atNs) {
    while (nowNs() < atNs) inb(0x80);
  }
  static void setTimerDivisor(uint16_t divisor) {
    outb(0x43, 0x36);
    outb(0x40, static_cast<uint8_t>(divisor));
    outb(0x40, static_cast<uint8_t>(divisor >> 8));
  }
};

}  // namespace pc::testing

namespace pc {
inline bool operator==(const TraceEvent& a, const TraceEvent& b) {
  return a.timeNs == b.timeNs && a.kind == b.kind && a.port == b.port && a.value == b.value;
}
}  // namespace pc
