// Names and words from the command line or a key script, shown in messages:
// bytes outside printable ASCII (escape sequences among them) and the
// backslash as \xNN, so nothing a user passes can drive the terminal.
#pragma once

#include <cstdio>
#include <string>

namespace host {

inline std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace host
