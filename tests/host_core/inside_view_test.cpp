// The inside view against the demo itself: one run in virtual time, looked
// inside at a retrace well into the spin, its pages against the picture the
// adapter scanned out there and its event viewer against the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/demo.h"
#include "host/core/inside_view.h"
#include "host/core/key_codes.h"
#include "pc/host.h"
#include "render/frame.h"
#include "tests/support/scratch_dir.h"

namespace host {
namespace {

constexpr uint64_t kLookAtRetrace = 120;

// What the run left for the tests: the look, the picture of that retrace
// and the trace up to it.
struct LookedRun {
  InsideLook look;
  PageRoles roles{};
  pc::Picture picture{};
  pc::Picture pages[3]{};  // the adapter's own reading of each page offset then
  ShownPicture shown;
  std::vector<pc::TraceEvent> trace;
  std::vector<std::pair<int64_t, uint16_t>>
      latched;  // every retrace's time and latched start address
  bool looked = false;
};
LookedRun* run = nullptr;

void AtRetrace(const pc::Picture& p, void*) {
  run->latched.emplace_back(p.timeNs, p.startAddress);
  if (run->looked || p.retraceCount != kLookAtRetrace) return;
  run->roles = PageRoles{PageRing.drawPage, PageRing.shownPage, PageRing.sparePage};
  LookInside(&run->roles, run->look);
  run->picture = p;
  for (int i = 0; i < 3; ++i) pc::pictureOfPage(static_cast<uint16_t>(i * 0x4000), run->pages[i]);
  run->shown.Take(p);
  size_t n = 0;
  const pc::TraceEvent* e = pc::traceEvents(n);
  run->trace.assign(e, e + n);
  run->looked = true;
  const uint8_t escape[] = {0x01, 0x81};
  pc::queueKeyBytes(escape, 2);
}

class InsideView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    support::ScratchDir dir("inside-view");
    run = new LookedRun;
    pc::HostHooks hooks;
    hooks.present = AtRetrace;
    hooks.console = [](const char*, size_t, void*) {};
    pc::setHostHooks(hooks);
    pc::reset(pc::ClockMode::kVirtual);
    pc::traceToMemory(true);
    pc::watchEvents(true);
    pc::runProgram(DemoMain);
    pc::watchEvents(false);
    pc::traceToMemory(false);
    pc::traceClear();
    pc::setHostHooks(pc::HostHooks{});
  }
  static void TearDownTestSuite() {
    delete run;
    run = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(run->looked); }
};

TEST_F(InsideView, PagesAreVideoMemoryAsTheAdapterShowsIt) {
  const InsideLook& look = run->look;
  // The shown page is the picture the adapter scanned out at this retrace.
  const int shown = run->picture.startAddress / 0x4000;
  ASSERT_EQ(run->picture.startAddress % 0x4000, 0);
  EXPECT_EQ(std::memcmp(look.pages[shown], run->picture.index, sizeof run->picture.index), 0);
  // Each page is the adapter's own reading of that offset, and the ring's
  // roles are the three pages.
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(std::memcmp(look.pages[p], run->pages[p].index, sizeof run->pages[p].index), 0)
        << "page " << p;
  }
  // The drawn page differs from the shown one: it is being drawn.
  EXPECT_NE(std::memcmp(look.pages[look.roles.drawPage / 0x4000], look.pages[shown],
                        sizeof look.pages[0]),
            0);
  EXPECT_EQ(look.roles.shownPage, look.startRegister);
  std::vector<uint16_t> roles = {look.roles.drawPage, look.roles.shownPage, look.roles.sparePage};
  std::sort(roles.begin(), roles.end());
  EXPECT_EQ(roles, (std::vector<uint16_t>{0x0000, 0x4000, 0x8000}));
  EXPECT_EQ(std::memcmp(look.dac, run->picture.dac, sizeof look.dac), 0);
}

