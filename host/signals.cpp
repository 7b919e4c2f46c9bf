// Signal handlers: requests to the emulated PC, an emergency exit on a
// repeated signal, and the terminal-resize flag.
#include "host/signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "pc/host.h"

namespace host {
namespace {

volatile std::sig_atomic_t signalsSeen = 0;
volatile std::sig_atomic_t windowResized = 0;
EmergencyRestore emergencyRestore = nullptr;
EmergencyRestore emergencyCleanup = nullptr;

void OnSignal(int signo) {
  if (signalsSeen != 0) {
    if (emergencyRestore != nullptr) emergencyRestore();
    if (emergencyCleanup != nullptr) emergencyCleanup();
    _exit(128 + signo);
  }
  signalsSeen = 1;
  if (signo == SIGINT) {
    pc::requestBreak();
  } else {
    pc::requestTermination(128 + signo);
  }
}

void OnWindowChange(int) { windowResized = 1; }

void Install(int signo, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signo, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  Install(SIGINT, OnSignal);
  Install(SIGTERM, OnSignal);
  Install(SIGHUP, OnSignal);
  Install(SIGWINCH, OnWindowChange);
  // A terminal that goes away must not kill the process before the hooks run.
  Install(SIGPIPE, SIG_IGN);
}

void SetEmergencyRestore(EmergencyRestore restore) { emergencyRestore = restore; }
void SetEmergencyCleanup(EmergencyRestore cleanup) { emergencyCleanup = cleanup; }

bool TakeWindowResize() {
  if (windowResized == 0) return false;
  windowResized = 0;
  return true;
}

}  // namespace host
