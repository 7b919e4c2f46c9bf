// The host's signals turned into requests to the emulated PC: SIGINT is a
// break (Ctrl-C); SIGTERM, SIGHUP and every other signal whose default is to
// end the process (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM) end the run with
// 128 + the signal number. Either way the run ends on the run-time's exit
// path, so the exit hooks run and the front end gives the terminal or window
// back itself; after a SIGINT the launcher then ends by SIGINT itself, as
// shells expect of a program the user interrupted. SIGTSTP gives the terminal back before the
// process stops, and SIGCONT takes it again.
#pragma once

#include <cstdint>

namespace host {

// Async-signal-safe: puts the terminal (or whatever the front end holds)
// back the way it was, for the emergency path below.
using EmergencyRestore = void (*)();

void InstallSignalHandlers();
// A second signal while the first is still unanswered means the run is not
// ending: the restore runs and the process leaves at once with 128 + signo.
void SetEmergencyRestore(EmergencyRestore restore);
// Async-signal-safe: what the front end holds, given back before a stop
// (SIGTSTP, Ctrl-Z) and taken again when the process continues. Null: the
// process stops as it is.
void SetSuspendHooks(EmergencyRestore giveBack, EmergencyRestore takeAgain);
// A signal that ends the run has come (outputs may then give up waiting).
bool EndingRequested();
// That signal's number (0: none yet).
int EndingSignal();
// Asks the emulated PC again to end the run for that signal, if one came: a
// PC reset forgets the request, and the signal may have come before it.
void RenewEndingRequest();
// Async-signal-safe: the process ends by signo with its default action
// (after a host SIGINT, so that a shell running it in a loop stops too).
[[noreturn]] void EndBySignal(int signo);
// Host monotonic nanoseconds spent stopped since the last call.
int64_t TakeStoppedNs();

// Also async-signal-safe, run on that path after the restore: removes what
// the launcher made for the run (the private DOS directory).
void SetEmergencyCleanup(EmergencyRestore cleanup);
// SIGWINCH seen since the last call (the terminal view re-lays its picture).
bool TakeWindowResize();
// Readable once a signal that ends the run has come: a paced front end
// polls it in its sleep, so the signal wakes the sleep (-1: none yet made).
int SignalWakeFd();
// Empties it after a wake-up.
void DrainSignalWake();

}  // namespace host
