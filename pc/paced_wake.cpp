// The paced wake-ups after a key (see paced_wake.h).
#include "pc/paced_wake.h"

#include <limits>

#include "pc/vga.h"

namespace pc::paced_wake {
namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// The wake-ups after one key: the work after the next retrace or two.
constexpr int kKeyWakes = 2;

struct PacedWake {
  // The last retrace start passed and the one expected next; how long after
  // a retrace the program's longest stretch of work without a pause ended,
  // in the frame of workFrameNs and in the last frame before it that had
  // work; the longest stretch in workFrameNs.
  int64_t lastRetraceNs = -1;
  int64_t expectedRetraceNs = -1;
  int64_t workFrameNs = -1;
  int64_t workNs = -1;
  int64_t workBeforeNs = -1;
  int64_t longestBusyNs = -1;
  int keyWakesLeft = 0;
};

PacedWake w;

}  // namespace

void reset() { w = PacedWake{}; }

void keyArrived() { w.keyWakesLeft = kKeyWakes; }

// One retrace a call unless the host fell behind; the timing may have
// changed in between.
void noteRetrace(int64_t t) {
  int64_t r = w.expectedRetraceNs;
  if (r < 0 || r > t) r = t;
  for (int64_t n = vga::nextRetraceStartNs(r + 1); n <= t; n = vga::nextRetraceStartNs(r + 1))
    r = n;
  w.lastRetraceNs = r;
  w.expectedRetraceNs = vga::nextRetraceStartNs(t + 1);
}

void noteWork(int64_t nowNs, int64_t pauseEndNs) {
  if (w.workFrameNs != w.lastRetraceNs) {
    // A peak that decays: frames differ, and a wake-up before the work is
    // done is one wasted.
    if (w.workNs > 0)
      w.workBeforeNs = w.workNs > w.workBeforeNs * 3 / 4 ? w.workNs : w.workBeforeNs * 3 / 4;
    w.workNs = -1;
    w.longestBusyNs = -1;
    w.workFrameNs = w.lastRetraceNs;
  }
  int64_t busy = nowNs - pauseEndNs;
  if (busy > w.longestBusyNs && w.lastRetraceNs >= 0) {
    w.longestBusyNs = busy;
    w.workNs = nowNs - w.lastRetraceNs;
  }
}

int64_t wakeNs(int64_t target, int64_t retraceNs, bool busy) {
  int64_t wake = retraceNs == kNever ? target : retraceNs;
  if (busy && w.keyWakesLeft > 0 && retraceNs != kNever && w.lastRetraceNs >= 0) {
    int64_t work =
        w.workFrameNs == w.lastRetraceNs && w.workNs > w.workBeforeNs ? w.workNs : w.workBeforeNs;
    int64_t done = w.lastRetraceNs + work + work / 8 + 500'000;
    if (work > 0 && done > target && done < retraceNs) {
      wake = done;
      --w.keyWakesLeft;
    }
  }
  return wake;
}

}  // namespace pc::paced_wake
