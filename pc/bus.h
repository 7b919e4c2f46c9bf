// The port bus inside the emulated PC (the system's side is in pc/pc.h).
#pragma once

#include <cstdint>

namespace pc::bus {

// Power-on state of the bus itself (it keeps none today).
void reset();

}  // namespace pc::bus
