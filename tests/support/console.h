// The program's standard output caught in a string instead of the test log.
#pragma once

#include <string>

#include "pc/host.h"

namespace support {

// Host hooks that append everything the program writes to text (and do
// nothing else).
inline pc::HostHooks consoleInto(std::string& text) {
  pc::HostHooks hooks;
  hooks.console = [](const char* written, size_t length, void* context) {
    static_cast<std::string*>(context)->append(written, length);
  };
  hooks.context = &text;
  return hooks;
}

}  // namespace support
