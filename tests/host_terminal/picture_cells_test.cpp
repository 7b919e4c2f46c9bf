// The terminal's cells of a run's pictures when the terminal lags: the view
// draws a picture only once the terminal has taken the one before, so the
// changes of the pictures it passes over add up until the next it draws.
// Whatever it passed over, the cells it then holds are those of the newest
// picture drawn whole into a view of its own.
#include "host/terminal/picture_cells.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/demo.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/scratch_dir.h"

namespace host {
namespace {

// The retraces the run gets its keys at: a key held that turns the model
// another way for a while, and Escape, which ends the run.
constexpr uint64_t kUpAt = 150, kUpReleaseAt = 190, kEscapeAt = 260;

std::vector<pc::Picture> runPictures;

void TakePicture(const pc::Picture& p, void*) {
  runPictures.push_back(p);
  const uint8_t upPress[] = {0xE0, 0x48}, upRelease[] = {0xE0, 0xC8}, escape[] = {0x01, 0x81};
  if (p.retraceCount == kUpAt) pc::queueKeyBytes(upPress, sizeof upPress);
  if (p.retraceCount == kUpReleaseAt) pc::queueKeyBytes(upRelease, sizeof upRelease);
  if (p.retraceCount == kEscapeAt) pc::queueKeyBytes(escape, sizeof escape);
}

// Every picture of one whole run in virtual time, start and end included.
const std::vector<pc::Picture>& Pictures() {
  if (runPictures.empty()) {
    runPictures.reserve(512);
    support::ScratchDir dir("picture-cells");
    pc::HostHooks hooks;
    hooks.present = TakePicture;
    hooks.console = [](const char*, size_t, void*) {};
    pc::setHostHooks(hooks);
    pc::reset(pc::ClockMode::kVirtual);
    pc::runProgram(DemoMain);
    pc::setHostHooks(pc::HostHooks{});
  }
  return runPictures;
}

// The run's pictures with what this run does not do itself and a program
// may: a text screen before the mode is set, a fade of the palette out to
// a blanked screen and back, and one colour that flickers. As the adapter
// gives them, a black picture's pixels are all 0, and each picture names
// the columns of each row that differ from the picture before.
constexpr int kTextUntil = 3;
constexpr int kFadeOutAt = 60, kBlankAt = 76, kFadeInAt = 84, kFadedInAt = 100;
constexpr int kFadeSteps = kBlankAt - kFadeOutAt;
constexpr int kFlickerAt = 120, kFlickerUntil = 130;

void ScaleDac(pc::Picture& p, int level) {
  for (auto& entry : p.dac) {
    for (uint8_t& v : entry) v = static_cast<uint8_t>(v * level / kFadeSteps);
  }
}

std::vector<pc::Picture> WithFadesAndBlanking() {
  std::vector<pc::Picture> pictures = Pictures();
  const uint8_t flickering = pictures[kFlickerAt].index[100][160];
  for (int i = 0; i < static_cast<int>(pictures.size()); ++i) {
    pc::Picture& p = pictures[static_cast<size_t>(i)];
    p.textMode = i < kTextUntil;
    p.blank = i >= kBlankAt && i < kFadeInAt;
    if (i >= kFadeOutAt && i < kBlankAt) ScaleDac(p, kBlankAt - i);
    if (i >= kBlankAt && i < kFadeInAt) ScaleDac(p, 0);
    if (i >= kFadeInAt && i < kFadedInAt) ScaleDac(p, i - kFadeInAt + 1);
    if (i >= kFlickerAt && i < kFlickerUntil && i % 2 == 0) p.dac[flickering][0] ^= 0x20;
    if (p.textMode || p.blank) std::memset(p.index, 0, sizeof p.index);
  }
  for (size_t i = 0; i < pictures.size(); ++i) {
    pc::Picture& p = pictures[i];
    for (int y = 0; y < pc::kPictureHeight; ++y) {
      int first = 0, end = pc::kPictureWidth;
      if (i > 0) {
        const uint8_t* before = pictures[i - 1].index[y];
        while (first < end && p.index[y][first] == before[first]) ++first;
        while (end > first && p.index[y][end - 1] == before[end - 1]) --end;
        if (first == end) first = end = 0;
      }
      p.changedFirst[y] = static_cast<uint16_t>(first);
      p.changedEnd[y] = static_cast<uint16_t>(end);
    }
  }
  return pictures;
}

struct Size {
  int cols, rows;
};

// A view as the terminal's: every picture's changes noted, and the pixels
// brought up to date and the cells compared only at the pictures drawn;
// after a new layout, every cell written.
struct LaggingView {
  PictureCells cells;
  bool writeAll = true;

