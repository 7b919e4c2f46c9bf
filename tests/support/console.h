// The program's standard output kept off the test log: caught in a string,
// or dropped.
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

// Host hooks that drop everything the program writes, for runs whose output
// nobody reads.
inline pc::HostHooks consoleDropped() {
  pc::HostHooks hooks;
  hooks.console = [](const char*, size_t, void*) {};
  return hooks;
}

}  // namespace support
