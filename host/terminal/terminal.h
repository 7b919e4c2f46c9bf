// The terminal view: truecolor (or 256-colour) half blocks on standard
// output, keys from the terminal (terminal_view.cpp).
// It runs the system once (RunSystem) with its own clock and hooks, gives
// back whatever it took of the host, and returns the system's exit code.
#pragma once

#include "host/core/session.h"
#include "host/exit_status.h"

namespace host {

int RunTerminalView(Session& session);

}  // namespace host
