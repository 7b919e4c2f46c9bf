// The text screen of mode 3: the teletype's cursor rules and the font.
#include "host/core/text_screen.h"

#include <cstring>

namespace host {
namespace {

constexpr uint32_t kGrey = 0xFFAAAAAA;  // the CGA palette's light grey, attribute 07h
constexpr uint32_t kBlack = 0xFF000000;

// Moves to the start of the next row. On the last row the contents move up instead, the top row is
// lost and the cursor stays on row 24.
void NewRow(TextScreen& s) {
  s.column = 0;
  if (++s.row < kTextRows) return;
  // The two ranges overlap, which memmove allows and memcpy does not.
  std::memmove(s.cells[0], s.cells[1], sizeof s.cells - sizeof s.cells[0]);
  std::memset(s.cells[kTextRows - 1], 0, sizeof s.cells[0]);
  s.row = kTextRows - 1;
}

}  // namespace

void WriteText(TextScreen& s, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    switch (c) {
      case '\r':
        s.column = 0;
        break;
      case '\n': {
        // NewRow clears the column, but a line feed alone keeps it.
        const int column = s.column;
        NewRow(s);
        s.column = column;
        break;
      }
      case '\b':
        if (s.column > 0) --s.column;
        break;
      case '\a':
        break;
      default:
        // A full row leaves the column at 80 and wraps only when another character comes, so a CR
        // after 80 characters returns to the same row.
        if (s.column == kTextColumns) NewRow(s);
        s.cells[s.row][s.column++] = c;
        s.written = true;
        break;
    }
  }
}

void DrawText(const TextScreen& s, uint32_t* dots) {
  for (int y = 0; y < kTextHeight; ++y) {
    const uint8_t* row = s.cells[y / 16];
    for (int column = 0; column < kTextColumns; ++column) {
      const uint8_t bits = kTextFont[row[column]][y % 16];
      // Bit 7 is the leftmost dot.
      for (int x = 0; x < 8; ++x) *dots++ = bits & (0x80 >> x) ? kGrey : kBlack;
    }
  }
}

}  // namespace host
