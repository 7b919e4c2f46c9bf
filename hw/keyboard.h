// The keyboard interrupt handler: key releases become KeyMap characters.
#pragma once

#include <cstdint>

// Length byte 105, then the characters; positions 106..110 read as 0.
extern const uint8_t KeyMap[111];
extern volatile uint8_t LastKey;
extern uint8_t PrefixSkip;

void KeyboardHandler();
void InstallKeyboard();
void RemoveKeyboard();
