// What the devices, DOS and the run-time share inside the emulated PC.
#pragma once

#include <csignal>
#include <cstdint>

#include "pc/host.h"

namespace pc::detail {

// Thrown by halt() once the exit hooks have run; runProgram catches it. The
// system never catches it, so it unwinds straight out of any depth,
// interrupt handlers included.
struct ProcessExit {
  int exitCode;
};

extern HostHooks hostHooks;

// Async-signal-safe requests from the host; 0 = none.
extern volatile std::sig_atomic_t pendingTermination;  // exit code + 1

// A pending break or termination request ends the run here: called at DOS
// calls and at instruction boundaries.
void deliverTermination();
// A request deliverTermination would act on (none is acted on while the
// exit hooks run).
bool terminationPending();

void resetRuntime();

}  // namespace pc::detail
