// What the launcher's paced front ends (the window and the terminal view)
// share: their clock, and the sleep the emulated PC's clock asks them for.
#pragma once

#include <cstdint>

#include "pc/host.h"

namespace host {

// The window and the terminal run paced; with UNCHAINED_VIRTUAL_TIME=1 in
// the environment they run in virtual time instead, as fast as the host
// goes, so that a benchmark can measure everything they do but the waiting.
pc::ClockMode FrontEndClock();

// A paced front end's sleep: until the host time untilHostNs, or until
// inputFd (-1: none) is readable, or a signal that ends the run comes.
// Returns kInputReady and/or kInputGone (the descriptor hung up or failed).
// Time the process spent stopped (Ctrl-Z) is not caught up with afterwards.
constexpr int kInputReady = 1, kInputGone = 2;
int SleepUntil(int64_t untilHostNs, int inputFd);

// Paced, from a front end's hooks: the emulation is catching up with the
// host, behind it by more than a wake-up's own lateness. Input is then
// looked for at every retrace too, so that a key is stamped when the
// process could first see it, not once the catch-up is over.
bool CatchingUp();
// The emulated moment of a host moment, for queueing a key typed then (a
// key read during a catch-up is ahead of the emulation); 0, "now", in
// virtual time.
int64_t EmulatedMomentOf(int64_t hostNs);

}  // namespace host
