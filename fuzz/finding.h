// What the launcher-side fuzz targets count as a finding beside the
// sanitizers' own: a broken promise of the code under test, reported on one
// line that names the target, then an abort (libFuzzer keeps the input).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzcheck {

[[noreturn]] inline void Finding(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  std::abort();
}

// A message for a person: one line, printable ASCII only, so that nothing in
// an input can drive the terminal it is shown on.
inline bool IsOneSafeLine(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace fuzzcheck
