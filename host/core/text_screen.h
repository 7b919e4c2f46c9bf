// The PC's text screen as a person sees it: the 80x25 characters of video
// mode 3, written by the BIOS's teletype (what the program prints when it
// ends before its first picture, a loader's limit line), drawn 8x16 dots a
// character in light grey on black with a Linux console font (code page
// 437's order).
//
// NOT IMPLEMENTED: attributes other than 07h, the cursor, blinking, the
// BIOS's control characters other than CR, LF, BS and BEL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

constexpr int kTextColumns = 80, kTextRows = 25;
constexpr int kTextWidth = 8 * kTextColumns, kTextHeight = 16 * kTextRows;  // 640x400 dots

extern const uint8_t kTextFont[256][16];  // made at build time from the font package

struct TextScreen {
  uint8_t cells[kTextRows][kTextColumns] = {};  // character codes; 0 shows as blank
  int row = 0, column = 0;                      // where the next character goes
  bool written = false;                         // a character has been written
};

// As the teletype writes: CR to the row's start, LF a row down, BS a column
// back, BEL nothing; a character past column 79 starts the next row, and a
// row past 24 scrolls the screen up by one.
void WriteText(TextScreen& screen, const char* text, size_t length);

// The screen's dots, row by row, one 32-bit colour each (light grey
// AAAAAAh, black 000000h, alpha or padding FFh): kTextWidth x kTextHeight.
void DrawText(const TextScreen& screen, uint32_t* dots);

}  // namespace host
