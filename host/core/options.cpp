// The launcher's command line: parsing and the --help text.
#include "host/core/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/core/record_format.h"
#include "host/printable.h"
#include "pc/host.h"
#include "unchained_version.h"

namespace host {
namespace {

// The video sizes: 4:3, every source column as a whole number of output
// columns; 320x200 (the picture's own) for the lossless recording.
bool ParseVideoSize(const std::string& text, int& width, int& height) {
  // The text must match exactly, and both outputs keep their values when nothing does. 320x200 is
  // accepted here whatever the recording format, since --record may come later on the command
  // line; CheckTogether refuses it for anything but .mkv.
  static const struct {
    const char* text;
    int width, height;
  } kSizes[] = {{"320x200", 320, 200},
                {"320x240", 320, 240},
                {"640x480", 640, 480},
                {"960x720", 960, 720},
                {"1280x960", 1280, 960}};
  for (const auto& size : kSizes) {
    if (text != size.text) continue;
    width = size.width;
    height = size.height;
    return true;
  }
  return false;
}

// Reads a whole decimal number from low to high, both included, and writes value only on success.
// The empty text is refused first because strtol would convert nothing, leave end on the
// terminating null and return 0, which would pass wherever low is 0.
bool ParseCount(const char* text, long low, long high, long& value) {
  if (text == nullptr || *text == '\0') return false;
  // strtol sets errno on overflow but does not clear it on success, so an old error left here
  // would refuse a good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // The test of *end refuses trailing characters, such as "12x", which strtol would otherwise read
  // as 12.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

// The options given that only go with others, and the front ends asked for.
struct Given {
  // These flags keep what the values in Options cannot tell: --frames 512 asks for the default
  // number, yet must still be refused without a recorder. CheckTogether reads them once every
  // argument has been taken, so the order of the options does not matter.
  bool window = false, terminal = false, frames = false, scale = false;
  bool raw = false, replace = false, from = false, span = false;
  bool videoRate = false, videoSize = false, videoQuality = false;
};

// Takes argv[i] and, when it has one, its value (i moves on past it).
bool TakeOption(int argc, char** argv, int& i, Options& options, Given& given, std::string& error) {
  std::string arg = argv[i];
  std::string value;
  bool hasInlineValue = false;
  // --name=value is accepted as well as --name value.
  if (arg.rfind("--", 0) == 0) {
    // Only the first '=' splits, so "--png=a=b" names the directory "a=b". An argument with a
    // single dash is not split at all.
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasInlineValue = true;
    }
  }
  auto takeValue = [&](std::string& out) {
    if (hasInlineValue) {
      out = value;
    } else if (i + 1 < argc) {
      // Moves the caller's i as well, so that the loop in ParseOptions does not read the value
      // again as an option. The next word is taken whatever it looks like: "--png --stats" names a
      // directory "--stats".
      out = argv[++i];
    } else {
      error = "option " + Printable(arg) + " needs a value";
      return false;
    }
    // An empty value must not get through, because CheckTogether takes an empty path in Options to
    // mean that the option was not given.
    if (out.empty()) {
      error = "option " + Printable(arg) + " needs a non-empty value";
      return false;
    }
    return true;
  };
  // A whole number from low to high; needs says what the option takes.
  auto takeCount = [&](long low, long high, long& out, const std::string& needs) {
    std::string text;
    if (!takeValue(text)) return false;
    if (ParseCount(text.c_str(), low, high, out)) return true;
    // Here arg needs no Printable: it has already matched one of the known names below. Only the
    // value is the user's own text.
    error = arg + " needs " + needs + ", not '" + Printable(text) + "'";
    return false;
  };
  auto noValue = [&]() {
    // Even "--stats=" is refused, since the '=' alone sets hasInlineValue although the value is
    // empty.
    if (!hasInlineValue) return true;
    error = "option " + Printable(arg) + " takes no value";
    return false;
  };

  if (arg == "--help" || arg == "-h") {
    if (!noValue()) return false;
    // Parsing goes on after this, so a bad argument later on the line still makes the whole
    // command line fail.
    options.help = true;
  } else if (arg == "--version") {
    if (!noValue()) return false;
    options.version = true;
  } else if (arg == "--window") {
    if (!noValue()) return false;
    // The front end is only noted here; CheckTogether chooses it, once it can see whether another
    // was asked for too.
    given.window = true;
  } else if (arg == "--terminal") {
    if (!noValue()) return false;
    given.terminal = true;
  } else if (arg == "--stats") {
    if (!noValue()) return false;
    options.stats = true;
  } else if (arg == "--inspect") {
    if (!noValue()) return false;
    options.inspect = true;
  } else if (arg == "--colors") {
    std::string text;
    if (!takeValue(text)) return false;
    if (text == "256") {
      options.colours = TerminalColours::k256;
    } else if (text == "truecolor") {
      options.colours = TerminalColours::kTrueColour;
    } else {
      error = "--colors takes 256 or truecolor, not '" + Printable(text) + "'";
      return false;
    }
  } else if (arg == "--record") {
    std::string path;
    if (!takeValue(path)) return false;
    // Both paths are cleared first, so the last --record wins whatever its kind: a.gif followed by
    // b.mp4 leaves only b.mp4. CheckTogether relies on this when it takes a set recordVideo to
    // mean that there is no GIF.
    options.recordGif.clear();
    options.recordVideo.clear();
    // The extension alone decides which field gets the path: a GIF goes to recordGif, every other
    // known format to recordVideo.
    RecordFormat format = RecordFormatOf(path);
    if (format == RecordFormat::kUnknown) {
      error = "--record writes " + std::string(RecordFormatList()) +
              ", chosen by the file's extension, not '" + Printable(path) + "'";
      return false;
    }
    (format == RecordFormat::kGif ? options.recordGif : options.recordVideo) = path;
  } else if (arg == "--video-rate") {
    long rate = 0;
    if (!takeCount(1, 240, rate, "a whole number of pictures a second from 1 to 240")) return false;
    // The range already checked makes the narrowing from long to int exact.
    options.videoRate = static_cast<int>(rate);
    given.videoRate = true;
  } else if (arg == "--video-size") {
    std::string text;
    if (!takeValue(text)) return false;
    if (!ParseVideoSize(text, options.videoWidth, options.videoHeight)) {
      error = "--video-size takes 320x240, 640x480, 960x720 or 1280x960 (320x200 for .mkv), not '" +
              Printable(text) + "'";
      return false;
    }
    given.videoSize = true;
  } else if (arg == "--video-quality") {
    long quality = 0;
    // The wider limit, that of .webm, applies here because the format may not be known yet. With
    // "--video-quality 60 --record a.mp4" the 60 passes now and is refused in CheckTogether.
    if (!takeCount(0, 63, quality, "a whole number from 0 (best) to 51 for .mp4, 63 for .webm"))
      return false;
    options.videoQuality = static_cast<int>(quality);
    given.videoQuality = true;
  } else if (arg == "--png") {
    if (!takeValue(options.pngDir)) return false;
  } else if (arg == "--trace") {
    if (!takeValue(options.traceFile)) return false;
  } else if (arg == "--keys") {
    if (!takeValue(options.keysFile)) return false;
  } else if (arg == "--dos-dir") {
    if (!takeValue(options.dosDir)) return false;
  } else if (arg == "--frames") {
    if (!takeCount(1, 1'000'000, options.frames, "a whole number from 1 to 1000000")) return false;
    given.frames = true;
  } else if (arg == "--gif-scale-down") {
    std::string text;
    long factor = 0;
    if (!takeValue(text)) return false;
    // The range lets 3 through, and the remainders then refuse it: for a picture 320 wide, 320 % 3
    // is 2. The order of the tests matters, as factor stays 0 when ParseCount fails and the
    // remainder must not be taken then.
    if (!ParseCount(text.c_str(), 1, 4, factor) || (pc::kPictureWidth % factor) != 0 ||
        (pc::kPictureHeight % factor) != 0) {
      error = "--gif-scale-down needs 1, 2 or 4, not '" + Printable(text) + "'";
      return false;
    }
    options.gifScaleDown = static_cast<int>(factor);
    given.scale = true;
  } else if (arg == "--gif-raw") {
    if (!noValue()) return false;
    options.gifRaw = given.raw = true;
  } else if (arg == "--png-replace") {
    if (!noValue()) return false;
    options.pngReplace = given.replace = true;
  } else if (arg == "--timeline") {
    if (!takeValue(options.timelineSvg)) return false;
  } else if (arg == "--from" || arg == "--span") {
    std::string text;
    if (!takeValue(text)) return false;
    // The two options differ only in their bounds and in the field they fill. A start may be 0, up
    // to an hour; a span has to be at least 1 ms and at most ten seconds.
    bool from = arg == "--from";
    if (!ParseCount(text.c_str(), from ? 0 : 1, from ? 3'600'000 : 10'000,
                    from ? options.timelineFromMs : options.timelineSpanMs)) {
      error = arg + " needs a whole number of milliseconds from " +
              (from ? "0 to 3600000" : "1 to 10000") + ", not '" + Printable(text) + "'";
      return false;
    }
    (from ? given.from : given.span) = true;
  } else if (arg == "--model") {
    if (!takeValue(options.modelFile)) return false;
  } else if (arg == "--select") {
    std::string name;
    if (!takeValue(name)) return false;
    // The count is tested before the name is added, so the tenth name is accepted and the eleventh
    // refused. Empty names have already been refused by takeValue.
    if (name.size() > 255 || options.select.size() == 10) {
      error = "--select takes up to ten object names of 1 to 255 characters";
      return false;
    }
    options.select.push_back(name);
  } else if (arg == "--as-is") {
    if (!noValue()) return false;
    options.asIs = true;
  } else if (arg == "--divisor") {
    std::string text;
    if (!takeValue(text)) return false;
    errno = 0;
    char* end = nullptr;
    const float f = std::strtof(text.c_str(), &end);
    // strtof reads "inf" and "nan" without any error, hence the test for a finite number. Zero and
    // negative numbers fail the last test, and a number too large for a float is caught through
    // errno.
    if (errno != 0 || *end != '\0' || !std::isfinite(f) || !(f > 0)) {
      error = "--divisor needs a positive number, not '" + Printable(text) + "'";
      return false;
    }
    options.divisor = f;
    // Kept beside the value because a divisor that was not given is chosen elsewhere: by default
    // it is fitted to the model, as the help text says. CheckTogether also needs it to ask for
    // --model.
    options.divisorGiven = true;
  } else {
    // The message shows argv[i] rather than arg, so that a part cut off at '=' is seen too. No
    // value has been taken on this path, so i still points at the argument itself.
    error = "unknown " + std::string(arg.rfind("-", 0) == 0 ? "option " : "argument ") + "'" +
            Printable(argv[i]) + "'";
    return false;
  }
  return true;
}

// The options that only go with others, and the front end they choose.
bool CheckTogether(const Given& given, Options& options, std::string& error) {
  // --record and --png count as one front end, so a GIF or a video may be recorded together with
  // PNGs in the same run.
  bool recorder =
      !options.recordGif.empty() || !options.recordVideo.empty() || !options.pngDir.empty();
  bool timeline = !options.timelineSvg.empty();
  // Each front end asked for adds one: --window with --png makes 2 and is refused. A sum of 0 is
  // fine and ends as kAuto below.
  if (int(given.window) + int(given.terminal) + int(recorder) + int(timeline) > 1) {
    error = "choose one of --window, --terminal, the recorder (--record/--png) and --timeline";
    return false;
  }
  if (given.frames && !recorder) {
    error = "--frames is for the recorder: give --record FILE or --png DIR as well";
    return false;
  }
  // These three are read from Options itself: an empty list, a flag and divisorGiven show whether
  // they were used, so they have no flag in Given.
  if ((!options.select.empty() || options.divisorGiven || options.asIs) &&
      options.modelFile.empty()) {
    error =
        "--select, --divisor and --as-is are for a model of your own: give --model FILE.3ds as well";
    return false;
  }
  if (given.scale && options.recordGif.empty()) {
    error = "--gif-scale-down is for the GIF recording: give --record FILE.gif as well";
    return false;
  }
  if (given.raw && options.recordGif.empty()) {
    error = "--gif-raw is for the GIF recording: give --record FILE.gif as well";
    return false;
  }
  // With no video this is the format of an empty path, but it is never used then: the tests below
  // that read it also need a video option, and the next check has already refused those without a
  // video.
  const RecordFormat video = RecordFormatOf(options.recordVideo);
  if ((given.videoRate || given.videoSize || given.videoQuality) && options.recordVideo.empty()) {
    // Names only one option even when several were given, in the order rate, size, quality.
    error = std::string(given.videoRate   ? "--video-rate"
                        : given.videoSize ? "--video-size"
                                          : "--video-quality") +
            " is for a video recording: give --record FILE.mp4, .webm or .mkv as well";
    return false;
  }
  // The height is enough to recognise 320x200, as no other size in kSizes is 200 high. A new size
  // of that height would be caught here as well.
  if (given.videoSize && options.videoHeight == 200 && video != RecordFormat::kMkv) {
    error =
        "--video-size 320x200 is for the lossless .mkv; .mp4 and .webm take 320x240, 640x480, 960x720 or 1280x960";
    return false;
  }
  if (given.videoQuality && video == RecordFormat::kMkv) {
    error = "--video-quality is for .mp4 and .webm: the .mkv is lossless";
    return false;
  }
  // The second half of the quality check, now that the format is known. A .webm needs none, since
  // TakeOption has already kept the number within 63.
  if (given.videoQuality && video == RecordFormat::kMp4 && options.videoQuality > 51) {
    error = "--video-quality for .mp4 needs a whole number from 0 to 51, not " +
            std::to_string(options.videoQuality);
    return false;
  }
  // Without a directory there are no frames to replace, so the option alone is taken for a mistake
  // rather than ignored.
  if (given.replace && options.pngDir.empty()) {
    error = "--png-replace is for the PNG recording: give --png DIR as well";
    return false;
  }
  // A recorder is refused only when the GIF is its sole output: "--record a.gif --png d --inspect"
  // passes, because the PNGs can hold the inside view. With no front end named the option passes
  // too, and the choice stays kAuto.
  if (options.inspect && (given.terminal || timeline ||
                          (recorder && options.pngDir.empty() && options.recordVideo.empty()))) {
    // The reasons are tried in the same order as in the condition, so the last text is reached
    // only for a recorder that writes nothing but a GIF.
    error =
        given.terminal
            ? "--inspect is for the window and the PNG recording: the terminal view does not show it"
        : timeline
            ? "--inspect is for the window and the PNG recording, not the timeline"
            : "--inspect records as PNGs or a video: give --png DIR or --record FILE.mp4, .webm or .mkv "
              "(the GIF records the picture alone)";
    return false;
  }
  // A size given at this point means there is a video, as the check above has refused it
  // otherwise. The inside view has a fixed size of its own, so the two cannot both hold.
  if (options.inspect && given.videoSize) {
    error = "--video-size is for the picture alone: the inside view is recorded at 1600x900";
    return false;
  }
  // Names --from when both were given, so the user gets one message at a time.
  if ((given.from || given.span) && !timeline) {
    error = std::string(given.from ? "--from" : "--span") +
            " is for the timeline: give --timeline FILE.svg as well";
    return false;
  }
  // At most one of the four can be true after the first check, so the order of this chain decides
  // nothing. It is set last: when a check fails, frontEnd keeps the value it came with.
  options.frontEnd = given.window     ? FrontEnd::kWindow
                     : given.terminal ? FrontEnd::kTerminal
                     : recorder       ? FrontEnd::kRecorder
                     : timeline       ? FrontEnd::kTimeline
                                      : FrontEnd::kAuto;
  return true;
}

}  // namespace

// Works in two passes: TakeOption reads the arguments one by one from argv[1], then CheckTogether
// judges the combination. On false, error holds the message and options may be partly filled,
// since fields set before the bad argument are not put back.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  Given given;
  for (int i = 1; i < argc; ++i) {
    if (!TakeOption(argc, argv, i, options, given, error)) return false;
  }
  // Help and version return before the combinations are checked, so "--help --frames 5" succeeds
  // although --frames lacks its recorder. The frontEnd field is not chosen in that case.
  if (options.help || options.version) return true;
  return CheckTogether(given, options, error);
}

