// Paced time's early wake-ups after a key. A program answers a key at its
// frame tick and ends, or changes what it draws, in the few ms after it;
// the host would see that only at the retrace after. So for two frames
// after a key, a sleep that interrupts the program's work ends where that
// work is expected to be done: at the last retrace plus the time the work
// of the last frame that had any took to end, with a margin for a longer
// one. The clock tells it of retraces, pauses and keys, and asks it when to
// wake.
#pragma once

#include <cstdint>

namespace pc::paced_wake {

// Power-on: no frame seen, no key.
void reset();
// The host queued key bytes.
void keyArrived();
// A retrace start was passed (t: the emulated time now, at or after it).
void noteRetrace(int64_t t);
// The CPU pauses at nowNs; the pause before ended at pauseEndNs. A frame's
// work ends with its longest stretch without a pause (a retrace wait, the
// drawing), not with the short pauses around the frame tick.
void noteWork(int64_t nowNs, int64_t pauseEndNs);
// When a sleep toward target should end: at retraceNs (the first retrace
// start at or after target, or the largest int64_t when the adapter has
// none: then at target), or earlier where the work is expected to be done.
// busy: the sleep interrupts the program's work (a bus cycle, not a pause,
// met the horizon).
int64_t wakeNs(int64_t target, int64_t retraceNs, bool busy);

}  // namespace pc::paced_wake
