// The launcher's command line. Every option chooses only how the emulated
// display and keyboard reach a person (which front end, where recordings and
// the trace go); none changes what the system computes, except --model,
// whose file takes the stored model's place (with --select and --divisor).
#pragma once

#include <string>
#include <vector>

namespace host {

enum class FrontEnd {
  kAuto,  // a window if a display opens, else the terminal view
  kWindow,
  kTerminal,
  kRecorder,  // --record and/or --png
  kTimeline,  // --timeline
};

// The terminal view's colours: as the terminal says it takes them, or as
// --colors says.
enum class TerminalColours { kAsTheTerminalSays, kTrueColour, k256 };

struct Options {
  FrontEnd frontEnd = FrontEnd::kAuto;
  bool help = false;
  bool version = false;
  bool stats = false;    // host CPU, pictures and latency on stderr at the end
  bool inspect = false;  // --inspect: the inside view beside the picture (window, --png)
  TerminalColours colours = TerminalColours::kAsTheTerminalSays;  // --colors
  std::string recordGif;                                          // --record FILE.gif
  std::string recordVideo;  // --record FILE.mp4, .webm or .mkv
  int videoRate =
      0;  // --video-rate N: the screen sampled at N Hz; 0: each picture at its own moment
  int videoWidth = 0;  // --video-size WxH; 0: the format's own size
  int videoHeight = 0;
  int videoQuality = -1;       // --video-quality: the encoder's CRF; -1: the format's default
  std::string pngDir;          // --png DIR
  long frames = 512;           // pictures the recorder captures
  int gifScaleDown = 1;        // --gif-scale-down 2: every second pixel of each row and column
  bool gifRaw = false;         // --gif-raw: the GIF at 320x200, not stretched to 4:3
  bool pngReplace = false;     // --png-replace: frames already in DIR may be replaced
  std::string timelineSvg;     // --timeline FILE.svg
  long timelineFromMs = 1000;  // --from: the start of the drawn time, emulated ms
  long timelineSpanMs = 100;   // --span: its length
  std::string traceFile;       // --trace FILE
  std::string keysFile;        // --keys SCRIPT
  std::string dosDir;          // --dos-dir DIR: the emulated DOS's drive; empty: a private one

  std::string modelFile;            // --model FILE.3ds
  std::vector<std::string> select;  // --select NAME, up to ten; none means "*"
  bool divisorGiven = false;
  float divisor = 0;  // --divisor F
  bool asIs = false;  // --as-is: the file as it is, not centred nor fitted
};

// Fills options from argv. On a bad command line returns false with a
// one-line reason in error.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

// The --help text.
std::string UsageText(const char* programName);
// One line: the program name and the project version.
std::string VersionText();

}  // namespace host