  void Resize(Size s) {
    cells.Resize(s.cols, s.rows);
    writeAll = true;
  }
  void Draw(const pc::Picture& p) {
    if (cells.drawPending) cells.Rescale(p);
    cells.CompareCells(writeAll);
    writeAll = false;
  }
};

// The cells of p drawn whole into a view that has seen no other picture.
std::vector<Cell> DrawnWhole(const pc::Picture& p, Size s, bool colours256) {
  PictureCells fresh;
  fresh.colours256 = colours256;
  fresh.Resize(s.cols, s.rows);
  fresh.NoteChanges(p);
  fresh.Rescale(p);
  fresh.CompareCells(true);
  return fresh.shown;
}

// How shown differs from the cells expected, or "" when it does not.
std::string Differences(const std::vector<Cell>& shown, const std::vector<Cell>& expected,
                        int cols) {
  if (shown.size() != expected.size()) return "another number of cells";
  size_t count = 0, first = 0;
  for (size_t i = shown.size(); i-- > 0;) {
    if (shown[i] == expected[i]) continue;
    ++count;
    first = i;
  }
  if (count == 0) return "";
  return std::to_string(count) + " cells differ, the first at row " +
         std::to_string(first / static_cast<size_t>(cols)) + " column " +
         std::to_string(first % static_cast<size_t>(cols));
}

TEST(PictureCells, ALaggingViewShowsTheNewestPictureAsIfDrawnWhole) {
  const std::vector<pc::Picture> pictures = WithFadesAndBlanking();
  ASSERT_GT(pictures.size(), static_cast<size_t>(kFlickerUntil + 60)) << "the run ended early";
  struct Case {
    const char* what;
    std::vector<int> gaps;   // from one picture drawn to the next, over and over
    std::vector<int> draws;  // or the pictures drawn
    int resizeAt = -1;       // a new layout at this picture
  };
  const std::vector<Case> cases = {
      {"every picture", {1}, {}},
      {"every second", {2}, {}},
      {"every third", {3}, {}},
      {"every seventh", {7}, {}},
      {"irregularly", {1, 4, 2, 9, 1, 1, 3, 6, 2, 13, 5}, {}},
      {"over the text screen's end", {}, {1, 5}},
      {"over the fade out's start", {}, {kFadeOutAt - 1, kFadeOutAt + 2}},
      {"from the fade out into the blanking", {}, {kFadeOutAt + 5, kBlankAt + 2}},
      {"over the whole blanking", {}, {kBlankAt - 3, kFadeInAt + 3}},
      {"from the blanking's start to its end", {}, {kBlankAt, kFadeInAt - 1, kFadeInAt}},
      {"over the fade in's end", {}, {kFadedInAt - 2, kFadedInAt + 4, kFadedInAt + 5}},
      {"over a flicker and back", {}, {kFlickerAt - 1, kFlickerAt + 1, kFlickerAt + 2}},
      {"over a flicker with motion", {}, {kFlickerAt + 1, kFlickerAt + 4, kFlickerAt + 9}},
      {"over a new layout", {3}, {}, 150},
      {"over a new layout, drawn long after", {}, {140, 170, 171}, 150},
  };
  struct Layouts {
    Size before, after;
    bool colours256;
  };
  // The pictures of terminals of 80 x 24, 200 x 60 and 23 x 10 as the view
  // lays them out: none a whole number of source pixels to a picture pixel.
  const std::vector<Layouts> layouts = {
      {{61, 23}, {157, 59}, false},
      {{157, 59}, {23, 9}, false},
      {{23, 9}, {61, 23}, true},
  };
  for (const Layouts& layout : layouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(layout.before.cols) + "x" +
                   std::to_string(layout.before.rows) +
                   (layout.colours256 ? " in 256 colours" : ""));
      LaggingView view;
      view.cells.colours256 = layout.colours256;
      view.Resize(layout.before);
      Size size = layout.before;
      size_t gap = 0, nextDraw = 0;
      int drawAt = c.gaps.empty() ? c.draws[0] : c.gaps[0] - 1;
      int lastDrawn = -1;
      for (int i = 0; i < static_cast<int>(pictures.size()) && drawAt >= 0; ++i) {
        const pc::Picture& p = pictures[static_cast<size_t>(i)];
        if (i == c.resizeAt) {
          size = layout.after;
          view.Resize(size);
        }
        view.cells.NoteChanges(p);
        if (i != drawAt) continue;
        const std::vector<Cell> before = view.cells.shown;
        view.Draw(p);
        std::string wrong =
            Differences(view.cells.shown, DrawnWhole(p, size, layout.colours256), size.cols);
        ASSERT_EQ(wrong, "") << "picture " << i << " drawn after " << lastDrawn;
        // What the terminal is given: each cell that differs, once, in
        // reading order.
        if (lastDrawn >= 0 && before.size() == view.cells.shown.size()) {
          std::vector<uint32_t> differing;
          for (size_t k = 0; k < before.size(); ++k) {
            if (!(before[k] == view.cells.shown[k])) differing.push_back(static_cast<uint32_t>(k));
          }
          ASSERT_EQ(view.cells.changes, differing) << "picture " << i;
        }
        lastDrawn = i;
        if (c.gaps.empty()) {
          drawAt = ++nextDraw < c.draws.size() ? c.draws[nextDraw] : -1;
        } else {
          gap = (gap + 1) % c.gaps.size();
          drawAt = i + c.gaps[gap];
        }
      }
      EXPECT_GE(lastDrawn, 0);
    }
  }
}

}  // namespace
}  // namespace host
