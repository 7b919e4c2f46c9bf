// The demo's timing read off its trace: which port accesses begin and end
// the spans the timeline and the inside view's strip draw.
#include "host/core/timing_spans.h"

namespace host {
namespace {

constexpr uint16_t kPitControl = 0x43;
constexpr uint8_t kPitChannel0Mode3 = 0x36;  // the handler's restart of channel 0
constexpr uint16_t kInputStatus1 = 0x3DA;
constexpr uint16_t kCrtcIndex = 0x3D4, kCrtcData = 0x3D5;
constexpr uint8_t kStartHigh = 0x0C, kStartLow = 0x0D;
constexpr uint16_t kSequencerIndex = 0x3C4;

}  // namespace

void TimingSpans::Take(const pc::TraceEvent& e) {
  const int64_t t = e.timeNs;
  if (e.kind == pc::TraceKind::kIrq) {
    if (e.port == 0) {
      ++subTicks;
      if (subTicks >= 7) {
        waiting = true;
        waitFromNs = t;
        reads = 0;
      }
    }
    if (Overlaps(t, t)) irqs.push_back(Irq{t, e.port, e.port == 0 ? subTicks : 0});
    return;
  }
  if (e.kind == pc::TraceKind::kIn) {
    if (e.port == kInputStatus1 && waiting) ++reads;
    return;
  }
  if (e.port == kPitControl && e.value == kPitChannel0Mode3) {
    // A restart: the frame tick at the end of the wait (or, once, the
    // installation, which no wait precedes).
    if (waiting) {
      if (Overlaps(waitFromNs, t)) waits.push_back(Wait{waitFromNs, t, reads});
      if (Overlaps(t, t)) ticks.push_back(t);
    }
    waiting = false;
    subTicks = 0;
  } else if (e.port == kCrtcIndex) {
    crtcIndex = e.value;
  } else if (e.port == kCrtcData && crtcIndex == kStartHigh) {
    startHigh = e.value;
  } else if (e.port == kCrtcData && crtcIndex == kStartLow) {
    // FlipPages sets the display start: the frame drawn since the last one
    // is finished, and the main flow now waits for a frame tick.
    if (drawing && Overlaps(drawFromNs, t)) draws.push_back(Span{drawFromNs, t});
    drawing = false;
    if (Overlaps(t, t)) flips.push_back(Flip{t, startHigh << 8 | e.value});
    sawFlip = true;
    flipNs = t;
  } else if (e.port == kSequencerIndex && sawFlip && !drawing) {
    // The clear of the next draw page selects the planes: the wait is over.
    if (Overlaps(flipNs, t)) frameWaits.push_back(Span{flipNs, t});
    drawing = true;
    drawFromNs = t;
  }
}

}  // namespace host
