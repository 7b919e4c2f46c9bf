// How far a long headless run has come (the recorder, the timeline), on
// standard error: nothing for a run of a few seconds; then, on a terminal,
// one line that keeps being rewritten and is erased at the end, and
// elsewhere (a log) a line now and then.
#pragma once

namespace host {

// The run begins (host time starts counting).
void ProgressStart();
// Called often (every retrace): text() is asked for only when a line is due.
void ProgressNote(const char* (*text)(void* context), void* context);
// The run is over: a line being rewritten goes.
void ProgressEnd();

}  // namespace host