TEST_F(InsideView, EveryAccessOfTheLastFrameIsPlottedOnceWhereTheBeamWas) {
  const InsideLook& look = run->look;
  ASSERT_EQ(look.dotsPerLine, 800);
  ASSERT_EQ(look.linesPerFrame, 449);
  // The retrace of this picture starts the frame's line 412: the last whole
  // frame began 412 lines before the retrace one frame earlier.
  constexpr int64_t hz = 25'175'000;
  const int64_t frameDots = 800 * 449;
  auto dotsFrom = [](int64_t fromNs, int64_t t) { return (t - fromNs) * hz / 1'000'000'000; };
  const int64_t retrace = run->picture.timeNs;
  // Trace lines of that frame: those between its first and its last dot.
  std::vector<pc::TraceEvent> expected;
  for (const pc::TraceEvent& e : run->trace) {
    const int64_t d =
        dotsFrom(retrace, e.timeNs) + 412 * 800 + frameDots;  // 0: the last frame's line 0
    if (d >= 1 && d < frameDots - 1) expected.push_back(e);
  }
  ASSERT_GT(expected.size(), 1000u);
  size_t matched = 0;
  for (const PlottedEvent& p : look.frameEvents) {
    const int64_t d = dotsFrom(retrace, p.event.timeNs) + 412 * 800 + frameDots;
    // Exact in the adapter, within a dot when counted from a retrace's
    // first whole nanosecond.
    EXPECT_NEAR(p.line * 800 + p.dot, d, 1) << p.event.timeNs;
    if (d >= 1 && d < frameDots - 1) ++matched;
  }
  EXPECT_EQ(matched, expected.size());
  EXPECT_LE(look.frameEvents.size(), expected.size() + 4)
      << "an event plotted twice, or one of another frame";
  for (const PlottedEvent& p : look.frameEvents) {
    EXPECT_TRUE(std::find_if(expected.begin(), expected.end(),
                             [&](const pc::TraceEvent& e) {
                               return e.timeNs == p.event.timeNs && e.port == p.event.port &&
                                      e.value == p.event.value;
                             }) != expected.end() ||
                p.line * 800 + p.dot < 2 || p.line * 800 + p.dot >= frameDots - 2);
  }
}

TEST_F(InsideView, TheRetraceWaitSeesRetraceFromLine412) {
  // The first read of 3DAh with bit 3 set comes within a bus cycle (25
  // dots) of line 412; the read before it on line 411's end.
  const std::vector<PlottedEvent>& events = run->look.frameEvents;
  const PlottedEvent* last = nullptr;
  int seen = 0;
  for (const PlottedEvent& p : events) {
    if (p.kind != AccessKind::kRetraceWait) continue;
    if ((p.event.value & 0x08) != 0 && last != nullptr && (last->event.value & 0x08) == 0) {
      EXPECT_EQ(p.line, 412);
      EXPECT_LT(p.dot, 26);
      EXPECT_EQ(last->line, 411);
      EXPECT_GE(last->dot, 800 - 26);
      ++seen;
    }
    last = &p;
  }
  EXPECT_EQ(seen, 1);
  // The start address is written once a frame, both halves, and the draw's
  // Map Mask writes are there.
  EXPECT_EQ(run->look.frameCounts[static_cast<int>(AccessKind::kStartAddress)], 4);
  EXPECT_GT(run->look.frameCounts[static_cast<int>(AccessKind::kMapMask)], 100);
}

TEST_F(InsideView, ThePictureLaneHasThePageEachRetraceLatched) {
  // Read from the trace (the retrace wait's first read in retrace, the
  // start address written last before it), against the adapter's own latch.
  const auto& latches = run->look.latches;
  ASSERT_GE(latches.size(), 5u);
  for (const auto& latch : latches) {
    // Named apart: clang 14 does not let a lambda capture a structured binding.
    const int64_t timeNs = latch.first;
    const auto page = latch.second;
    auto at = std::find_if(run->latched.begin(), run->latched.end(),
                           [&](const std::pair<int64_t, uint16_t>& l) {
                             return timeNs >= l.first && timeNs < l.first + 2'000;
                           });
    ASSERT_NE(at, run->latched.end()) << "no retrace starts just before " << timeNs;
    EXPECT_EQ(page, at->second) << timeNs;
  }
}

TEST_F(InsideView, TheStripsTimerLanesAreTheTraceOfItsLast100Ms) {
  // Counted over the whole trace from the run's start, as the timeline
  // counts: the strip's SubTicks are right from its left edge on.
  const TimingSpans& t = run->look.timing;
  const int64_t from = run->look.nowNs - 100'000'000;
  std::vector<int64_t> restarts, flips;
  std::vector<std::pair<int64_t, int>> timer;  // IRQ0 and its SubTicks
  int subTicks = 0;
  uint8_t crtcIndex = 0;
  for (const pc::TraceEvent& e : run->trace) {
    const bool in = e.timeNs >= from;
    if (e.kind == pc::TraceKind::kIrq && e.port == 0) {
      ++subTicks;
      if (in) timer.emplace_back(e.timeNs, subTicks);
    } else if (e.kind == pc::TraceKind::kOut && e.port == 0x43 && e.value == 0x36) {
      if (in) restarts.push_back(e.timeNs);
      subTicks = 0;
    } else if (e.kind == pc::TraceKind::kOut && e.port == 0x3D4) {
      crtcIndex = e.value;
    } else if (e.kind == pc::TraceKind::kOut && e.port == 0x3D5 && crtcIndex == 0x0D && in) {
      flips.push_back(e.timeNs);
    }
  }
  ASSERT_GE(restarts.size(), 6u);
  EXPECT_EQ(t.ticks, restarts);
  ASSERT_EQ(t.flips.size(), flips.size());
  for (size_t i = 0; i < flips.size(); ++i) EXPECT_EQ(t.flips[i].ns, flips[i]);
  std::vector<std::pair<int64_t, int>> lane;
  for (const TimingSpans::Irq& q : t.irqs) {
    if (q.line == 0) lane.emplace_back(q.ns, q.subTicks);
  }
  EXPECT_EQ(lane, timer);
  // Each wait ends at a frame tick, and the main flow draws between flips.
  ASSERT_FALSE(t.waits.empty());
  for (const TimingSpans::Wait& w : t.waits)
    EXPECT_NE(std::find(restarts.begin(), restarts.end(), w.toNs), restarts.end()) << w.toNs;
  ASSERT_FALSE(t.draws.empty());
  for (const TimingSpans::Span& d : t.draws)
    EXPECT_NE(std::find(flips.begin(), flips.end(), d.toNs), flips.end()) << d.toNs;
}

TEST(AccessClassifier, DataPortsMeanWhatTheirIndexSays) {
  using pc::TraceKind;
  struct Case {
    TraceKind kind;
    uint16_t port;
    uint8_t value;
    AccessKind expected;
  } cases[] = {
      {TraceKind::kOut, 0x3C4, 0x02, AccessKind::kMapMask},
      {TraceKind::kOut, 0x3C5, 0x0F, AccessKind::kMapMask},
      {TraceKind::kOut, 0x3C4, 0x01, AccessKind::kSequencer},
      {TraceKind::kIn, 0x3C5, 0x01, AccessKind::kSequencer},
      {TraceKind::kOut, 0x3D4, 0x0C, AccessKind::kStartAddress},
      {TraceKind::kOut, 0x3D5, 0x40, AccessKind::kStartAddress},
      {TraceKind::kOut, 0x3D4, 0x11, AccessKind::kCrtc},
      {TraceKind::kOut, 0x3D5, 0x0E, AccessKind::kCrtc},
      {TraceKind::kIn, 0x3DA, 0x09, AccessKind::kRetraceWait},
      {TraceKind::kOut, 0x3C9, 0x3F, AccessKind::kDac},
      {TraceKind::kOut, 0x20, 0x20, AccessKind::kPicEoi},
      {TraceKind::kIn, 0x60, 0x81, AccessKind::kKeyboard},
      {TraceKind::kIrq, 0, 0, AccessKind::kIrq},
      {TraceKind::kOut, 0x43, 0x36, AccessKind::kPit},
      {TraceKind::kIn, 0x80, 0xFF, AccessKind::kOther},
  };
  AccessClassifier classifier;
  for (const Case& c : cases) {
    uint8_t index = 0;
    EXPECT_EQ(classifier.Classify(pc::TraceEvent{0, c.kind, c.port, c.value}, index), c.expected)
        << std::hex << c.port << " " << int(c.value);
  }
}

TEST_F(InsideView, TheMouseNamesTheAccessItPointsAt) {
  const InsideLook& look = run->look;
  std::vector<uint32_t> pixels(kInsideWidth * kInsideHeight);
  // A start address write: plotted in its colour where the beam was, and
  // named under the mouse.
  const PlottedEvent* start = nullptr;
  for (const PlottedEvent& p : look.frameEvents) {
    if (p.kind == AccessKind::kStartAddress && p.event.port == 0x3D5) start = &p;
  }
  ASSERT_NE(start, nullptr);
  DrawInside(look, run->shown, InsideHand{}, pixels.data());
  const int x = kEventViewerX + start->dot, y = kEventViewerY + start->line;
  const std::string named = AccessUnderMouse(look, x, y);
  EXPECT_EQ(
      named.rfind("out 03D5 " + std::string(1, "0123456789ABCDEF"[start->event.value >> 4]), 0), 0u)
      << named;
  EXPECT_NE(named.find("at line " + std::to_string(start->line) + ", dot " +
                       std::to_string(start->dot) + ", "),
            std::string::npos)
      << named;
  EXPECT_NE(named.find("(start address)"), std::string::npos) << named;
  // Its mark is drawn there, in another colour than a blank place, where
  // the mouse names nothing: the first dot of the displayed part with no
  // access within half a bus cycle of it.
  int blankDot = -1, blankLine = 200;
  for (int d = 0; d < 640 && blankDot < 0; ++d) {
    if (std::none_of(look.frameEvents.begin(), look.frameEvents.end(), [&](const PlottedEvent& p) {
          return std::abs(p.dot - d) <= 14 && std::abs(p.line - blankLine) <= 2;
        })) {
      blankDot = d;
    }
  }
  ASSERT_GE(blankDot, 0);
  const int bx = kEventViewerX + blankDot, by = kEventViewerY + blankLine;
  EXPECT_NE(pixels[static_cast<size_t>(y) * kInsideWidth + x],
            pixels[static_cast<size_t>(by) * kInsideWidth + bx]);
  EXPECT_EQ(AccessUnderMouse(look, bx, by), "") << "nothing there";
  // Beside a mark, within half a bus cycle, the mouse still names it.
  EXPECT_EQ(AccessUnderMouse(look, x + 10, y), named);
}

TEST(InsideClock, SlowsStopsAndGoesOnWhereItStood) {
  InsideClock clock;
  clock.Reanchor(1'000'000, 50'000'000);
  EXPECT_FALSE(clock.Active());
  EXPECT_EQ(clock.EmulatedAt(3'000'000), 52'000'000);
  for (int i = 0; i < 3; ++i) clock.Slower();
  EXPECT_EQ(clock.slowdown, 8);
  EXPECT_EQ(clock.State(), "running at 1/8x");
  EXPECT_EQ(clock.EmulatedAt(9'000'000), 51'000'000);
  EXPECT_EQ(clock.HostAt(51'000'000), 9'000'000);
  for (int i = 0; i < 10; ++i) clock.Slower();
  EXPECT_EQ(clock.slowdown, InsideClock::kSlowest);
  // Paused, the clock stands where it was whatever the host's time; going on
  // takes up from there.
  clock.paused = true;
  clock.Reanchor(20'000'000, clock.EmulatedAt(20'000'000));
  EXPECT_EQ(clock.EmulatedAt(900'000'000), clock.anchorEmulatedNs);
  for (int i = 0; i < 10; ++i) clock.Faster();
  clock.paused = false;
  const int64_t stood = clock.anchorEmulatedNs;
  clock.Reanchor(900'000'000, stood);
  EXPECT_EQ(clock.EmulatedAt(901'000'000), stood + 1'000'000);
  EXPECT_FALSE(clock.Active());
}

TEST(InsideClock, StepsToTheRetraceAndBy100Us) {
  InsideClock clock;
  // Paused at host 1 s where the PC's own pace stood at 700 ms; the PC's
  // sleep waits for a retrace at 705 ms.
  EXPECT_FALSE(clock.Press(InsideKey::kPause, 1'000'000'000, 700'000'000));
  EXPECT_TRUE(clock.Holding());
  clock.SleepBegins(705'000'000);
  EXPECT_TRUE(clock.Waiting(5'000'000'000)) << "paused, the sleep lasts";
  EXPECT_EQ(clock.SleepEnds(5'000'000'000), 700'000'000) << "and the PC stands";
  // N: to that retrace, and paused there.
  clock.Press(InsideKey::kStepFrame, 5'100'000'000, 0);
  EXPECT_FALSE(clock.Waiting(5'100'000'000));
  EXPECT_EQ(clock.SleepEnds(5'100'000'000), 705'001'000)
      << "a bus cycle past it, where its present has run";
  EXPECT_TRUE(clock.stepped) << "until the retrace's present looks";
  clock.stepped = false;
  // M: 100 us on from there, wherever the next sleep waits.
  clock.SleepBegins(719'000'000);
  clock.Press(InsideKey::kStepShort, 6'000'000'000, 0);
  EXPECT_EQ(clock.SleepEnds(6'000'000'000), 705'101'000);
  EXPECT_TRUE(clock.stepped);
  EXPECT_EQ(clock.SleepEnds(9'000'000'000), 705'101'000) << "still paused";
  // Going on at 1x: the PC's pace again, from where the clock stood.
  EXPECT_TRUE(clock.Press(InsideKey::kPause, 9'000'000'000, 0));
  EXPECT_EQ(clock.anchorEmulatedNs, 705'101'000);
  EXPECT_FALSE(clock.Holding());
}

TEST(InsideClock, AStepAskedWithThePauseGoesToTheRetraceItsSleepWaitsFor) {
  // Space and N in one batch of events, while the PC runs at its own pace
  // toward 710 ms: the pause stands where the host was (712 ms, past what
  // the PC has run), and the step is taken once the PC sleeps toward its
  // next retrace (724 ms), not to that moment.
  InsideClock clock;
  clock.Press(InsideKey::kPause, 1'000'000'000, 712'000'000);
  clock.Press(InsideKey::kStepFrame, 1'000'000'000, 712'000'000);
  clock.SleepBegins(724'000'000);
  EXPECT_FALSE(clock.Waiting(1'001'000'000));
  EXPECT_EQ(clock.SleepEnds(1'001'000'000), 724'001'000);
  EXPECT_TRUE(clock.paused);
}

TEST(InsideKeys, TheViewKeepsItsOwnKeysOnly) {
  EXPECT_EQ(InsideKeyOf(0x0C), InsideKey::kToggle);
  EXPECT_EQ(InsideKeyOf(0x2C), InsideKey::kPause);
  EXPECT_EQ(InsideKeyOf(0x11), InsideKey::kStepFrame);
  EXPECT_EQ(InsideKeyOf(usage::kEscape), InsideKey::kNone) << "Escape always reaches the PC";
  EXPECT_EQ(InsideKeyOf(0x04), InsideKey::kNone);
}

}  // namespace
}  // namespace host
