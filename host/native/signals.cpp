// Signal handlers: requests to the emulated PC, an emergency exit on a
// repeated signal, and the terminal-resize flag.
#include "host/native/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "pc/host.h"

namespace host {
namespace {

volatile std::sig_atomic_t signalsSeen = 0;
volatile std::sig_atomic_t endingSignal = 0;  // the first signal that ends the run
volatile std::sig_atomic_t windowResized = 0;
EmergencyRestore emergencyRestore = nullptr;
// The self-pipe: the handler writes a byte, the front end's sleep wakes.
int wakeRead = -1, wakeWrite = -1;
EmergencyRestore suspendGiveBack = nullptr, suspendTakeAgain = nullptr;
// Nanoseconds stopped, added by the handler, taken by the front end: a
// 64-bit value is not written atomically everywhere, so it is kept as
// milliseconds in a sig_atomic_t.
volatile std::sig_atomic_t stoppedMs = 0;

void Install(int signo, void (*handler)(int));

void Wake() {
  if (wakeWrite < 0) return;
  int saved = errno;
  char byte = 1;
  ssize_t ignored = ::write(wakeWrite, &byte, 1);  // full: a wake-up is pending already
  (void)ignored;
  errno = saved;
}

EmergencyRestore emergencyCleanup = nullptr;

void Request(int signo) {
  if (signo == SIGINT) {
    pc::requestBreak();
  } else {
    pc::requestTermination(128 + signo);
  }
}

void OnSignal(int signo) {
  if (signalsSeen != 0) {
    if (emergencyRestore != nullptr) emergencyRestore();
    if (emergencyCleanup != nullptr) emergencyCleanup();
    if (signo == SIGINT) EndBySignal(SIGINT);
    _exit(128 + signo);
  }
  signalsSeen = 1;
  endingSignal = signo;
  Request(signo);
  Wake();
}

void OnWindowChange(int) { windowResized = 1; }

// Ctrl-Z: the terminal back as it was, then the stop itself (the default
// action, with this handler out of the way until the process continues),
// then the terminal taken again.
void OnStop(int signo) {
  int saved = errno;
  if (suspendGiveBack != nullptr) suspendGiveBack();
  int64_t start = pc::hostNowNs();
  signal(signo, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signo);
  raise(signo);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);  // stops here, until SIGCONT
  Install(signo, OnStop);
  stoppedMs = static_cast<std::sig_atomic_t>(stoppedMs + (pc::hostNowNs() - start) / 1'000'000);
  if (suspendTakeAgain != nullptr) suspendTakeAgain();
  Wake();
  errno = saved;
}

void Install(int signo, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signo, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  int fds[2];
  if (wakeRead < 0 && pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead = fds[0];
    wakeWrite = fds[1];
  }
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
    Install(signo, OnSignal);
  Install(SIGTSTP, OnStop);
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

void SetSuspendHooks(EmergencyRestore giveBack, EmergencyRestore takeAgain) {
  suspendGiveBack = giveBack;
  suspendTakeAgain = takeAgain;
}

bool EndingRequested() { return signalsSeen != 0; }
int EndingSignal() { return endingSignal; }

void RenewEndingRequest() {
  const int signo = endingSignal;
  if (signo != 0) Request(signo);
}

void EndBySignal(int signo) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  raise(signo);
  // Held while its own handler runs: delivered, and so the end, here.
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + signo);
}

int64_t TakeStoppedNs() {
  std::sig_atomic_t ms = stoppedMs;
  if (ms == 0) return 0;
  stoppedMs = 0;  // a stop between the read and here is lost to the count only
  return static_cast<int64_t>(ms) * 1'000'000;
}

int SignalWakeFd() { return wakeRead; }

void DrainSignalWake() {
  if (wakeRead < 0) return;
  char bytes[64];
  while (::read(wakeRead, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace host
