// The program driver: the entry point of the system.
#pragma once

#include <cstdint>

#include "model3ds/short_string.h"

// The model file image a run writes out and reads back, the object selection
// it is read with (slots 1 to 10; the first empty slot ends the list) and
// the divisor handed to the loader. At start-up: the stored model, "*" and
// the single nearest to 0.7. A launcher that runs the program on a 3DS file
// of the user's sets them before the run; the run itself never changes them.
struct DemoModelRec {
  const uint8_t* image;
  uint32_t size;
  ShortString selection[10];
  float divFactor;
};
extern DemoModelRec DemoModel;

// Puts the stored model, "*" and 0.7 back into DemoModel.
void UseStoredModel();

// Runs the whole program on the emulated PC; pass it to pc::runProgram.
void DemoMain();
