// The headless recorder: virtual time, a GIF and/or PNGs (recorder.cpp).
// It runs the system once (RunSystem) with its own clock and hooks, gives
// back whatever it took of the host, and returns the system's exit code.
#pragma once

#include "host/core/session.h"
#include "host/exit_status.h"

namespace host {

int RunRecorder(Session& session);

}  // namespace host
