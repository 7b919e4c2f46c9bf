// The text screen: the teletype's cursor rules, and each character drawn
// with the font package's glyph for it.
#include "host/core/text_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

std::string Row(const TextScreen& s, int row) {
  std::string text;
  for (uint8_t c : s.cells[row]) text += c == 0 ? ' ' : static_cast<char>(c);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(TextScreen, TheTeletypeMovesAsTheBiosDoes) {
  const std::string wide(85, 'w');
  const struct {
    const char* what;
    std::string text;
    std::vector<std::pair<int, std::string>> rows;
    int row, column;
  } cases[] = {
      {"a line", "Too many faces.\r\n", {{0, "Too many faces."}, {1, ""}}, 1, 0},
      {"LF keeps the column", "ab\ncd", {{0, "ab"}, {1, "  cd"}}, 1, 4},
      {"CR goes back", "abc\rX", {{0, "Xbc"}}, 0, 1},
      {"BS stops at the edge", "\b\ba\bb\a", {{0, "b"}}, 0, 1},
      {"wraps past column 79", wide, {{0, std::string(80, 'w')}, {1, "wwwww"}}, 1, 5},
      {"scrolls past row 24",
       std::string("top\r\n") + std::string(24, '\n') + "end",
       {{0, ""}, {23, ""}, {24, "end"}},
       24,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TextScreen s;
    WriteText(s, c.text.data(), c.text.size());
    for (const auto& [row, text] : c.rows) EXPECT_EQ(Row(s, row), text) << "row " << row;
    EXPECT_EQ(s.row, c.row);
    EXPECT_EQ(s.column, c.column);
  }
}

// An "A" in the second cell of the second row: its glyph's rows there, grey
// on black, and nothing lit anywhere else.
TEST(TextScreen, ACharacterIsItsGlyphInLightGreyOnBlack) {
  TextScreen s;
  WriteText(s, "\r\n A", 4);
  std::vector<uint32_t> dots(kTextWidth * kTextHeight);
  DrawText(s, dots.data());
  int lit = 0, expected = 0;
  for (int y = 0; y < kTextHeight; ++y) {
    for (int x = 0; x < kTextWidth; ++x) {
      const uint32_t dot = dots[static_cast<size_t>(y) * kTextWidth + x];
      ASSERT_TRUE(dot == 0xFFAAAAAA || dot == 0xFF000000) << x << "," << y;
      const bool inA = x >= 8 && x < 16 && y >= 16 && y < 32 &&
                       (kTextFont[static_cast<uint8_t>('A')][y - 16] & (0x80 >> (x - 8)));
      EXPECT_EQ(dot == 0xFFAAAAAA, inA) << x << "," << y;
      lit += dot == 0xFFAAAAAA;
      expected += inA;
    }
  }
  EXPECT_EQ(lit, expected);
  EXPECT_GT(lit, 20);  // the font has an A
  // Code page 437's pictures are the font's too: a full block is all lit.
  for (int y = 0; y < 16; ++y) EXPECT_EQ(kTextFont[0xDB][y], 0xFF) << y;
}

}  // namespace
}  // namespace host
