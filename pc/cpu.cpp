// Interrupt delivery. Handlers are plain functions called on the host stack;
// taking an interrupt is a call framed by an RAII object that plays IRET,
// so a ProcessExit thrown inside a handler unwinds every frame cleanly.
#include "pc/cpu.h"

#include <exception>

#include "pc/clock.h"
#include "pc/pic.h"
#include "pc/runtime_internal.h"
#include "pc/trace.h"

namespace pc {
namespace cpu {
namespace {

struct Cpu {
  bool interruptFlag = true;
  int depth = 0;
  IntHandler vectors[256] = {};
};

Cpu cpu;

// What the CPU does between INTA and IRET: the flag is cleared on entry and
// the interrupted context's flag comes back on return. If the process ends
// inside the handler, the level it held in service is released, so that a
// later process on the same machine still gets that line.
class InterruptFrame {
 public:
  explicit InterruptFrame(int line)
      : line_(line), savedFlag_(cpu.interruptFlag), exceptions_(std::uncaught_exceptions()) {
    cpu.interruptFlag = false;
    ++cpu.depth;
  }
  ~InterruptFrame() {
    --cpu.depth;
    cpu.interruptFlag = savedFlag_;
    if (std::uncaught_exceptions() > exceptions_) pic::endOfInterrupt(line_);
  }
  InterruptFrame(const InterruptFrame&) = delete;
  InterruptFrame& operator=(const InterruptFrame&) = delete;

 private:
  int line_;
  bool savedFlag_;
  int exceptions_;
};

void takeInterrupt(int line) {
  if (trace::enabled) trace::record(clock::now(), TraceKind::kIrq, static_cast<uint16_t>(line), 0);
  pic::acknowledge(line);
  InterruptFrame frame(line);
  // A vector left empty behaves as a bare IRET: the level stays in service.
  if (IntHandler handler = cpu.vectors[pic::kVectorBase + line]; handler != nullptr) handler();
}

}  // namespace

void reset() { cpu = Cpu{}; }

void installVector(uint8_t vector, IntHandler handler) { cpu.vectors[vector] = handler; }
IntHandler vectorOf(uint8_t vector) { return cpu.vectors[vector]; }

void boundary() {
  // The instruction ends now: edges up to this moment count.
  clock::advanceDevices();
  detail::deliverTermination();
  while (cpu.interruptFlag) {
    int line = pic::pendingLine();
    if (line < 0) return;
    takeInterrupt(line);
    // The handler's return is itself a boundary.
    detail::deliverTermination();
  }
}

void boundaryAfterQuietAccess() {
  if (!clock::quietThrough(clock::now()) || (cpu.interruptFlag && pic::pendingLine() >= 0)) {
    boundary();
    return;
  }
  detail::deliverTermination();
}

void beginProcess() {
  cpu.interruptFlag = true;
  cpu.depth = 0;
}

int handlerDepth() { return cpu.depth; }

}  // namespace cpu

void cli() { cpu::cpu.interruptFlag = false; }

void sti() {
  cpu::cpu.interruptFlag = true;
  cpu::boundary();
}

bool interruptsEnabled() { return cpu::cpu.interruptFlag; }

// A pause: an interrupt that is already due is taken at once; otherwise
// time moves on to the next device event, where one may come.
void idle() {
  clock::advanceDevices();
  detail::deliverTermination();
  if (cpu::cpu.interruptFlag && pic::pendingLine() >= 0) {
    cpu::boundary();
    return;
  }
  clock::waitForNextEvent();
  cpu::boundary();
}

// DOS functions 35h and 25h. Like every DOS call they are a point where a
// pending break request is delivered.
IntHandler getIntVec(uint8_t vector) {
  detail::deliverTermination();
  return cpu::cpu.vectors[vector];
}

void setIntVec(uint8_t vector, IntHandler handler) {
  detail::deliverTermination();
  cpu::cpu.vectors[vector] = handler;
}

}  // namespace pc
