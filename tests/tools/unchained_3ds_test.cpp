// unchained-3ds end to end: the real binary on small built files and on the
// stored model, in text, JSON and tree form, and its answers to bad arguments.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "driver/stored_model.h"
#include "tests/model3ds/chunk_builder.h"

namespace {

using namespace chunks;

struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ToolRun runTool(const std::vector<std::string>& args) {
  std::string command = quoted(UNCHAINED_3DS_TOOL);
  for (const std::string& a : args) command += " " + quoted(a);
  command += " >tool.out 2>tool.err";
  int status = std::system(command.c_str());
  ToolRun r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp("tool.out");
  r.err = slurp("tool.err");
  return r;
}

// The temporary directory and the console capture come with the fixture.
class Tool : public LoaderTest {
 protected:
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
  for (const char* line : {"result: true\n", "vertices: 6\n", "faces: 2\n", "x: 0 .. 10\n",
                           "z: -4 .. 0\n", "  Box: 3 vertices, 1 faces\n", "  Other: 3 vertices, 1 faces\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  }
}

TEST_F(Tool, JsonHoldsEveryVertexAndFace) {
  ToolRun r = runTool({"two.3ds", "--json", "--select", "box"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["result"], true);
  EXPECT_EQ(j["vertexCount"], 3);
  EXPECT_EQ(j["vertices"], nlohmann::json::parse("[[1,2,-2],[10,0,0],[0,0,0]]"));
  EXPECT_EQ(j["faces"], nlohmann::json::parse("[[0,1,2]]"));
  EXPECT_EQ(j["objectsKept"].size(), 1u);
  EXPECT_EQ(j["objectsKept"][0]["name"], "Box");
  EXPECT_EQ(j["ranges"]["x"], nlohmann::json::parse("[0,10]"));
}

TEST_F(Tool, TreeShowsWhatTheWalkDoesAtEachChunk) {
  ToolRun r = runTool({"two", "--tree", "--select", "OTHER"});  // two -> two.3DS -> two.3ds
  ASSERT_EQ(r.exitCode, 0) << r.err;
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
  cut.resize(cut.size() - 3);
  writeFile("cut.3ds", cut);
  const Case cases[] = {
      {{"two.3ds", "--divisor", "0.001"}, kTooLarge},
      {{"two.3ds", "--divisor", "1e-45"}, kTooLarge},  // the smallest single is a divisor too
      {{"cut.3ds"}, ""},  // a list cut short: no message
  };
  for (const Case& c : cases) {
    ToolRun r = runTool(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

TEST_F(Tool, BadLengthsInTheTreeNeitherHangNorCrash) {
  writeFile("bad.3ds", cat({mainChunk({editor({object("A", {simpleMesh(3, 1)}),
                                               chunkWithLength(0x4000, 0, zname("B")),
                                               chunkWithLength(0x1234, 0xFFFFFFFFu, {})})}),
                            chunkWithLength(0x3D3D, 3, {})}));
  for (const char* mode : {"--tree", "--json"}) {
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
  const uint32_t editors = 3, objectAt = 6 + editors * 12;
  for (uint32_t i = 0; i < editors; ++i) {
    file = cat({file, u16(0x3D3D), u32(12), u16(0x0100), u32(objectAt - (6 + i * 12 + 6))});
  }
  writeFile("again.3ds", cat({file, object("Box", {simpleMesh(3, 1)})}));
  ToolRun r = runTool({"again.3ds"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("vertices: 9\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Box: 9 vertices, 3 faces (walked 3 times)\n"), std::string::npos) << r.out;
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
    for (int c : v) EXPECT_LE(std::abs(c), 376);
  }
  for (const auto& f : j["faces"]) {
    for (int i : f) EXPECT_LT(i, 336);
  }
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
      {"two.3ds", "--select", "a", "--select", "b", "--select", "c", "--select", "d", "--select", "e",
       "--select", "f", "--select", "g", "--select", "h", "--select", "i", "--select", "j", "--select",
       "k"},
      {std::string(256, 'n')},
  };
  for (const auto& args : cases) {
    ToolRun r = runTool(args);
    EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "(none)" : args.back());
    EXPECT_NE(r.err.find("usage: unchained-3ds"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  ToolRun help = runTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: unchained-3ds"), std::string::npos);
  ToolRun missing = runTool({"absent.3ds"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot open absent.3ds"), std::string::npos) << missing.err;
}

}  // namespace
