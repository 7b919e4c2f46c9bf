// The timing of the demo read off its port and interrupt trace: the timer
// interrupts with their SubTicks count, the retrace wait of every seventh
// and the frame tick it ends with, the main flow's FlipPages, frame wait and
// drawing. One reader for the timeline's SVG and the inside view's strip.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/host.h"

namespace host {

struct TimingSpans {
  struct Irq {
    int64_t ns;
    int line;
    int subTicks;  // IRQ0: the timer interrupts since the last restart, this one included
  };
  struct Wait {
    int64_t fromNs, toNs;  // the seventh interrupt, the timer restart
    long reads;            // input status reads until the retrace showed
  };
  struct Flip {
    int64_t ns;
    unsigned page;
  };
  struct Span {
    int64_t fromNs, toNs;
  };

  // What is kept: what overlaps [fromNs, toNs). The events are read from
  // the run's start or, for counts that are right, from before a restart.
  int64_t fromNs = 0, toNs = 0;

  std::vector<Irq> irqs;
  std::vector<Wait> waits;
  std::vector<int64_t> ticks;
  std::vector<Flip> flips;
  std::vector<Span> frameWaits, draws;

  // The events in the order of the trace.
  void Take(const pc::TraceEvent& e);

 private:
  bool Overlaps(int64_t from, int64_t to) const { return to >= fromNs && from < toNs; }

  int subTicks = 0;
  bool waiting = false;
  int64_t waitFromNs = 0;
  long reads = 0;
  uint8_t crtcIndex = 0;
  unsigned startHigh = 0;
  bool sawFlip = false, drawing = false;
  int64_t flipNs = 0, drawFromNs = 0;
};

}  // namespace host
