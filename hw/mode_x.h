// Mode X video services: the unchained 320x200 mode, page display, palette
// writes, blanking, the video memory clear and the text-mode exit hook.
#pragma once

#include <cstdint>

constexpr uint16_t kVideoSegment = 0xA000;

extern uint16_t RowOffset[241];  // 80 * row, rows 0..240

void EnterModeX();
void RestoreTextMode();
void ScreenOff();
void ScreenOn();
void SetDisplayStart(uint16_t segment, uint16_t offset);
void SetPaletteEntry(int16_t index, int16_t red, int16_t green, int16_t blue);
void ClearVideoMemory();
void ModeXExitHook();
