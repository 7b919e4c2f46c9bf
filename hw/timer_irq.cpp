// The retrace-locked timer interrupt and the installation of both handlers.
// Channel 0 runs at seven interrupts a little longer than one displayed
// frame; every seventh waits for the vertical retrace and restarts the count
// there, so frame ticks always fall in a retrace, at most one per frame.
#include "hw/timer_irq.h"

#include "hw/keyboard.h"
#include "hw/ports.h"
#include "pc/pc.h"

volatile uint16_t FrameTicks;
uint16_t SubTicks;

namespace {

// Channel 0, low byte then high byte, mode 3 (square wave), binary.
constexpr uint8_t kPitChannel0Mode3 = 0x36;
constexpr uint16_t kFastDivisor = 2610;   // 457.16 interrupts a second
constexpr uint16_t kStandardDivisor = 0;  // 65536: 18.2 a second
constexpr uint16_t kInterruptsPerFrameTick = 7;

// IRQ2 (the cascade), 3, 4 and 6 masked; the timer, keyboard, 5 and 7 open.
constexpr uint8_t kRunMask = 0x5C;
constexpr uint8_t kAllLinesEnabled = 0x00;

constexpr uint8_t kVerticalRetrace = 0x08;  // bit 3
// An adapter that never reports a retrace must not hold the handler (and,
// with interrupts off, the whole machine) for good. At one ISA bus cycle a
// read, 65,535 status reads take about 65 ms, four and a half displayed
// frames at 70 Hz: a working adapter always answers well inside that.
constexpr uint16_t kMaxRetraceReads = 0xFFFF;

pc::IntHandler PreviousTimerVector = nullptr;

// The exit-hook chain entry that InstallInterrupts adds, and whether the
// interrupt set-up may still be (partly) in force.
pc::ExitHook PreviousExitHook = nullptr;
bool InterruptsInForce = false;

void WaitForRetrace() {
  for (uint16_t reads = 0; reads < kMaxRetraceReads; ++reads) {
    if ((pc::inb(kInputStatus1) & kVerticalRetrace) != 0) return;
  }
}

// Runs at every termination after InstallInterrupts, ahead of the display
// hook registered before it. On the orderly path RemoveInterrupts has
// already run and there is nothing left to do; on any other path (a run-time
// error, a break, a host signal, possibly in the middle of an install or
// remove) it takes back whatever of the set-up is still in force, so the
// timer, the keyboard and the interrupt lines are never left to the next
// program.
void InterruptGuardHook() {
  pc::setExitHook(PreviousExitHook);
  if (!InterruptsInForce) return;
  InterruptsInForce = false;
  if (pc::getIntVec(kTimerVector) == TimerHandler) {
    RemoveTimer();
  } else {
    SetTimerDivisor(kStandardDivisor);  // the vector may be back with the rate still fast
  }
  if (pc::getIntVec(kKeyboardVector) == KeyboardHandler) RemoveKeyboard();
  pc::outb(kPicMask, kAllLinesEnabled);
}

}  // namespace

void SetTimerDivisor(uint16_t divisor) {
  pc::cli();
  pc::outb(kPitControl, kPitChannel0Mode3);
  pc::outb(kPitChannel0, static_cast<uint8_t>(divisor));
  pc::outb(kPitChannel0, static_cast<uint8_t>(divisor >> 8));
  pc::sti();
}

void TimerHandler() {
  SubTicks = static_cast<uint16_t>(SubTicks + 1);
  if (SubTicks >= kInterruptsPerFrameTick) {
    SubTicks = 0;
    // If the bound runs out the tick is counted all the same: the frame loop
    // (and with it the Escape check) keeps going, only slower, instead of
    // standing still for want of a retrace.
    WaitForRetrace();
    // Writing the control word and the count restarts channel 0: its
    // periods are counted from this moment of the retrace. The control word
    // also sets the square wave high at once, so in its low half it is a
    // timer request of its own, taken right after the EOI.
    pc::outb(kPitControl, kPitChannel0Mode3);
    pc::outb(kPitChannel0, static_cast<uint8_t>(kFastDivisor));
    pc::outb(kPitChannel0, static_cast<uint8_t>(kFastDivisor >> 8));
    FrameTicks = static_cast<uint16_t>(FrameTicks + 1);
  }
  pc::outb(kPicCommand, kNonSpecificEoi);
  pc::sti();
}

void InstallTimer() {
  // Cleared before the vector is set: the handler must find them at 0.
  FrameTicks = 0;
  SubTicks = 0;
  PreviousTimerVector = pc::getIntVec(kTimerVector);
  pc::setIntVec(kTimerVector, TimerHandler);
  SetTimerDivisor(kFastDivisor);
}

void RemoveTimer() {
  pc::setIntVec(kTimerVector, PreviousTimerVector);
  SetTimerDivisor(kStandardDivisor);
}

void InstallInterrupts() {
  // The guard goes on the chain first, so that an end inside the install
  // itself is covered too.
  if (pc::getExitHook() != InterruptGuardHook) {
    PreviousExitHook = pc::getExitHook();
    pc::setExitHook(InterruptGuardHook);
  }
  InterruptsInForce = true;

  InstallTimer();
  InstallKeyboard();
  pc::outb(kPicMask, kRunMask);  // only once both handlers are in place
}

void RemoveInterrupts() {
  RemoveTimer();
  RemoveKeyboard();
  pc::outb(kPicMask, kAllLinesEnabled);  // only once both handlers are gone
  InterruptsInForce = false;
}
