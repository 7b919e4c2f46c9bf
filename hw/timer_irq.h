// The retrace-locked timer interrupt and the installation of both handlers.
#pragma once

#include <cstdint>

// Frame ticks not yet taken by the main flow. volatile: the main flow must
// read it from memory on every test of its wait loop.
extern volatile uint16_t FrameTicks;
extern uint16_t SubTicks;

void SetTimerDivisor(uint16_t divisor);
void TimerHandler();
void InstallTimer();
void RemoveTimer();
void InstallInterrupts();
void RemoveInterrupts();
