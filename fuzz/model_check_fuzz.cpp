// libFuzzer target: the --model check (PrepareModelRun: the summary, the fit
// and the dry load on the emulated PC) and the advice after a loader limit.
// The first input byte chooses the options: bit 0 a --divisor (the next four
// bytes, as a single), bit 1 one --select name (the bytes up to a NUL), bit
// 2 --as-is; the rest is the file. A refusal carries one of the refusal
// statuses and a printable message; an acceptance points the driver at the
// image the program is given: the file's bytes as they are with --as-is,
// else the fitted (centred) copy, which is the file's size.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/demo.h"
#include "fuzz/finding.h"
#include "host/model_file.h"

namespace {
constexpr const char* kTarget = "model_check_fuzz";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  size_t at = 1;
  host::ModelRun run;
  run.label = "fuzz.3ds";
  if ((flags & 1) != 0 && size >= at + 4) {
    float divisor;
    std::memcpy(&divisor, data + at, 4);
    at += 4;
    if (std::isfinite(divisor) && divisor > 0) {
      run.divisorGiven = true;
      run.divisor = divisor;
    }
  }
  if ((flags & 2) != 0) {
    std::string name;
    while (at < size && data[at] != 0 && name.size() < 255) name += static_cast<char>(data[at++]);
    if (at < size) ++at;
    if (!name.empty()) run.select.push_back(name);
  }
  run.asIs = (flags & 4) != 0;
  run.bytes.assign(data + at, data + size);

  std::string notes, message;
  int exitCode = 0;
  if (!host::PrepareModelRun(run, notes, message, exitCode)) {
    if (exitCode != host::kModelSelectsNothing && exitCode != host::kModelRefused &&
        exitCode != host::kModelTooLarge)
      fuzzcheck::Finding(kTarget, "a refusal with status " + std::to_string(exitCode));
    if (message.empty() || !fuzzcheck::IsOneSafeLine(message))
      fuzzcheck::Finding(kTarget, "a refusal whose message is not one printable line");
    return 0;
  }
  const std::vector<uint8_t>& given = run.Given();
  if (DemoModel.image != given.data() || DemoModel.size != given.size())
    fuzzcheck::Finding(kTarget, "accepted, but the driver is not pointed at the image given");
  if (run.asIs && given.data() != run.bytes.data())
    fuzzcheck::Finding(kTarget, "accepted --as-is, but the program is given another image");
  if (given.size() != run.bytes.size())
    fuzzcheck::Finding(kTarget, "accepted, but the image given is not the file's size");
  if (!(DemoModel.divFactor > 0) || !std::isfinite(DemoModel.divFactor))
    fuzzcheck::Finding(kTarget, "accepted with a divisor that is no positive number");
  if (!run.limitMessage.empty()) {
    for (const std::string& line : host::LimitAdvice(run)) {
      if (!fuzzcheck::IsOneSafeLine(line))
        fuzzcheck::Finding(kTarget, "an advice line that is not one printable line");
    }
  }
  // The next input starts from the stored model again.
  UseStoredModel();
  return 0;
}
