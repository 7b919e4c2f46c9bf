// The program driver: the entry point of the system.
#pragma once

// Runs the whole program on the emulated PC; pass it to pc::runProgram.
void DemoMain();
