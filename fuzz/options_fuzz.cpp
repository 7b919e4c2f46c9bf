// libFuzzer target: the launcher's command line. The input is the argument
// list, arguments separated by NUL bytes. A refusal is one printable line;
// an accepted line keeps every value in the range the front ends rely on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/finding.h"
#include "host/core/options.h"

namespace {

constexpr const char* kTarget = "options_fuzz";

void Check(bool ok, const char* what) {
  if (!ok) fuzzcheck::Finding(kTarget, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first word fills the argv[0] slot, so the fuzzed arguments start at index 1 as on a real
  // command line.
  std::vector<std::string> words = {"unchained"};
  std::string word;
  // Two NULs in a row yield an empty argument, which is kept, so the parser meets empty words too.
  // At 64 words, the first included, the rest of the input is ignored.
  for (size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  // A last word needs no closing NUL: "a", NUL, "b" gives the same two arguments with or without
  // one after "b".
  if (!word.empty() && words.size() < 64) words.push_back(word);
  std::vector<char*> argv;
  // These pointers lead into the strings in words, so words must not grow or change from here on.
  // The null pushed after them is not part of the count passed to the parser.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  host::Options options;
  std::string error;
  const bool ok = host::ParseOptions(static_cast<int>(words.size()), argv.data(), options, error);
  if (!ok) {
    Check(!error.empty(), "a refusal without a reason");
    if (!fuzzcheck::IsOneSafeLine(error))
      fuzzcheck::Finding(kTarget, "a refusal that is not one printable line");
    return 0;
  }
  // With help or version set, none of the value checks below apply.
  if (options.help || options.version) return 0;
  Check(options.frames >= 1 && options.frames <= 1'000'000, "--frames out of range");
  Check(options.gifScaleDown == 1 || options.gifScaleDown == 2 || options.gifScaleDown == 4,
        "--gif-scale-down");
  Check(options.timelineFromMs >= 0 && options.timelineFromMs <= 3'600'000, "--from out of range");
  Check(options.timelineSpanMs >= 1 && options.timelineSpanMs <= 10'000, "--span out of range");
  Check(options.select.size() <= 10, "more than ten --select names");
  for (const std::string& name : options.select)
    Check(!name.empty() && name.size() <= 255, "a --select name's length");
  // NaN fails the comparison with 0, and infinity passes it but fails isfinite.
  Check(!options.divisorGiven || (options.divisor > 0 && std::isfinite(options.divisor)),
        "--divisor not a positive number");
  Check(options.select.empty() || !options.modelFile.empty(), "--select without --model");
  Check(options.recordGif.empty() || options.recordVideo.empty(),
        "a GIF and a video from one --record");
  Check(options.videoRate >= 0 && options.videoRate <= 240, "--video-rate out of range");
  Check(options.videoQuality >= -1 && options.videoQuality <= 63, "--video-quality out of range");
  // Cross-multiplying avoids a rounded division: 640x480 gives 1920 on both sides. 320x200 gives
  // 960 against 800, so it is admitted by name. Width 0 passes with any height.
  Check(options.videoWidth == 0 || options.videoWidth * 3 == options.videoHeight * 4 ||
            (options.videoWidth == 320 && options.videoHeight == 200),
        "--video-size not 4:3");
  const bool recorder =
      !options.recordGif.empty() || !options.recordVideo.empty() || !options.pngDir.empty();
  const bool timeline = !options.timelineSvg.empty();
  Check(!(recorder && timeline), "two front ends");
  // Comparing two truth values checks both directions: an output without its front end fails, and
  // so does the front end without an output.
  Check(recorder == (options.frontEnd == host::FrontEnd::kRecorder),
        "the recorder chosen or not as asked");
  Check(timeline == (options.frontEnd == host::FrontEnd::kTimeline),
        "the timeline chosen or not as asked");
  return 0;
}
