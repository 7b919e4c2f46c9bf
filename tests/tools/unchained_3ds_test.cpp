// unchained-3ds end to end: the real binary on small built files and on the
// stored model, in text, JSON and tree form, and its answers to bad arguments.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "driver/stored_model.h"
#include "model3ds/load3ds.h"
#include "summary/model_summary.h"
#include "tests/model3ds/chunk_builder.h"

namespace {

using namespace chunks;

// What one run of the tool left behind. exitCode stays -1 unless the shell that ran it exited
// normally, so it cannot be mistaken for one of the tool's own codes.
struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

// Reads in binary, so carriage returns and escape bytes arrive unchanged. A file that cannot be
// opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes one shell word of any argument, including empty ones and those with spaces or control
// bytes. A single quote inside closes the word, adds an escaped quote and opens it again: a'b
// becomes 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the tool through the shell in the current directory, so relative file names in args refer
// to what the test wrote there. tool.out and tool.err are overwritten by the next run, which is
// why both are copied into the result.
ToolRun runTool(const std::vector<std::string>& args) {
  // A tool that blocks (on a FIFO, say) fails the test instead of hanging it.
  std::string command = "timeout 20 " + quoted(UNCHAINED_3DS_TOOL);
  for (const std::string& a : args) command += " " + quoted(a);
  command += " >tool.out 2>tool.err";
  int status = std::system(command.c_str());
  ToolRun r;
  // A run stopped by timeout still exits normally, with 124, so it differs from the 0, 1 and 2 the
  // tests look for.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp("tool.out");
  r.err = slurp("tool.err");
  return r;
}

// The temporary directory and the console capture come with the fixture.
class Tool : public LoaderTest {
 protected:
  // two.3ds is the common input. Its first object has coordinates chosen for the default divisor
  // 0.7: 0.7, 1.4 and 7 become 1, 2 and 10, while -2.1 shows the cut toward zero. The second
  // object makes totals differ from the first object's own counts.
  void SetUp() override {
    LoaderTest::SetUp();
    writeFile("two.3ds",
              model({object("Box", {mesh({vertexList({{0.7f, 1.4f, -2.1f}, {7, 0, 0}, {0, 0, 0}}),
                                          faceList({{0, 1, 2}})})}),
                     object("Other", {simpleMesh(3, 1)})}));
  }
};

TEST_F(Tool, PrintsResultCountsRangesAndObjects) {
  ToolRun r = runTool({"two.3ds"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The totals are sums over both objects, 3 + 3 vertices and 1 + 1 faces. The ranges are in units
  // after the division: the largest x in the file, 7, is shown as 10.
  for (const char* line :
       {"result: true\n", "vertices: 6\n", "faces: 2\n", "x: 0 .. 10\n", "z: -4 .. 0\n",
        "  Box: 3 vertices, 1 faces\n", "  Other: 3 vertices, 1 faces\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  }
}

TEST_F(Tool, JsonHoldsEveryVertexAndFace) {
  // The name is given in lower case and still selects \"Box\", so matching ignores case. With
  // \"Other\" left out the lists hold exactly the three vertices written above.
  ToolRun r = runTool({"two.3ds", "--json", "--select", "box"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["result"], true);
  EXPECT_EQ(j["vertexCount"], 3);
  // The third coordinate is -2, not -3: as singles, -2.1 is about -2.0999999 and 0.7 about
  // 0.69999999, so the quotient falls just short of -3 and is truncated toward zero.
  EXPECT_EQ(j["vertices"], nlohmann::json::parse("[[1,2,-2],[10,0,0],[0,0,0]]"));
  EXPECT_EQ(j["faces"], nlohmann::json::parse("[[0,1,2]]"));
  EXPECT_EQ(j["objectsKept"].size(), 1u);
  EXPECT_EQ(j["objectsKept"][0]["name"], "Box");
  EXPECT_EQ(j["ranges"]["x"], nlohmann::json::parse("[0,10]"));
}

TEST_F(Tool, TreeShowsWhatTheWalkDoesAtEachChunk) {
  ToolRun r = runTool({"two", "--tree", "--select", "OTHER"});  // two -> two.3DS -> two.3ds
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Selecting only the second object makes both outcomes appear in one tree: \"Box\" is passed
  // over without its lists being read, and the lists of \"Other\" are read.
  for (const char* text : {"\"Box\": object \"Box\": not selected, passed over",
                           "4110 vertex list        at", "vertex list: 3 vertices read",
                           "face list: 1 faces read", "walked (main level)", "not read"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
  }
}

TEST_F(Tool, EndsAsTheProgramEnds) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  Bytes cut = model({object("A", {simpleMesh(3, 1)})});
  // Only the end of the file goes; the length fields still announce the full size. The missing 3
  // bytes belong to the single face record, so the loader runs out of data inside the face list.
  cut.resize(cut.size() - 3);
  writeFile("cut.3ds", cut);
  const Case cases[] = {
      {{"two.3ds", "--divisor", "0.001"}, kTooLarge},
      {{"two.3ds", "--divisor", "1e-45"}, kTooLarge},  // the smallest single is a divisor too
      {{"cut.3ds"}, ""},                               // a list cut short: no message
  };
  for (const Case& c : cases) {
    ToolRun r = runTool(c.args);
    // The exit code is 0 even when the load ended early, because the tool did its work. Output is
    // compared whole, not searched, so an extra line on standard output would fail here.
    EXPECT_EQ(r.exitCode, 0) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

TEST_F(Tool, BadLengthsInTheTreeNeitherHangNorCrash) {
  // Three kinds of bad length in one file: 0 on an object, 0xFFFFFFFF, which would wrap a 32-bit
  // offset when added to it, and 3, less than the 6 bytes of the chunk's own header.
  writeFile("bad.3ds", cat({mainChunk({editor({object("A", {simpleMesh(3, 1)}),
                                               chunkWithLength(0x4000, 0, zname("B")),
                                               chunkWithLength(0x1234, 0xFFFFFFFFu, {})})}),
                            chunkWithLength(0x3D3D, 3, {})}));
  for (const char* mode : {"--tree", "--json"}) {
    // In the first round --tree is passed twice, which must be accepted as well.
    ToolRun r = runTool({"bad.3ds", "--tree", mode});
    EXPECT_EQ(r.exitCode, 0) << mode << r.err;
  }
  ToolRun r = runTool({"bad.3ds", "--tree"});
  EXPECT_NE(r.out.find("length below 6"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("result: true"), std::string::npos) << r.out;
}

// Editor chunks that all jump to one object: the loader walks it once for
// each, and the tool says so.
TEST_F(Tool, AnObjectWalkedAgainAndAgainIsCountedEachTime) {
  Bytes file = chunkWithLength(0x4D4D, 0, {});
  // The main header takes 6 bytes and each editor chunk 12, its own header and that of one child,
  // so with three editors the object starts at 6 + 36 = 42.
  const uint32_t editors = 3, objectAt = 6 + editors * 12;
  for (uint32_t i = 0; i < editors; ++i) {
    // The child's length is the distance from its own start to the object, far past the end of its
    // editor. For i = 0 the child is at 12 with length 30, then at 24 with 18, then at 36 with 6;
    // each sum is 42.
    file = cat({file, u16(0x3D3D), u32(12), u16(0x0100), u32(objectAt - (6 + i * 12 + 6))});
  }
  writeFile("again.3ds", cat({file, object("Box", {simpleMesh(3, 1)})}));
  ToolRun r = runTool({"again.3ds"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The object is stored anew on each visit, so 3 vertices and 1 face become 9 and 3.
  EXPECT_NE(r.out.find("vertices: 9\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Box: 9 vertices, 3 faces (walked 3 times)\n"), std::string::npos)
      << r.out;
}

TEST_F(Tool, TheStoredModel) {
  writeFile("zov.3ds", Bytes(StoredModel, StoredModel + kStoredModelSize));
  ToolRun r = runTool({"ZOV.3ds", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["result"], true);
  EXPECT_EQ(j["vertexCount"], 336);
  EXPECT_EQ(j["faceCount"], 668);
  EXPECT_EQ(j["vertices"].size(), 336u);
  EXPECT_EQ(j["faces"].size(), 668u);
  for (const auto& v : j["vertices"]) {
    // 376 is the largest magnitude the loader lets through; the wide.3ds case further down lands
    // exactly on it.
    for (int c : v) EXPECT_LE(std::abs(c), 376);
  }
  for (const auto& f : j["faces"]) {
    for (int i : f) EXPECT_LT(i, 336);
  }
  // Readable: every vertex and every face on a line of its own.
  size_t rows = 0;
  // A row is a line that starts with two spaces and a bracket. Keys start with a quotation mark
  // instead, so the count is the 336 vertices plus the 668 faces.
  for (size_t at = r.out.find("\n  ["); at != std::string::npos; at = r.out.find("\n  [", at + 1))
    ++rows;
  EXPECT_EQ(rows, 336u + 668u);
}

TEST_F(Tool, BadArgumentsGetTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"two.3ds", "--divisor"},
      {"two.3ds", "--divisor", "abc"},
      {"two.3ds", "--divisor", "0.7x"},
      {"two.3ds", "--select"},
      {"two.3ds", "--bogus"},
      {"two.3ds", "other.3ds"},
      {"two.3ds", "--select", "a", "--select", "b", "--select", "c", "--select",
       "d",       "--select", "e", "--select", "f", "--select", "g", "--select",
       "h",       "--select", "i", "--select", "j", "--select", "k"},
      {std::string(256, 'n')},
      {std::string(252, 'n')},  // with ".3DS" appended it would not fit 255
  };
  for (const auto& args : cases) {
    ToolRun r = runTool(args);
    EXPECT_EQ(r.exitCode, 64) << (args.empty() ? "(none)" : args.back());
    EXPECT_NE(r.err.find("usage: unchained-3ds"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  ToolRun help = runTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: unchained-3ds FILE", 0), 0u) << help.out;
  // The longest names that fit are taken as names.
  for (const std::string& name : {std::string(251, 'n'), std::string(251, 'n') + ".3ds"}) {
    ToolRun r = runTool({name});
    EXPECT_EQ(r.exitCode, 66) << r.err;
    EXPECT_NE(r.err.find("no such file"), std::string::npos) << r.err;
  }
}

// One rule for --divisor: a decimal number whose single is finite and above
// zero, written without signs, spaces, words or hexadecimal.
TEST_F(Tool, TheDivisorIsAFinitePositiveDecimalNumber) {
  for (const char* bad : {"inf", "nan", "0", "-1", "+1", "1e400", "1e39", "1e-46", "0x1p-149", " 1",
                          "1 ", "1e", ".", "", "0.7f", "1,5"}) {
    ToolRun r = runTool({"two.3ds", "--divisor", bad});
    EXPECT_EQ(r.exitCode, 64) << "\"" << bad << "\"";
    EXPECT_NE(r.err.find("--divisor"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  struct Good {
    const char* text;
    const char* shown;  // the single's shortest decimal
  };
  for (const Good& g : {Good{"0.7", "0.7"}, Good{"2.5e-1", "0.25"}, Good{"7.", "7"},
                        Good{".5", "0.5"}, Good{"1E2", "100"}, Good{"0.699999988079071", "0.7"}}) {
    ToolRun r = runTool({"two.3ds", "--divisor", g.text});
    EXPECT_EQ(r.exitCode, 0) << g.text << r.err;
    EXPECT_NE(r.out.find(std::string("divisor: ") + g.shown + "\n"), std::string::npos) << r.out;
    ToolRun j = runTool({"two.3ds", "--divisor", g.text, "--json"});
    EXPECT_EQ(nlohmann::json::parse(j.out)["divisor"].get<double>(), std::stod(g.shown)) << g.text;
  }
}

// What is not a regular file is refused at once, in words, never opened as
// DIR.3DS nor waited on.
TEST_F(Tool, WhatIsNotAFileIsRefusedAtOnceInWords) {
  ASSERT_EQ(::mkfifo("pipe.3ds", 0644), 0);
  ASSERT_EQ(::symlink("/dev/null", "device.3ds"), 0);
  ASSERT_EQ(::mkdir("folder", 0755), 0);
  ASSERT_EQ(::mkdir("folder.3ds", 0755), 0);
  writeFile("text.3ds", Bytes{'h', 'e', 'l', 'l', 'o', '\n', 'w', 'o', 'r', 'l', 'd'});
  writeFile("tiny.3ds", Bytes{0x4D, 0x4D});
  struct Case {
    const char* file;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {"pipe.3ds", 66, "cannot open pipe.3ds: access denied (not a regular file"},
      {"device.3ds", 66, "cannot open device.3ds: access denied (not a regular file"},
      {"folder.3ds", 66, "folder.3ds is a directory, not a 3DS file"},
      {"folder", 66, "folder is a directory, not a 3DS file"},
      {"absent.3ds", 66, "cannot open absent.3ds: no such file"},
      {"absent", 66, "cannot open absent.3DS: no such file; a name without a dot gets \".3DS\""},
      {"nowhere/absent.3ds", 66, "cannot open nowhere/absent.3ds: no such directory"},
      {"text.3ds", 0, "not a 3DS file: it begins with chunk id 6568, not the main chunk 4D4D"},
      {"tiny.3ds", 0, "not a 3DS file: 2 bytes, fewer than one chunk header"},
  };
  for (const Case& c : cases) {
    ToolRun r = runTool({c.file});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.file;
    EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << c.file << ": " << r.err << r.out;
  }
}

// Names from the command line are shown as names inside the file are:
// bytes outside printable ASCII as \xNN, in the text and in the JSON.
TEST_F(Tool, CommandLineNamesAreEscapedLikeNamesInTheFile) {
  const std::string file = "odd\xff\x1b[31m.3ds";
  writeFile(file, model({object("Box\x1b]0;t\x07", {simpleMesh(3, 1)})}));
  const std::string select = "\xfe\x1b[2J";
  for (const char* mode : {"--tree", "--json"}) {
    ToolRun r = runTool({file, mode, "--select", select, "--select", "*"});
    EXPECT_EQ(r.exitCode, 0) << mode << r.err;
    for (char raw : {'\x1b', '\x07', '\xff', '\xfe'}) {
      EXPECT_EQ((r.out + r.err).find(raw), std::string::npos) << mode << ": " << r.out;
    }
  }
  ToolRun tree = runTool({file, "--tree"});
  EXPECT_NE(tree.out.find("file: odd\\xff\\x1b[31m.3ds"), std::string::npos) << tree.out;
  ToolRun j = runTool({file, "--json", "--select", select, "--select", "*"});
  nlohmann::json parsed = nlohmann::json::parse(j.out);
  EXPECT_EQ(parsed["file"], "odd\\xff\\x1b[31m.3ds");
  EXPECT_EQ(parsed["selection"][0], "\\xfe\\x1b[2J");
  EXPECT_EQ(parsed["objectsKept"][0]["name"], "Box\\x1b]0;t\\x07");
  ToolRun missing = runTool({"gone\x1b[31m\xff.3ds"});
  EXPECT_EQ(missing.exitCode, 66);
  EXPECT_NE(missing.err.find("cannot open gone\\x1b[31m\\xff.3ds"), std::string::npos)
      << missing.err;
}

// When the walk does not go through the whole file, the report says so, and
// the objects' counts add up to the lists' counts whatever happened.
TEST_F(Tool, ACutWalkIsSaidAndCountsAgreeWithTheObjects) {
  Bytes cutInside = model({object("A", {simpleMesh(3, 1)}), object("B", {simpleMesh(4, 2)})});
  cutInside.resize(cutInside.size() - 2);  // inside B's face list: a list cut short
  // The extra chunk claims 100 bytes but has 9, header included. It comes after the whole model,
  // so the objects load and only the walk is incomplete.
  Bytes cutAfter =
      cat({model({object("A", {simpleMesh(3, 1)})}), chunkWithLength(0x1234, 100, {1, 2, 3})});
  Bytes badLength =
      model({object("A", {mesh({vertexList(someVertices(3)), faceList(someFaces(1, 3)),
                                chunkWithLength(0x4150, 2, {})})}),
             object("B", {simpleMesh(3, 1)})});
  // The same jumps as in again.3ds, now from four editors, so the object is at 6 + 48 = 54. The
  // walk still counts as complete although the guard skips something, and the empty \"Lamp\" has
  // to add nothing to the sums.
  Bytes rewalked = chunkWithLength(0x4D4D, 0, {});
  const uint32_t editors = 4, objectAt = 6 + editors * 12;
  for (uint32_t i = 0; i < editors; ++i) {
    rewalked = cat({rewalked, u16(0x3D3D), u32(12), u16(0x0100), u32(objectAt - (6 + i * 12 + 6))});
  }
  rewalked = cat({rewalked, object("Box", {simpleMesh(3, 1)}), object("Lamp", {})});
  struct Case {
    const char* label;
    Bytes file;
    bool complete;
    const char* says;
  };
  const Case cases[] = {
      {"cut after the model", cutAfter, false, "the file ends inside chunk 1234 at offset"},
      {"length below its header", badLength, false,
       "has length 2, which does not pass its own header"},
      {"walked again", rewalked, true, "the re-walk guard passed over"},
  };
  for (const Case& c : cases) {
    writeFile("case.3ds", c.file);
    ToolRun plain = runTool({"case.3ds"});
    EXPECT_EQ(plain.exitCode, 0) << c.label;
    EXPECT_NE(plain.out.find(c.complete ? "walk: through the whole file" : "walk: cut short"),
              std::string::npos)
        << c.label << "\n"
        << plain.out;
    EXPECT_NE(plain.out.find(c.says), std::string::npos) << c.label << "\n" << plain.out;
    for (const auto& args : {std::vector<std::string>{"case.3ds", "--json"}}) {
      nlohmann::json j = nlohmann::json::parse(runTool(args).out);
      EXPECT_EQ(j["walk"]["complete"], c.complete) << c.label;
      uint32_t v = 0, f = 0;
      for (const auto& o : j["objectsKept"]) {
        v += o["vertices"].get<uint32_t>();
        f += o["faces"].get<uint32_t>();
      }
      // Vertices stored on repeated visits must be credited to their object each time, or these
      // sums would fall behind the totals.
      EXPECT_EQ(v, j["vertexCount"]) << c.label;
      EXPECT_EQ(f, j["faceCount"]) << c.label;
    }
  }
  // A run that ends inside the loader counts what it stored too.
  writeFile("case.3ds", cutInside);
  // Two bytes are missing from the second of B's two face records, so one face of B counts. That
  // gives 3 + 4 = 7 vertices and 1 + 1 = 2 faces, although the loader never returned.
  nlohmann::json j = nlohmann::json::parse(runTool({"case.3ds", "--json"}).out);
  EXPECT_EQ(j["ended"], "halted");
  EXPECT_EQ(j["walk"]["complete"], false);
  EXPECT_EQ(j["objectsKept"][0]["vertices"], 3);
  EXPECT_EQ(j["objectsKept"][1]["vertices"], 4);
  EXPECT_EQ(j["objectsKept"][1]["faces"], 1);
  EXPECT_EQ(j["vertexCount"], 7);
  EXPECT_EQ(j["faceCount"], 2);
}

// A run that ends inside the loader prints on standard output what the
// program prints (nothing, or its one line); standard error says why.
TEST_F(Tool, ARunThatEndsInsideTheLoaderSaysWhyOnStandardError) {
  // Takes the file by value, so the same model can be cut differently elsewhere. The chunk lengths
  // inside are left as they were and promise more than the file has.
  auto cutBy = [](Bytes file, size_t bytes) {
    file.resize(file.size() - bytes);
    return file;
  };
  const Bytes lights = model({object("L", {chunk(0x4600, cat({f32(1), f32(2), f32(3)}))})});
  const Bytes cameras = model({object("C", {chunk(0x4700, Bytes(32, 0))})});
  const Bytes lists = model({object("M", {simpleMesh(3, 1)})});
  struct Case {
    const char* label;
    Bytes file;
    const char* reason;
    const char* says;
  };
  const Case cases[] = {
      {"faces cut", cutBy(lists, 3), "list cut short", "the face list at offset"},
      {"vertices cut", cutBy(model({object("M", {mesh({vertexList(someVertices(3))})})}), 5),
       "list cut short", "announced 3 vertices and the file ends after 2"},
      {"light cut", cutBy(lights, 2), "light cut short", "needs 12 bytes after its header"},
      {"camera cut", cutBy(cameras, 1), "camera cut short", "needs 32 bytes after its header"},
  };
  for (const Case& c : cases) {
    writeFile("case.3ds", c.file);
    ToolRun r = runTool({"case.3ds"});
    EXPECT_EQ(r.exitCode, 0) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_NE(r.err.find("the run ended inside the loader"), std::string::npos) << c.label << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.label << ": " << r.err;
    // With --json the report is on standard output even for a halted run, and the reason is a
    // short fixed phrase that callers can compare.
    nlohmann::json j = nlohmann::json::parse(runTool({"case.3ds", "--json"}).out);
    EXPECT_EQ(j["halt"]["reason"], c.reason) << c.label;
  }
}

// At a limit the program's one line stays the whole standard output; standard
// error tells what was read up to the limit, the limit, what the file holds
// and which selection or divisor would fit.
TEST_F(Tool, ALimitTellsWhatWasReadWhatTheFileHoldsAndWhatFits) {
  writeFile("big.3ds",
            model({object("A", {simpleMesh(400, 300)}), object("B", {simpleMesh(400, 500)})}));
  ToolRun r = runTool({"big.3ds"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kTooManyCoordinates);
  for (const char* text :
       {"big.3ds: the loader stopped at a limit: a 702nd vertex was due",
        "read up to there: 701 vertices, 300 faces", "    A: 400 vertices, 300 faces",
        "    B: 301 vertices, 0 faces", "    B: 1 mesh, 400 vertices, 500 faces",
        "the selection holds 800 vertices and 800 faces; the program holds 701 of each",
        "largest first:\n    B: 400 vertices, 500 faces\n    A: 400 vertices, 300 faces\n",
        "--select B would fit (400 vertices, 500 faces)"}) {
    EXPECT_NE(r.err.find(text), std::string::npos) << text << " in\n" << r.err;
  }
  writeFile("wide.3ds", model({object("W", {mesh({vertexList({{0, 0, 0}, {300, 1, 1}, {0, 2, 2}}),
                                                  faceList({{0, 1, 2}})})})}));
  ToolRun w = runTool({"wide.3ds"});
  EXPECT_EQ(w.out, kTooLarge);
  for (const char* text :
       {"vertex 1 of the vertex list at offset", "is (300, 1, 1) in the file",
        "the largest coordinate, 300, divided by 0.7 is 428 units, past the world's end at 400",
        "fit (as unchained --model): centred: moved by (-150, -1, -1); divisor"}) {
    EXPECT_NE(w.err.find(text), std::string::npos) << text << " in\n" << w.err;
  }
  ToolRun fits = runTool({"wide.3ds", "--divisor", "0.7978723"});
  EXPECT_NE(fits.out.find("result: true"), std::string::npos) << fits.out << fits.err;
  EXPECT_NE(fits.out.find("x: 0 .. 376"), std::string::npos) << fits.out;
}

// A divisor that turns a whole axis into one value flattens the model: said,
// with the fit that would show it, and not on an axis that is flat already.
TEST_F(Tool, ACollapsedAxisIsWarnedOf) {
  writeFile("tiny.3ds",
            model({object("T", {mesh({vertexList({{-0.3f, 0, 5}, {0.3f, 0, 5}, {0, 0.25f, 5}}),
                                      faceList({{0, 1, 2}})})})}));
  ToolRun r = runTool({"tiny.3ds"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* text :
       {"x: 0 .. 0\n",
        "warning: x: the file's -0.3 .. 0.3 all become 0 at divisor 0.7: the model collapses\n",
        "warning: y: the file's 0 .. 0.25 all become 0 at divisor 0.7: the model collapses\n",
        "fit (as unchained --model): centred: moved by (0, -0.125, -5); divisor "}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
  }
  EXPECT_EQ(r.out.find("warning: z:"), std::string::npos) << r.out;
  EXPECT_EQ(runTool({"tiny.3ds", "--divisor", "0.01"}).out.find("warning:"), std::string::npos);
}

// What a person inspecting a file wants to see: raw boxes and centres,
// materials, lights, cameras, the keyframer, the objects when none is
// selected, and JSON with each vertex, face and tree node on one line.
TEST_F(Tool, ShowsWhatTheFileHolds) {
  const Bytes faceMaterials = chunk(0x4130, cat({zname("Red"), u16(1), u16(0)}));
  const Bytes materials = chunk(0xAFFF, chunk(0xA000, zname("Red")));
  // The box is in the file's own units, not divided. Its centre is the middle of the extremes, (1,
  // 2, 4), and not the mean of the vertices, whose y would be 4/3.
  const Bytes file =
      mainChunk({editor({materials,
                         object("Box", {mesh({vertexList({{-1, 0, 2}, {3, 4, 6}, {1, 0, 2}}),
                                              faceList({{0, 1, 2}}, -1, faceMaterials)})}),
                         object("Lamp", {chunk(0x4600, cat({f32(10), f32(20), f32(30)}))}),
                         object("Eye", {chunk(0x4700, cat({f32(0), f32(-300), f32(100), f32(0),
                                                           f32(0), f32(0), f32(0), f32(35)}))})}),
                 chunk(0xB000, chunk(0xB00A, cat({u16(5), zname("S"), u32(100)})))});
  writeFile("scene.3ds", file);
  ToolRun r = runTool({"scene.3ds", "--tree"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* text : {"  Box: 1 mesh, 3 vertices, 1 faces\n",
                           "    box x -1 .. 3, y 0 .. 4, z 2 .. 6; centre (1, 2, 4)\n",
                           "    material Red: 1 faces\n", "  Lamp: light at (10, 20, 30)\n",
                           "  Eye: camera at (0, -300, 100), target (0, 0, 0), bank 0, lens 35\n",
                           "  materials: Red\n", "  keyframer section: present\n",
                           "A000 material name", "B00A keyframer header", "4130 face materials"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
  }
  ToolRun none = runTool({"scene.3ds", "--select", "Ball"});
  // A selection that matches nothing lists every object by name, the light and the camera
  // included, though they have no mesh.
  EXPECT_NE(none.out.find("no object matches the selection; the file's objects: Box, Lamp, Eye"),
            std::string::npos)
      << none.out;

  ToolRun j = runTool({"scene.3ds", "--json", "--tree"});
  nlohmann::json parsed = nlohmann::json::parse(j.out);
  EXPECT_EQ(parsed["holds"]["objects"][0]["box"]["centre"], nlohmann::json::parse("[1,2,4]"));
  EXPECT_EQ(parsed["holds"]["objects"][0]["faceMaterials"][0]["material"], "Red");
  EXPECT_EQ(parsed["holds"]["objects"][0]["faceMaterials"][0]["faceNumbers"],
            nlohmann::json::parse("[0]"));
  EXPECT_EQ(parsed["holds"]["keyframer"], true);
  EXPECT_NE(j.out.find("\n  {\"action\":\"walked (main level)\""), std::string::npos) << j.out;
}

}  // namespace

namespace {

// Lists the .3ds files directly in dir, whatever the case of the extension. A directory that
// cannot be read gives an empty list through the error code instead of an exception. Sorting makes
// the order the same on every run.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(dir, error)) {
    std::string ext = e.path().extension().string();
    // std::tolower is undefined for negative values other than EOF, and char may be signed, hence
    // the cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && ext == ".3ds") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The tool shows the loader's own decisions: on every seed file and every
// file of the shared corpus, its counts, its ending, and its objects' counts
// added up are what Load3DS gives, at a divisor that lets the file load.
TEST_F(Tool, CountsAreTheLoadersOnEveryCorpusAndSeedFile) {
  const std::string seeds = dir_ + "/seeds";
  ASSERT_EQ(std::system(("python3 " + quoted(UNCHAINED_SOURCE_DIR "/scripts/make-seed-corpus") +
                         " " + quoted(seeds) + " >/dev/null")
                            .c_str()),
            0);
  std::vector<std::string> files = FilesIn(seeds);
  const std::vector<std::string> corpus = FilesIn(UNCHAINED_SHARED_DIR "/corpus3ds");
  if (corpus.empty()) {
    std::printf("no corpus under %s (configure with -DUNCHAINED_SHARED_DIR=...): seeds only\n",
                UNCHAINED_SHARED_DIR "/corpus3ds");
  }
  files.insert(files.end(), corpus.begin(), corpus.end());
  ASSERT_GT(files.size(), 10u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string bytes = slurp(file);
    const summary::FileSummary holds =
        summary::Summarize(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // A divisor that takes the largest coordinate to 376 units, inside the world.
    const double largest = holds.box.LargestMagnitude();
    const float divisor = largest > 0 ? static_cast<float>(largest / 376) : DIVFACTOR;
    const std::string shown = summary::ShortestDecimal(divisor);

    select({"*"});
    const Outcome o = load(file.c_str(), std::stof(shown));
    const nlohmann::json j =
        nlohmann::json::parse(runTool({file, "--json", "--divisor", shown}).out);
    EXPECT_EQ(j["ended"], o.returned ? "returned" : "halted");
    if (o.returned) {
      EXPECT_EQ(j["result"], o.result);
    }
    EXPECT_EQ(j["vertexCount"], VertexList.count);
    EXPECT_EQ(j["faceCount"], FaceList.count);
    EXPECT_EQ(j["message"].is_null() ? std::string() : j["message"].get<std::string>() + "\r\n",
              o.console);
    uint32_t v = 0, f = 0;
    for (const auto& kept : j["objectsKept"]) {
      v += kept["vertices"].get<uint32_t>();
      f += kept["faces"].get<uint32_t>();
    }
    EXPECT_EQ(v, VertexList.count);
    EXPECT_EQ(f, FaceList.count);
  }
}

}  // namespace

namespace {

// FILE is opened once, so the tree, the summary and the loader's walk all
// read the same file even when the name is given another file meanwhile.
// Counted with strace where the machine has it and allows tracing.
TEST_F(Tool, OpensTheFileOnce) {
  // A trial run on a harmless command finds out both whether strace is installed and whether
  // tracing is permitted.
  if (std::system("strace -qq -e trace=none true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not available here";
  }
  // The leak checker of a sanitized build cannot run under a tracer.
  const std::string command =
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=open,openat "
      "-o opens.txt " +
      quoted(UNCHAINED_3DS_TOOL) + " two.3ds --tree --json >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string trace = slurp("opens.txt");
  size_t opens = 0;
  // strace prints paths in quotation marks, so the closing mark ties the match to the end of a
  // path. Attempts that fail are logged too and would count.
  for (size_t at = trace.find("two.3ds\""); at != std::string::npos;
       at = trace.find("two.3ds\"", at + 1)) {
    ++opens;
  }
  EXPECT_EQ(opens, 1u) << trace;
}

}  // namespace
