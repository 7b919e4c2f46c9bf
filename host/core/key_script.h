// Key scripts (--keys): scan code bytes to be fed to the keyboard controller
// at given emulated times. The format is described in the --help text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct KeyEvent {
  int64_t atNs;
  std::vector<uint8_t> bytes;
};

// Parses a script's text; events come back in time order (lines of equal
// time in file order). On an error returns false with "LINE: reason".
bool ParseKeyScript(const std::string& text, std::vector<KeyEvent>& events, std::string& error);

// Reads and parses the file; errors name it.
bool ReadKeyScript(const std::string& path, std::vector<KeyEvent>& events, std::string& error);

}  // namespace host
