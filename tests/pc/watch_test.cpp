// The watched ring an inside view reads, and the beam position it plots
// each event at.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pc/host.h"
#include "pc/pc.h"
#include "pc/vga.h"
#include "tests/support/machine.h"

namespace {

using support::Machine;

class Watch : public Machine {
 protected:
  void TearDown() override {
    pc::watchEvents(false);
    Machine::TearDown();
  }
};

std::vector<pc::TraceEvent> watched(int64_t fromNs, size_t max = pc::kWatchedEvents) {
  std::vector<pc::TraceEvent> out(max);
  out.resize(pc::watchedEvents(fromNs, out.data(), max));
  return out;
}

TEST_F(Watch, KeepsTheTracesLastEventsFromAMoment) {
  EXPECT_TRUE(watched(0).empty()) << "nothing is kept unwatched";
  pc::watchEvents(true);
  pc::setVideoMode(0x13);
  const size_t from = support::traceSize();
  // More than the ring holds: the oldest drop out, the newest stay in order.
  const size_t total = pc::kWatchedEvents + 1000;
  for (size_t i = 0; i < total; ++i) pc::outb(0x3C4, static_cast<uint8_t>(i));
  // (with the BIOS's timer interrupts among them)
  const std::vector<pc::TraceEvent> traced = support::events(from);
  ASSERT_GE(traced.size(), total);
  const std::vector<pc::TraceEvent> all = watched(0);
  ASSERT_EQ(all.size(), pc::kWatchedEvents);
  EXPECT_TRUE(std::equal(all.begin(), all.end(), traced.end() - pc::kWatchedEvents));
  // From a moment: the first at or after it, and no more than asked for.
  const int64_t at = traced[traced.size() - 10].timeNs;
  const std::vector<pc::TraceEvent> last = watched(at);
  ASSERT_EQ(last.size(), 10u);
  EXPECT_EQ(last.front(), traced[traced.size() - 10]);
  EXPECT_EQ(watched(at, 3).size(), 3u);
  EXPECT_TRUE(watched(traced.back().timeNs + 1).empty());
  // A reset, or watching anew, starts from nothing.
  pc::reset(pc::ClockMode::kVirtual);
  EXPECT_TRUE(watched(0).empty());
  pc::outb(0x80, 1);
  EXPECT_EQ(watched(0).size(), 1u) << "watching stays on across a reset";
}

TEST_F(Watch, PlacesTheBeamOfMode13h) {
  support::busyUntil(5'000'000);
  pc::setVideoMode(0x13);
  const int64_t start = pc::nowNs();
  // The ns of dot d after the mode set: the first one at which it has begun.
  auto dotNs = [start](int64_t d) {
    return start + (d * 1'000'000'000 + 25'175'000 - 1) / 25'175'000;
  };
  const int64_t retrace = pc::vga::nextRetraceStartNs(start);
  struct Case {
    int64_t timeNs;
    int64_t frame;
    int32_t line, dot;
  } cases[] = {
      {start - 1, -1, 0, 0},  // before the mode's timing began
      {start, 0, 0, 0},
      {dotNs(799), 0, 0, 799},
      {dotNs(800) - 1, 0, 0, 799},
      {dotNs(800), 0, 1, 0},
      {dotNs(400 * 800 + 640), 0, 400, 640},  // the first blank dot below the picture
      {retrace, 0, 412, 0},
      {dotNs(449 * 800), 1, 0, 0},
      {dotNs(10 * 449 * 800 + 123 * 800 + 456), 10, 123, 456},
  };
  for (const Case& c : cases) {
    const pc::BeamPosition b = pc::beamAt(c.timeNs);
    EXPECT_EQ(b.frame, c.frame) << c.timeNs - start;
    if (c.frame < 0) continue;
    EXPECT_EQ(b.line, c.line) << c.timeNs - start;
    EXPECT_EQ(b.dot, c.dot) << c.timeNs - start;
  }
  const pc::BeamPosition b = pc::beamAt(start);
  EXPECT_EQ(b.dotsPerLine, 800);
  EXPECT_EQ(b.linesPerFrame, 449);
  EXPECT_EQ(b.activeDots, 640);
  EXPECT_EQ(b.activeLines, 400);
}

}  // namespace
