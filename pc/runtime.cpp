// The language run-time: the exit-hook chain, halt, the run-time error exit,
// standard output, and the process frame that runProgram provides.
#include <unistd.h>
#include <cstdio>

#include "pc/cpu.h"
#include "pc/dos_files_internal.h"
#include "pc/pc.h"
#include "pc/runtime_internal.h"
#include "pc/trace.h"

namespace pc {
namespace detail {

HostHooks hostHooks;
volatile std::sig_atomic_t pendingTermination = 0;

namespace {
ExitHook currentExitHook = nullptr;
bool halting = false;

// Each hook takes itself off the chain (it restores the hook it displaced),
// so the loop ends when a hook leaves the chain empty. A hook that leaves
// itself current would run for ever; clearing it first guards against that.
// A hook that ends the process again (halt or a run-time error inside it)
// ends only itself: the code it gives becomes the exit code and the hooks
// still on the chain run next.
int runExitHooks(int exitCode) {
  while (currentExitHook != nullptr) {
    ExitHook hook = currentExitHook;
    currentExitHook = nullptr;
    try {
      hook();
    } catch (const ProcessExit& e) {
      exitCode = e.exitCode;
    }
  }
  return exitCode;
}
}  // namespace

void deliverTermination() {
  std::sig_atomic_t request = pendingTermination;
  if (request == 0 || halting) return;
  pendingTermination = 0;
  halt(static_cast<int>(request) - 1);
}

bool terminationPending() { return pendingTermination != 0 && !halting; }

void resetRuntime() {
  currentExitHook = nullptr;
  halting = false;
  pendingTermination = 0;
}

}  // namespace detail

ExitHook getExitHook() { return detail::currentExitHook; }
void setExitHook(ExitHook hook) { detail::currentExitHook = hook; }

void halt(int exitCode) {
  // Inside an exit hook the throw ends just that hook (see runExitHooks).
  if (!detail::halting) {
    detail::halting = true;
    exitCode = detail::runExitHooks(exitCode);
  }
  throw detail::ProcessExit{exitCode};
}

void runError(uint16_t errorNumber, uint16_t segment, uint16_t offset) {
  int exitCode = errorNumber;
  if (!detail::halting) {
    detail::halting = true;
    exitCode = detail::runExitHooks(exitCode);
  }
  char line[48];
  std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.", errorNumber % 1000u, segment,
                offset);
  consoleWriteLine(line);
  throw detail::ProcessExit{exitCode};
}

void consoleWrite(const char* text, size_t length) {
  if (detail::hostHooks.console != nullptr) {
    detail::hostHooks.console(text, length, detail::hostHooks.context);
    return;
  }
  while (length > 0) {
    ssize_t n = ::write(1, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void consoleWriteLine(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  consoleWrite(text, n);
  consoleWrite("\r\n", 2);
}

void setHostHooks(const HostHooks& hooks) { detail::hostHooks = hooks; }

void requestBreak() { detail::pendingTermination = 255 + 1; }
void requestTermination(int exitCode) {
  detail::pendingTermination = static_cast<std::sig_atomic_t>(exitCode + 1);
}

int runProgram(void (*entry)(void*), void* context) {
  // DOS starts a program with interrupts enabled.
  cpu::beginProcess();
  try {
    entry(context);
    halt(0);
  } catch (const detail::ProcessExit& e) {
    detail::halting = false;
    // As on DOS, the end of the process closes the files it left open.
    detail::closeProcessFiles();
    trace::flush();
    return e.exitCode;
  }
}

namespace {
void callPlain(void* entry) { reinterpret_cast<void (*)()>(entry)(); }
}  // namespace

int runProgram(void (*entry)()) { return runProgram(callPlain, reinterpret_cast<void*>(entry)); }

}  // namespace pc
