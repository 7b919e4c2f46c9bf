// The port and interrupt trace inside the emulated PC (the host side is in
// pc/host.h).
#pragma once

#include <cstdint>

#include "pc/host.h"

namespace pc::trace {

extern bool enabled;  // memory or fd on: the bus skips recording otherwise

void reset();  // off, empty
void record(int64_t timeNs, TraceKind kind, uint16_t port, uint8_t value);
// Write out the lines still buffered for the fd.
void flush();

}  // namespace pc::trace