// A null or empty program name falls back to "unchained", so the first line still reads as a
// command. The limits quoted in the text (240 pictures a second, quality 51 and 63, ten names, the
// default sizes) are written out by hand, apart from the numbers the parser checks, so a change to
// one has to be made in the other.
std::string UsageText(const char* programName) {
  std::string name = programName != nullptr && *programName != '\0' ? programName : "unchained";
  // The literals after the name stand side by side and are joined into one at compile time, so
  // each needs its own newline at the end. A line added without one would run into the next.
  return "Usage: " + name +
         " [OPTION]...\n"
         "Runs the demo on its emulated PC and shows it: in a window when a display\n"
         "can be opened, otherwise in this terminal. Releasing Escape ends it.\n"
         "\n"
         "Front ends (the options only choose how the picture and the keys reach you):\n"
         "  --window            an SDL window (F11 or Alt+Enter: full screen,\n"
         "                      F12: screenshot PNGs in the current directory)\n"
         "  --terminal          a half-block picture in this terminal, in true colour\n"
         "                      when COLORTERM or its terminfo entry says it takes\n"
         "                      it, else in its 256 colours (Ctrl-Z suspends it)\n"
         "  --colors 256|truecolor  the terminal's colours, whatever it says\n"
         "  --record FILE.gif   record an animated GIF, no display, virtual time: at\n"
         "                      4:3 (320x240), the picture on screen at each 2 cs\n"
         "                      step, as a 50 Hz camera films it, so that viewers\n"
         "                      play it at its true speed (--png keeps every picture)\n"
         "  --record FILE.mp4   record a video, H.264 in yuv420p with its index first,\n"
         "                      for phones, browsers, sites and editors: 1280x960,\n"
         "                      every picture at the moment the display showed it\n"
         "                      (14.3 or 28.5 ms apart), each pixel a block of whole\n"
         "                      pixels, none blended\n"
         "  --record FILE.webm  the same in VP9\n"
         "  --record FILE.mkv   the same without loss, FFV1 in RGB: every picture as\n"
         "                      the PNGs hold it, at 320x200 shown at 4:3\n"
         "  --video-rate N      the video at a constant N pictures a second (1-240;\n"
         "                      60 for editors): the picture on screen at each step\n"
         "  --video-size WxH    320x240, 640x480, 960x720 or 1280x960 (and 320x200\n"
         "                      for .mkv)\n"
         "  --video-quality Q   the encoder's CRF, 0 (best) to 51 for .mp4 (default\n"
         "                      12), to 63 for .webm (default 20)\n"
         "  --png DIR           record every picture as DIR/frame-0001.png, ...\n"
         "                      (320x200 indexed; DIR is made if its parent exists)\n"
         "  --png-replace       replace the frames DIR holds already (else refused)\n"
         "  --frames N          pictures to record (default 512, one whole turn);\n"
         "                      then the recorder releases Escape\n"
         "  --gif-scale-down F  the GIF at 1/F size (F = 1, 2 or 4; every F-th pixel)\n"
         "  --gif-raw           the GIF at the raw 320x200, pixels not stretched\n"
         "  --timeline FILE.svg\n"
         "                      draw the timer interrupts, retraces, frame ticks,\n"
         "                      page flips and pictures of a stretch of the run\n"
         "  --from MS, --span MS  where it starts and how long it is, in emulated\n"
         "                      milliseconds (default 1000 and 100)\n"
         "\n"
         "Your own model (in any front end):\n"
         "  --model FILE.3ds    spin the mesh of FILE.3ds instead of the stored model:\n"
         "                      its bytes are written to zov.3ds and loaded back\n"
         "                      with the program's limits (701 vertices, 701 faces,\n"
         "                      coordinates up to 400 once divided)\n"
         "  --select NAME       load only the objects of this name (repeatable, up\n"
         "                      to ten; by default every object)\n"
         "  --divisor F         divide every coordinate by F; by default the\n"
         "                      smallest that keeps a whole turn on the screen\n"
         "  --as-is            give the program the file as it is, not centred\n"
         "                      (by default the model's box is centred in a copy\n"
         "                      and the divisor fitted; both printed on standard\n"
         "                      error); the divisor is 0.7 unless --divisor\n"
         "\n"
         "Any front end:\n"
         "  --keys SCRIPT       feed the key events of SCRIPT (see below; at most 1 MiB)\n"
         "  --trace FILE        write every port access and interrupt to FILE, one\n"
         "                      line each, \"TIME out|in|irq PORT VALUE\", TIME in\n"
         "                      nanoseconds of emulated time (a whole turn: about 46 MB)\n"
         "  --stats             print host CPU time and pictures shown on stderr at\n"
         "                      the end (in a window or the terminal also the time\n"
         "                      from the last Escape release to the end)\n"
         "  --dos-dir DIR       the emulated PC's DOS drive (see below)\n"
         "  --inspect           in the window (I opens and closes it), in --png or in\n"
         "                      a video (at 1600x900): the inside view beside the\n"
         "                      picture: the three video pages, the palette, every\n"
         "                      port access of the last frame at its beam position,\n"
         "                      the last 100 ms; in the window also pause, step and\n"
         "                      slower (H lists the keys). The terminal view and\n"
         "                      the GIF do not show it\n"
         "  --help, --version\n"
         "\n"
         "The program writes its model to the file zov.3ds, reads it back and\n"
         "erases it when Escape ends the run. That file lives on the emulated PC's\n"
         "drive: by default a private directory made for the run and removed with\n"
         "everything in it however the run ends, so no file of yours is touched.\n"
         "With --dos-dir DIR the drive is DIR (which must exist), as it is: an\n"
         "existing zov.3ds there is overwritten, and a run that ends otherwise than\n"
         "by Escape leaves zov.3ds in DIR. No output may be DIR's zov.3ds.\n"
         "\n"
         "Key scripts: one event a line at an emulated time in milliseconds from\n"
         "the start of the run (decimals allowed); '#' starts a comment; events\n"
         "arrive in time order, lines of equal time in file order.\n"
         "  TIME press KEY          the key's make code\n"
         "  TIME release KEY        its break code\n"
         "  TIME tap KEY            press, then release\n"
         "  TIME bytes HH [HH ...]  raw set-1 scan code bytes in hexadecimal\n"
         "KEY: Escape, A-Z, 0-9, F1-F12, Enter, Space, Tab, Backspace, Ctrl,\n"
         "RightCtrl, Shift, RightShift, Alt, RightAlt, Up, Down, Left, Right,\n"
         "Insert, Delete, Home, End, PageUp, PageDown, Pause, and the punctuation\n"
         "keys Minus, Equals, LeftBracket, RightBracket, Semicolon, Apostrophe,\n"
         "Grave, Backslash, Comma, Period, Slash. Example, end the run after 5 s:\n"
         "  5000 tap Escape\n"
         "Ctrl-C is a break only until the program's keyboard handler takes the\n"
         "keyboard, about 1 ms into the run; later it is just two keys to the\n"
         "program. This break at 0 ms ends the run at once, before any picture,\n"
         "with exit status 255 and zov.3ds left on the drive:\n"
         "  0 press Ctrl\n"
         "  0 tap C\n"
         "  0 release Ctrl\n"
         "\n"
         "Exit status: the program's own, unless the launcher's says more:\n"
         "  0        the run ended by Escape, or the program's loader ended it (its\n"
         "           limit line, or no model), and every output asked for is written\n"
         "  2, 3, 4, 5, 6, 100, 101, 103, 150, 152\n"
         "           the program's run-time error number: its file could not be\n"
         "           written or erased (5 for a read-only zov.3ds)\n"
         "  255      a break (Ctrl-C) before the program's keyboard handler\n"
         "  128+N    host signal N ended the run (SIGTERM 143, SIGHUP 129)\n"
         "  SIGINT   a host SIGINT ends the run in order, then the launcher ends by\n"
         "           SIGINT itself (a shell shows 130 and stops its loop)\n"
         "The launcher's own, before or after the run:\n"
         "  1        the run ended with 0, but an output asked for is not written\n"
         "           whole (a write failed, or the run made nothing to write)\n"
         "  64       a bad command line or key script; --select names no object\n"
         "           of the --model file\n"
         "  65       the loader reads no model from the --model file (no 3DS\n"
         "           file, no mesh, a list cut short)\n"
         "  66       the --model file cannot be read\n"
         "  67       the --model file is over 16 MiB\n"
         "  69       no way to show the demo (no display, no terminal, TERM dumb)\n"
         "  70       an internal error of the launcher\n"
         "  73       an output, or the DOS drive, cannot be made or opened (for a\n"
         "           video also: this FFmpeg lacks its encoder)\n"
         "An output is written beside its name and takes the name once whole: a\n"
         "run that makes nothing leaves an older file of that name as it was.\n";
}

// Starting from a std::string is what makes + join the text, as two plain literals cannot be
// added. The text ends with a newline, like that of UsageText, so both can be printed as they are.
std::string VersionText() { return std::string("unchained ") + UNCHAINED_VERSION + "\n"; }

}  // namespace host
