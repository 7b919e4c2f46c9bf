// --model: the program spun on 3DS files of the user's. The corpus files that
// fit spin a whole turn through the real recorder, fitted: whole and centred
// on the screen. A model of our own that crosses every border of the screen
// (given as it is) and the corpus files, loaded as the launcher prepares
// them, store only into the draw page for a whole turn. Refusals and loader
// limits end as documented, the user's file unchanged and no zov.3ds left.
#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/demo.h"
#include "host/model_file.h"
#include "hw/mode_x.h"
#include "hw/timer_irq.h"
#include "model3ds/lists.h"
#include "model3ds/load3ds.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "render/frame.h"
#include "render/tables.h"
#include "render/transform.h"
#include "tests/host/run_launcher.h"
#include "tests/model3ds/chunk_builder.h"
#include "tests/support/corpus.h"

namespace hosttest {
namespace {

const std::string kCorpus = support::kCorpusDir;
constexpr int kTurn = 512;

std::vector<uint8_t> Bytes(const std::string& path) {
  const std::string s = ReadFile(path);
  return {s.begin(), s.end()};
}

// A cube whose corners kCubeDivisor puts at 375 on every axis: turned, a
// corner comes to depth -650 and projects far past every border.
constexpr const char* kCubeDivisor = "0.133";
std::vector<uint8_t> BorderCrossingCube() {
  using namespace chunks;
  std::vector<Xyz> corners;
  for (int k = 0; k < 8; ++k)
    corners.push_back({k & 1 ? 50.f : -50.f, k & 2 ? 50.f : -50.f, k & 4 ? 50.f : -50.f});
  const std::vector<Abc> faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                  {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return model({object("Cube", {mesh({vertexList(corners), faceList(faces)})})});
}

// The models to spin: every corpus file whose objects together fit the
// lists, by the corpus's own table, and the cube.
struct SpinModel {
  std::string name;
  std::string path;  // empty for the cube
};
void PrintTo(const SpinModel& m, std::ostream* os) { *os << m.name; }

std::vector<SpinModel> ModelsToSpin() {
  std::vector<SpinModel> models;
  std::ifstream table(kCorpus + "/EXPECTED.tsv");
  for (std::string line; std::getline(table, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) f.push_back(cell);
    if (f.size() < 5 || f[1] != "*FILE TOTAL*" || f[3] == "-") continue;
    const long vertices = std::stol(f[3]), faces = std::stol(f[4]);
    if (vertices == 0 || faces == 0 || vertices > ARRAY_MAXCOORDS + 1 || faces > ARRAY_MAXFACES + 1)
      continue;
    std::string name = f[0];
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    models.push_back({name, kCorpus + "/" + f[0]});
  }
  models.push_back({"BorderCrossingCube", ""});
  return models;
}

std::vector<uint8_t> ModelBytes(const SpinModel& m) {
  return m.path.empty() ? BorderCrossingCube() : Bytes(m.path);
}

// The lists as the driver loads them from the image, selection and divisor
// that PrepareModelRun gave it: zov.3ds written in a directory of its own,
// read back as ZOV.3ds.
bool LoadAsTheDriverDoes(const TempDir& dir) {
  WriteFile(dir / "zov.3ds", std::string(DemoModel.image, DemoModel.image + DemoModel.size));
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  pc::reset(pc::ClockMode::kVirtual);
  bool loaded = false;
  pc::runProgram(
      [](void* context) {
        InitObjectSelection();
        for (int slot = 0; slot < 10; ++slot) ObjectSelection[slot] = DemoModel.selection[slot];
        *static_cast<bool*>(context) =
            Load3DS(MakeShortString("ZOV.3ds"), DemoModel.divFactor, FaceList, VertexList);
      },
      &loaded);
  std::filesystem::current_path(previous);
  return loaded;
}

bool Prepare(const std::vector<uint8_t>& bytes, host::ModelRun& run) {
  run.bytes = bytes;
  std::string notes, message;
  int exitCode = 0;
  return host::PrepareModelRun(run, notes, message, exitCode);
}

// Files whose loaded lists equal an earlier file's spin alike: each such
// group spins once, as its first file.
std::string FirstWithTheSameLists(const SpinModel& model) {
  std::map<std::string, std::string> firstByLists;
  TempDir dir("model-lists");
  for (const SpinModel& m : ModelsToSpin()) {
    host::ModelRun run;
    if (!Prepare(ModelBytes(m), run) || !LoadAsTheDriverDoes(dir)) continue;
    std::string lists(reinterpret_cast<const char*>(VertexList.entries),
                      VertexList.count * sizeof(ModelVertex));
    for (uint16_t i = 0; i < FaceList.count; ++i) {
      const ModelFace& f = FaceList.entries[i];
      lists.append(reinterpret_cast<const char*>(&f.a), 3 * sizeof f.a);
    }
    const std::string& first = firstByLists.try_emplace(lists, m.name).first->second;
    if (m.name == model.name) return first;
  }
  return model.name;
}

class SpinModels : public ::testing::TestWithParam<SpinModel> {
 protected:
  void SetUp() override {
    const std::string first = FirstWithTheSameLists(GetParam());
    if (first != GetParam().name) GTEST_SKIP() << "the same lists as " << first;
  }
};

// Every picture is a drawn page: the cleared colour 0 and shades 1 to 64
// only. Returns false when the PNG cannot be read; edges collects which
// screen borders the model touched (left, right, top, bottom), box the lit
// pixels' columns and rows (first, last, first, last; first > last if none).
bool ShadesOnly(const std::string& path, bool& shadesOnly, std::array<bool, 4>& edges,
                std::array<int, 4>& box) {
  IndexedPicture picture;
  if (!ReadIndexedPicture(path, picture)) return false;
  box = {320, -1, 200, -1};
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      uint8_t i = picture.index[static_cast<size_t>(y) * 320 + static_cast<size_t>(x)];
      if (i > 64) shadesOnly = false;
      if (i == 0) continue;
      edges[0] = edges[0] || x == 0;
      edges[1] = edges[1] || x == 319;
      edges[2] = edges[2] || y == 0;
      edges[3] = edges[3] || y == 199;
      box = {std::min(box[0], x), std::max(box[1], x), std::min(box[2], y), std::max(box[3], y)};
    }
  }
  return true;
}

// Every picture of the turn is read back: the cube's (as it is) meets three
// borders; a fitted corpus file's lit pixels touch no border and their box's
// centre stays, on average over the turn, at the screen's centre.
TEST_P(SpinModels, AWholeTurnThroughTheRecorder) {
  TempDir dir("model-turn");
  const std::vector<uint8_t> bytes = ModelBytes(GetParam());
  const std::string image(bytes.begin(), bytes.end());
  WriteFile(dir / "mine.3ds", image);
  const bool cube = GetParam().path.empty();
  // The test's directory is the DOS drive, so that a zov.3ds left would show.
  std::vector<std::string> args = {"--dos-dir", ".",        "--model",
                                   "mine.3ds",  "--frames", std::to_string(kTurn),
                                   "--png",     "frames"};
  if (cube) args.insert(args.end(), {"--as-is", "--divisor", kCubeDivisor});
  RunResult r = RunLauncher({args, dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  if (!cube) {
    EXPECT_NE(r.err.find("unchained: centred: moved by ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" fits a whole turn\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(dir / "mine.3ds"), image);
  EXPECT_FALSE(fs::exists(dir / "zov.3ds"));
  bool shadesOnly = true;
  std::array<bool, 4> edges{};
  double centreX = 0, centreY = 0;
  int lit = 0;
  for (int n = 1; n <= kTurn; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "frames/frame-%04d.png", n);
    std::array<int, 4> box{};
    ASSERT_TRUE(ShadesOnly(dir / name, shadesOnly, edges, box)) << name;
    if (box[0] > box[1]) continue;  // nothing lit
    centreX += (box[0] + box[1]) / 2.0;
    centreY += (box[2] + box[3]) / 2.0;
    ++lit;
  }
  EXPECT_FALSE(fs::exists(dir / "frames/frame-0513.png"));
  EXPECT_TRUE(shadesOnly);
  if (cube) {
    // An edge that starts left of the screen is not walked at all, so
    // nothing is drawn in column 0 from beyond it; the other three borders
    // are met.
    EXPECT_TRUE(edges[1] && edges[2] && edges[3]) << edges[1] << edges[2] << edges[3];
    return;
  }
  EXPECT_FALSE(edges[0] || edges[1] || edges[2] || edges[3])
      << "left " << edges[0] << ", right " << edges[1] << ", top " << edges[2] << ", bottom "
      << edges[3];
  ASSERT_GT(lit, 0);  // a flat model seen edge-on lights nothing
  EXPECT_NEAR(centreX / lit, 159.5, 4) << r.err;
  EXPECT_NEAR(centreY / lit, 99.5, 4) << r.err;
}

// ---- Stores only into the draw page -------------------------------------------

struct TurnReport {
  int frames = 0;
  long stray = 0;
  std::string firstStray;
  long left = 0, right = 0, top = 0, bottom = 0;  // vertices beyond each border
};

constexpr uint8_t kUntouched = 0xEE;
pc::Picture pages[3];  // 0000h, 4000h, 8000h as each was last drawn
pc::Picture now;

// After every frame the two pages not drawn must be as they were after their
// own frame; the bytes that belong to no page (the 384 after each page's
// 16,000 and C000h to FFFFh, in every plane) are never stored, so they keep
// their mark for the whole turn.
void TurnWithPageChecks(void* context) {
  TurnReport& report = *static_cast<TurnReport*>(context);
  EnterModeX();
  SetupPaletteAndTables();
  pc::outw(0x3C4, 0x0F02);  // all four planes
  for (uint32_t a = 0; a < 0x10000; ++a) pc::vramStore8(static_cast<uint16_t>(a), kUntouched);
  for (int i = 0; i < 3; ++i) pc::pictureOfPage(static_cast<uint16_t>(i * 0x4000), pages[i]);
  InstallInterrupts();
  for (int f = 0; f < kTurn; ++f) {
    RenderFrame();
    ++report.frames;
    for (uint16_t i = 0; i < VertexList.count; ++i) {
      const ViewVertex& v = ViewVertices[i];
      report.left += v.screenX < 0;
      report.right += v.screenX > 319;
      report.top += v.screenY < 0;
      report.bottom += v.screenY > 199;
    }
    const int drawn = PageRing.drawPage >> 14;
    for (int i = 0; i < 3; ++i) {
      if (i == drawn) continue;
      pc::pictureOfPage(static_cast<uint16_t>(i * 0x4000), now);
      if (std::memcmp(now.index, pages[i].index, sizeof now.index) != 0 && report.stray++ == 0) {
        report.firstStray = "frame " + std::to_string(f) + ": page " + std::to_string(i * 0x4000) +
                            " changed while page " + std::to_string(drawn * 0x4000) + " was drawn";
      }
    }
    pc::pictureOfPage(static_cast<uint16_t>(drawn * 0x4000), pages[drawn]);
  }
  RemoveInterrupts();
  for (int p = 0; p < 4; ++p) {
    for (uint32_t a = 0; a < 0x10000; ++a) {
      const bool inPage = a < 0xC000 && (a & 0x3FFF) < 16000;
      if (!inPage && pc::planeByte(p, static_cast<uint16_t>(a)) != kUntouched &&
          report.stray++ == 0)
        report.firstStray =
            "plane " + std::to_string(p) + ", offset " + std::to_string(a) + " outside every page";
    }
  }
  RestoreTextMode();
}

TEST_P(SpinModels, AWholeTurnStoresOnlyIntoTheDrawPage) {
  host::ModelRun run;
  if (GetParam().path.empty()) {
    run.asIs = true;
    run.divisorGiven = true;
    run.divisor = std::stof(kCubeDivisor);
  }
  ASSERT_TRUE(Prepare(ModelBytes(GetParam()), run));
  TempDir dir("model-pages");
  ASSERT_TRUE(LoadAsTheDriverDoes(dir));
  pc::reset(pc::ClockMode::kVirtual);
  TurnReport report;
  EXPECT_EQ(pc::runProgram(TurnWithPageChecks, &report), 0);
  EXPECT_EQ(report.frames, kTurn);
  EXPECT_EQ(report.stray, 0) << "first: " << report.firstStray;
  if (GetParam().path.empty()) {
    EXPECT_GT(report.left, 0);
    EXPECT_GT(report.right, 0);
    EXPECT_GT(report.top, 0);
    EXPECT_GT(report.bottom, 0);
  }
  UseStoredModel();
}

// ---- Refusals, limits, and the stored bytes through --model -------------------

// Every file in a directory, with its bytes.
std::map<std::string, std::string> Contents(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file()) files[e.path().string()] = ReadFile(e.path().string());
  }
  return files;
}

TEST(ModelOption, RefusalsEndBeforeTheRunWithTheirCodes) {
  using namespace chunks;
  const std::string cube = [] {
    const std::vector<uint8_t> b = BorderCrossingCube();
    return std::string(b.begin(), b.end());
  }();
  const std::vector<uint8_t> noMesh =
      model({object("Lamp", {chunk(0x4600, cat({f32(1), f32(2), f32(3)}))})});
  const std::vector<uint8_t> cutShort = model({object("Cut", {mesh({chunk(0x4110, u16(8))})})});
  const struct {
    const char* what;
    std::string file;  // written as mine.3ds unless empty
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  } cases[] = {
      {"missing file",
       "",
       {"--model", "missing.3ds"},
       66,
       "cannot read the model file 'missing.3ds'"},
      {"a directory", "", {"--model", "."}, 66, "it is a directory"},
      {"over 16 MiB",
       std::string((16u << 20) + 1, '\0'),
       {"--model", "mine.3ds"},
       67,
       "over 16 MiB"},
      {"no 3DS file", "not a model at all", {"--model", "mine.3ds"}, 65, "no 3DS file"},
      {"empty file", std::string(), {"--model", "empty.3ds"}, 65, "no 3DS file"},
      {"no mesh",
       std::string(noMesh.begin(), noMesh.end()),
       {"--model", "mine.3ds"},
       65,
       "finds no model"},
      {"a list cut short",
       std::string(cutShort.begin(), cutShort.end()),
       {"--model", "mine.3ds"},
       65,
       "cut short"},
      {"selection keeps nothing",
       cube,
       {"--model", "mine.3ds", "--select", "Sphere"},
       64,
       "--select names no object of mine.3ds, which holds 1 object: Cube: 8 vertices, 12 faces"},
      {"the drive's own zov.3ds",
       cube,
       {"--model", "zov.3ds"},
       64,
       "is the program's own file zov.3ds"},
      {"--select alone", "", {"--select", "Cube"}, 64, "give --model FILE.3ds as well"},
      {"recorded over",
       cube,
       {"--model", "mine.3ds", "--trace", "./mine.3ds"},
       64,
       "--trace './mine.3ds' is the --model file"},
      {"zero divisor",
       cube,
       {"--model", "mine.3ds", "--divisor", "0"},
       64,
       "--divisor needs a positive number"},
      {"eleven names",
       cube,
       {"--model",  "mine.3ds", "--select", "a", "--select", "b", "--select", "c",
        "--select", "d",        "--select", "e", "--select", "f", "--select", "g",
        "--select", "h",        "--select", "i", "--select", "j", "--select", "k"},
       64,
       "up to ten object names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("model-refusal");
    if (std::string(c.what) == "empty file") {
      WriteFile(dir / "empty.3ds", "");
    } else if (std::string(c.what) == "the drive's own zov.3ds") {
      WriteFile(dir / "zov.3ds", c.file);
    } else if (!c.file.empty()) {
      WriteFile(dir / "mine.3ds", c.file);
    }
    const auto before = Contents(dir);
    // The test's directory is the DOS drive: a zov.3ds written would stay.
    std::vector<std::string> args = {"--dos-dir", "."};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--record", "out.gif"});
    RunResult r = RunLauncher({args, dir.path()});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Nothing changed, nothing left: no zov.3ds, no recording.
    EXPECT_EQ(Contents(dir), before);
  }
}

// On the private drive the program's zov.3ds is its own: a file of yours
// called zov.3ds is only read, and is still there afterwards.
TEST(ModelOption, AFileOfYoursNamedZovIsOnlyRead) {
  TempDir dir("model-zov");
  const std::vector<uint8_t> cube = BorderCrossingCube();
  const std::string image(cube.begin(), cube.end());
  WriteFile(dir / "ZOV.3DS", image);
  RunResult r =
      RunLauncher({{"--model", "ZOV.3DS", "--record", "out.gif", "--frames", "8"}, dir.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "ZOV.3DS"), image);
  EXPECT_GT(fs::file_size(dir / "out.gif"), 0u);
}

// A loader limit is the program's own ending (its line, exit code 0); the
// launcher adds what the file holds and what would fit, and, as the
// recording asked for has no picture, ends with 1.
TEST(ModelOption, LoaderLimitsAreExplainedAfterTheirLine) {
  const struct {
    const char* file;
    std::vector<std::string> more;
    const char* line;
    const char* advice;
  } cases[] = {
      {"assimp-nonbsd__jeep1.3ds",
       {},
       "Too many coordinates. Increase ARRAY_MAXCOORDS constant.\r\n",
       "unchained: the selection holds 1948 vertices and 2032 faces; the program holds 701 of each; the file's "
       "objects, largest first:\n"
       "unchained:   main: 1060 vertices, 1192 faces\n"
       "unchained:   frw: 210 vertices, 192 faces\n"
       "unchained:   rrw: 210 vertices, 192 faces\n"
       "unchained:   flw: 210 vertices, 192 faces\n"
       "unchained:   rlw: 210 vertices, 192 faces\n"
       "unchained:   rsteer: 24 vertices, 36 faces\n"
       "unchained:   lsteer: 24 vertices, 36 faces\n"
       "unchained: main: 1060 vertices and 1192 faces, the program holds 701 of each: this model cannot be shown "
       "whole\n"
       "unchained: --select frw --select rrw --select flw --select rsteer --select lsteer would fit (678 vertices, "
       "648 faces)\n"},
      {"assimp__fels.3ds",
       {},
       "Too many faces. Increase ARRAY_MAXFACES constant.\r\n",
       "unchained:   Default: 386 vertices, 768 faces\n"
       "unchained: Default: 768 faces, the program holds 701: this model cannot be shown whole\n"
       "unchained: no --select fits: no object is small enough\n"},
      {"assimp-nonbsd__Granate.3DS",
       {"--divisor", "0.01"},
       "Coordinates too large for world. Increase DIVFACTOR constant.\r\n",
       "unchained: --divisor 0.01 takes the centred copy's coordinates past the world's 400 units; without it, "
       "divisor 0.0526 fits a whole turn\n"},
      {"assimp-nonbsd__Granate.3DS",
       {"--divisor", "0.01", "--as-is"},
       "Coordinates too large for world. Increase DIVFACTOR constant.\r\n",
       "unchained: --divisor 0.01 takes the file's coordinates past the world's 400 units; without --as-is and "
       "--divisor the launcher centres the model and fits it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir("model-limit");
    const std::string image = ReadFile(kCorpus + "/" + c.file);
    if (image.empty()) GTEST_SKIP() << support::CorpusMissing(kCorpus + "/" + c.file);
    WriteFile(dir / "mine.3ds", image);
    std::vector<std::string> args = {"--model", "mine.3ds", "--record", "out.gif"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    RunResult r = RunLauncher({args, dir.path()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("'out.gif' not written"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.gif"));
    EXPECT_EQ(r.out, c.line);
    EXPECT_NE(r.err.find(c.advice), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "mine.3ds"), image);
  }
}

std::vector<std::string> LinesOf(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

// The launcher and unchained-3ds tell a person the same about every corpus
// file: the fit the launcher gives the program, and after a loader limit
// the advice, line for line.
TEST(ModelOption, TheLauncherAndUnchained3dsAgreeOnEveryCorpusFile) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(kCorpus, error)) {
    std::string extension = e.path().extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".3ds") files.push_back(e.path().string());
  }
  if (files.empty()) GTEST_SKIP() << support::CorpusMissing(kCorpus);
  std::sort(files.begin(), files.end());
  int fitted = 0, advised = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TempDir dir("model-agree");
    const RunResult launcher =
        RunLauncher({{"--model", file, "--record", "out.gif", "--frames", "1"}, dir.path()});
    Launch toolRun({file}, dir.path());
    toolRun.binary = UNCHAINED_BINARY_DIR "/tools/unchained-3ds";
    const RunResult tool = RunLauncher(toolRun);
    ASSERT_FALSE(launcher.timedOut || tool.timedOut);
    const std::string toolSaid = tool.out + tool.err;
    const std::vector<std::string> said = LinesOf(launcher.err, "unchained: ");
    const auto fit = std::find_if(said.begin(), said.end(), [](const std::string& line) {
      return line.rfind("centred: moved by (", 0) == 0;
    });
    if (launcher.exitCode == 0 || launcher.exitCode == 1) {
      ASSERT_NE(fit, said.end()) << launcher.err;
      EXPECT_NE(toolSaid.find("fit (as unchained --model): " + *fit + "\n"), std::string::npos)
          << *fit << "\n"
          << toolSaid;
      fitted += fit->find(" fits a whole turn") != std::string::npos;
    }
    const auto limit = std::find_if(said.begin(), said.end(), [](const std::string& line) {
      return line.find("the run ended before it showed a picture") != std::string::npos;
    });
    if (limit == said.end()) continue;
    ASSERT_NE(limit + 1, said.end()) << "no advice after a limit:\n" << launcher.err;
    ++advised;
    for (auto line = limit + 1; line != said.end(); ++line) {
      EXPECT_NE(toolSaid.find(*line + "\n"), std::string::npos) << *line << "\n" << toolSaid;
    }
  }
  EXPECT_GT(fitted, 10);
  EXPECT_GT(advised, 1);
}

// The stored model's own bytes through --model with 0.7 are the stored
// model's run: the same pictures and the same port trace, to the bit.
TEST(ModelOption, TheStoredBytesAndSevenTenthsGiveTheStoredRun) {
  TempDir dir("model-stored");
  WriteFile(dir / "stored.3ds", ReadFile(UNCHAINED_SOURCE_DIR "/driver/assets/stored_model.3ds"));
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  RunResult stored =
      RunLauncher({{"--png", "../p1", "--frames", "64", "--trace", "../t1"}, dir / "a"});
  RunResult own = RunLauncher({{"--model", "../stored.3ds", "--as-is", "--divisor", "0.7", "--png",
                                "../p2", "--frames", "64", "--trace", "../t2"},
                               dir / "b"});
  ASSERT_EQ(stored.exitCode, 0) << stored.err;
  ASSERT_EQ(own.exitCode, 0) << own.err;
  EXPECT_EQ(own.err.find("divisor"), std::string::npos)
      << own.err;  // a divisor given is not printed
  EXPECT_TRUE(ReadFile(dir / "t1") == ReadFile(dir / "t2")) << "the port traces differ";
  for (int n = 1; n <= 64; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.png", n);
    ASSERT_TRUE(ReadFile(dir / "p1" + name) == ReadFile(dir / "p2" + name)) << name;
  }
  // By default it is centred and fitted: at 0.7 its turn reaches rows -47
  // to 248; 1.01 keeps every row and column on the screen.
  host::ModelRun run;
  ASSERT_TRUE(Prepare(Bytes(dir / "stored.3ds"), run));
  EXPECT_TRUE(run.fit.fitted);
  EXPECT_EQ(run.divisor, 1.01f);
  UseStoredModel();
}

// The fit follows the objects the selection keeps (names compare
// upper-cased): the centre of their box moves to the origin, and their size
// sets the divisor. Nothing to fit leaves 0.7.
TEST(ModelOption, TheFitFollowsTheSelectedObjects) {
  using namespace chunks;
  auto two = [](float small, float big) {
    return model({object("Small", {mesh({vertexList({{small, 0, 0}, {0, -small, 0}, {0, 0, small}}),
                                         faceList({{0, 1, 2}})})}),
                  object("Big", {mesh({vertexList({{big, 0, 0}, {0, big, 0}, {0, 0, -big}}),
                                       faceList({{0, 1, 2}})})})});
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<std::string> select;
    bool fitted;
    std::array<float, 3> moveBy;
    const char* limit;  // the loader's line the run will print, if any
  } cases[] = {
      {"every object", two(10, 100), {}, true, {-50, -45, 45}, ""},
      {"one named", two(10, 100), {"Small"}, true, {-5, 5, -5}, ""},
      {"named in lower case", two(10, 100), {"small"}, true, {-5, 5, -5}, ""},
      {"the other named", two(10, 100), {"Big"}, true, {-50, -50, 50}, ""},
      {"all at the origin", two(0, 0), {}, false, {0, 0, 0}, ""},
      {"not a number is no coordinate",
       two(nan, 50),
       {},
       false,
       {-25, -25, 25},
       "Coordinates too large for world. Increase DIVFACTOR constant."},
  };
  float bigDivisor = 0, smallDivisor = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::ModelRun run;
    run.bytes = c.file;
    run.select = c.select;
    std::string notes, message;
    int exitCode = 0;
    ASSERT_TRUE(host::PrepareModelRun(run, notes, message, exitCode)) << message;
    EXPECT_EQ(run.fit.fitted, c.fitted) << notes;
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_EQ(run.fit.offset[axis], c.moveBy[axis]) << axis;
    }
    if (!c.fitted) {
      EXPECT_EQ(run.divisor, 0.7f);
    }
    EXPECT_EQ(DemoModel.divFactor, run.divisor);
    EXPECT_EQ(run.limitMessage, c.limit);
    EXPECT_EQ(notes.rfind("centred: moved by (", 0), 0u) << notes;
    if (c.select == std::vector<std::string>{"Big"}) bigDivisor = run.divisor;
    if (c.select == std::vector<std::string>{"Small"}) smallDivisor = run.divisor;
    if (*c.limit != '\0') {
      EXPECT_EQ(host::LimitAdvice(run),
                std::vector<std::string>{
                    "3 coordinates are no finite number: no --divisor fits the selected objects"});
    }
  }
  // Ten times the size, ten times the divisor, to the candidates' three digits.
  EXPECT_NEAR(bigDivisor, 10 * smallDivisor, 0.02 * bigDivisor);
  UseStoredModel();
}

INSTANTIATE_TEST_SUITE_P(Fitting, SpinModels, ::testing::ValuesIn(ModelsToSpin()),
                         [](const ::testing::TestParamInfo<SpinModel>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace hosttest
