// The launcher's command line: each way of giving an option and what it
// sets, the front end chosen, and the one-line reason for each bad line.
#include "host/core/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace host {
namespace {

// Feeds argument lists to ParseOptions the way main would and checks either the options set or the
// reason for refusal. Parse builds the argc and argv, with a program name in front and a null
// pointer at the end that argc does not count. Differences turns the parsed Options into one line
// of text holding what departs from the defaults, so an accepted case is a single string
// comparison and an unexpected side effect shows up as extra words. Refused cases compare the
// whole error message instead.
bool Parse(std::vector<std::string> args, Options& options, std::string& error) {
  // Must come before the pointers are taken: inserting moves the strings, and pointers taken
  // earlier would be left dangling.
  args.insert(args.begin(), "unchained");
  std::vector<char*> argv;
  // The pointers lead into args, which is this function's own copy, so they hold only until it
  // returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data(), options, error);
}

// The options that differ from a plain run's.
std::string Differences(const Options& o) {
  // The defaults come from Options itself, so a changed default needs no edit here, but a case
  // that passes exactly the default value prints nothing.
  const Options plain;
  // The words come out in the order of the lines below, not of the command line: --trace, --keys,
  // --dos-dir, --stats prints stats first. A new option needs its own line here before these tests
  // can notice it.
  std::ostringstream out;
  // Indexed by the enum's numeric value, so the names must follow the order of its enumerators,
  // with one for each.
  const char* frontEnds[] = {"auto", "window", "terminal", "recorder", "timeline"};
  if (o.frontEnd != plain.frontEnd) out << " front end " << frontEnds[static_cast<int>(o.frontEnd)];
  if (o.help) out << " help";
  if (o.version) out << " version";
  if (o.stats) out << " stats";
  // Only the two explicit choices are printed; any other value adds no words.
  if (o.colours == TerminalColours::k256) out << " colours 256";
  if (o.colours == TerminalColours::kTrueColour) out << " colours truecolor";
  if (!o.recordGif.empty()) out << " gif " << o.recordGif;
  if (!o.pngDir.empty()) out << " png " << o.pngDir;
  if (o.frames != plain.frames) out << " frames " << o.frames;
  if (o.gifScaleDown != plain.gifScaleDown) out << " scale down " << o.gifScaleDown;
  if (o.gifRaw) out << " raw";
  if (o.pngReplace) out << " replace";
  // With --timeline the word appears twice, once as the front end chosen above and once before the
  // file name.
  if (!o.timelineSvg.empty()) out << " timeline " << o.timelineSvg;
  if (o.timelineFromMs != plain.timelineFromMs) out << " from " << o.timelineFromMs;
  if (o.timelineSpanMs != plain.timelineSpanMs) out << " span " << o.timelineSpanMs;
  if (!o.traceFile.empty()) out << " trace " << o.traceFile;
  if (!o.keysFile.empty()) out << " keys " << o.keysFile;
  if (!o.dosDir.empty()) out << " dos " << o.dosDir;
  if (!o.modelFile.empty()) out << " model " << o.modelFile;
  // One entry for each name in stored order, so the text also shows that a repeated --select adds
  // to the list and does not replace it.
  for (const std::string& name : o.select) out << " select " << name;
  // Goes by the flag and not the number, so a divisor given on the command line is printed even if
  // it equals the default.
  if (o.divisorGiven) out << " divisor " << o.divisor;
  if (o.asIs) out << " as is";
  return out.str();
}

TEST(Options, EachLineSetsWhatItSays) {
  struct Case {
    std::vector<std::string> args;
    const char* set;
  };
  // Values at the ends of the ranges are accepted here: 1000000 frames, a timeline from 0 and a
  // span of 10000. The table of refused lines has the values just outside.
  const Case cases[] = {
      {{}, ""},
      {{"--window"}, " front end window"},
      {{"--terminal", "--colors", "256"}, " front end terminal colours 256"},
      {{"--colors=truecolor"}, " colours truecolor"},
      {{"--record", "a.gif", "--frames", "10", "--gif-scale-down", "2", "--gif-raw"},
       " front end recorder gif a.gif frames 10 scale down 2 raw"},
      {{"--record=a.gif", "--frames=1000000"}, " front end recorder gif a.gif frames 1000000"},
      {{"--png", "dir", "--png-replace"}, " front end recorder png dir replace"},
      {{"--record", "a.gif", "--png", "dir"}, " front end recorder gif a.gif png dir"},
      {{"--timeline", "t.svg", "--from", "0", "--span", "10000"},
       " front end timeline timeline t.svg from 0 span 10000"},
      {{"--trace", "t.txt", "--keys", "k.txt", "--dos-dir", "d", "--stats"},
       " stats trace t.txt keys k.txt dos d"},
      {{"--model", "m.3ds", "--select", "a", "--select", "b", "--divisor", "0.5"},
       " model m.3ds select a select b divisor 0.5"},
      {{"--model", "m.3ds", "--as-is"}, " model m.3ds as is"},
      // A value may start with dashes when given after its option.
      {{"--png", "--frames"}, " front end recorder png --frames"},
      // With help or version, options that do not go together are no fault
      // (nothing runs), and no front end is chosen.
      {{"--help", "--window", "--terminal"}, " help"},
      {{"-h", "--frames", "5"}, " help frames 5"},
      {{"--version", "--from", "5"}, " version from 5"},
  };
  for (const Case& c : cases) {
    // New for each case, because options left from the line before would show up as differences.
    Options options;
    std::string error;
    // Joined only to name the case when a check fails; the parser gets the separate arguments.
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    // A failed check does not end the loop, so one run reports every case that is wrong.
    EXPECT_TRUE(Parse(c.args, options, error)) << line << ": " << error;
    EXPECT_EQ(Differences(options), c.set) << line;
  }
}

TEST(Options, ABadLineIsRefusedWithItsReason) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // Numbers are tried just past their limits, with trailing letters, and too large for 64 bits,
  // since each could slip through a careless conversion. For the divisor, 1e39 is a valid double
  // but beyond a float's largest value, about 3.4e38. An escape character in an argument must come
  // back in the message as the visible text \x1b.
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"game.exe"}, "unknown argument 'game.exe'"},
      {{"--\x1b[2J"}, "unknown option '--\\x1b[2J'"},
      {{"--record"}, "option --record needs a value"},
      {{"--record="}, "option --record needs a non-empty value"},
      {{"--window=yes"}, "option --window takes no value"},
      {{"--colors", "16"}, "--colors takes 256 or truecolor, not '16'"},
      {{"--record", "a.gif", "--frames", "0"},
       "--frames needs a whole number from 1 to 1000000, not '0'"},
      {{"--record", "a.gif", "--frames", "1000001"},
       "--frames needs a whole number from 1 to 1000000, not '1000001'"},
      {{"--record", "a.gif", "--frames", "12x"},
       "--frames needs a whole number from 1 to 1000000, not '12x'"},
      {{"--record", "a.gif", "--frames", "99999999999999999999"},
       "--frames needs a whole number from 1 to 1000000, not '99999999999999999999'"},
      {{"--record", "a.gif", "--gif-scale-down", "3"}, "--gif-scale-down needs 1, 2 or 4, not '3'"},
      {{"--timeline", "t.svg", "--from", "3600001"},
       "--from needs a whole number of milliseconds from 0 to 3600000, not '3600001'"},
      {{"--timeline", "t.svg", "--span", "0"},
       "--span needs a whole number of milliseconds from 1 to 10000, not '0'"},
      {{"--model", "m.3ds", "--divisor", "0"}, "--divisor needs a positive number, not '0'"},
      {{"--model", "m.3ds", "--divisor", "nan"}, "--divisor needs a positive number, not 'nan'"},
      {{"--model", "m.3ds", "--divisor", "1e39"}, "--divisor needs a positive number, not '1e39'"},
      {{"--model", "m.3ds", "--select", std::string(256, 'a')},
       "--select takes up to ten object names of 1 to 255 characters"},
      {{"--window", "--terminal"},
       "choose one of --window, --terminal, the recorder (--record/--png) and --timeline"},
      {{"--record", "a.gif", "--timeline", "t.svg"},
       "choose one of --window, --terminal, the recorder (--record/--png) and --timeline"},
      {{"--frames", "5"}, "--frames is for the recorder: give --record FILE or --png DIR as well"},
      {{"--record", "demo.avi"},
       "--record writes .gif, .mp4, .webm or .mkv, chosen by the file's extension, not 'demo.avi'"},
      {{"--record", "a.gif", "--video-rate", "60"},
       "--video-rate is for a video recording: give --record FILE.mp4, .webm or .mkv as well"},
      {{"--record", "a.mkv", "--video-quality", "10"},
       "--video-quality is for .mp4 and .webm: the .mkv is lossless"},
      {{"--record", "a.mp4", "--video-size", "320x200"},
       "--video-size 320x200 is for the lossless .mkv; .mp4 and .webm take 320x240, 640x480, 960x720 or 1280x960"},
      {{"--select", "a"},
       "--select, --divisor and --as-is are for a model of your own: give --model FILE.3ds as well"},
      {{"--divisor", "2"},
       "--select, --divisor and --as-is are for a model of your own: give --model FILE.3ds as well"},
      {{"--as-is"},
       "--select, --divisor and --as-is are for a model of your own: give --model FILE.3ds as well"},
      {{"--model", "m.3ds", "--as-is=yes"}, "option --as-is takes no value"},
      {{"--png", "d", "--gif-scale-down", "2"},
       "--gif-scale-down is for the GIF recording: give --record FILE.gif as well"},
      {{"--png", "d", "--gif-raw"},
       "--gif-raw is for the GIF recording: give --record FILE.gif as well"},
      {{"--record", "a.gif", "--png-replace"},
       "--png-replace is for the PNG recording: give --png DIR as well"},
      {{"--from", "5"}, "--from is for the timeline: give --timeline FILE.svg as well"},
      {{"--span", "5"}, "--span is for the timeline: give --timeline FILE.svg as well"},
  };
  for (const Case& c : cases) {
    Options options;
    std::string error;
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    EXPECT_FALSE(Parse(c.args, options, error)) << line;
    // The whole text is compared, so rewording a message or changing a limit quoted in it means
    // editing this table too.
    EXPECT_EQ(error, c.error) << line;
  }
}

// Ten names are the most --select takes.
TEST(Options, SelectTakesTenNames) {
  std::vector<std::string> args = {"--model", "m.3ds"};
  // Adds two arguments a turn, the option and its name, giving n0 to n9.
  for (int i = 0; i < 10; ++i) args.insert(args.end(), {"--select", "n" + std::to_string(i)});
  Options options;
  std::string error;
  EXPECT_TRUE(Parse(args, options, error)) << error;
  EXPECT_EQ(options.select.size(), 10u);
  // The same accepted line with one more pair, so the eleventh name is the only thing that can
  // cause the refusal.
  args.insert(args.end(), {"--select", "one-more"});
  // A second Options, as the first already holds ten names and would muddle the count.
  Options more;
  EXPECT_FALSE(Parse(args, more, error));
  EXPECT_EQ(error, "--select takes up to ten object names of 1 to 255 characters");
}

}  // namespace
}  // namespace host
