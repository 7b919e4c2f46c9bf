// The host's signals turned into requests to the emulated PC: SIGINT is a
// break (Ctrl-C), SIGTERM and SIGHUP end the run with 128 + the signal
// number. Either way the run ends on the run-time's exit path, so the exit
// hooks run and the front end gives the terminal or window back itself.
#pragma once

namespace host {

// Async-signal-safe: puts the terminal (or whatever the front end holds)
// back the way it was, for the emergency path below.
using EmergencyRestore = void (*)();

void InstallSignalHandlers();
// A second signal while the first is still unanswered means the run is not
// ending: the restore runs and the process leaves at once with 128 + signo.
void SetEmergencyRestore(EmergencyRestore restore);
// Also async-signal-safe, run on that path after the restore: removes what
// the launcher made for the run (the private DOS directory).
void SetEmergencyCleanup(EmergencyRestore cleanup);
// SIGWINCH seen since the last call (the terminal view re-lays its picture).
bool TakeWindowResize();

}  // namespace host
