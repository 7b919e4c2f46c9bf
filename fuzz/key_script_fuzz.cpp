// libFuzzer target: the key-script parser (--keys). A refusal is one
// printable line naming the script's line; an accepted script's events are
// in time order, each with bytes to send, at times a run can reach.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/finding.h"
#include "host/core/key_script.h"

namespace {
constexpr const char* kTarget = "key_script_fuzz";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<host::KeyEvent> events;
  std::string error;
  if (!host::ParseKeyScript(text, events, error)) {
    if (error.empty()) fuzzcheck::Finding(kTarget, "a refusal without a reason");
    if (!fuzzcheck::IsOneSafeLine(error))
      fuzzcheck::Finding(kTarget, "a refusal that is not one printable line");
    return 0;
  }
  int64_t before = 0;
  for (const host::KeyEvent& e : events) {
    if (e.atNs < before) fuzzcheck::Finding(kTarget, "events out of time order");
    if (e.bytes.empty()) fuzzcheck::Finding(kTarget, "an event without bytes");
    before = e.atNs;
  }
  return 0;
}
