// The paced front ends' clock and sleep (see pacing.h).
#include "host/native/pacing.h"

#include <poll.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "host/core/session.h"
#include "host/native/signals.h"

namespace host {

pc::ClockMode FrontEndClock() {
  const char* v = std::getenv("UNCHAINED_VIRTUAL_TIME");
  return v != nullptr && std::strcmp(v, "1") == 0 ? pc::ClockMode::kVirtual : pc::ClockMode::kPaced;
}

int SleepUntil(int64_t untilHostNs, int inputFd) {
  pollfd fds[2];
  nfds_t count = 0;
  int signalFd = SignalWakeFd();
  if (signalFd >= 0) fds[count++] = {signalFd, POLLIN, 0};
  int inputAt = -1;
  if (inputFd >= 0) {
    inputAt = static_cast<int>(count);
    fds[count++] = {inputFd, POLLIN, 0};
  }
  int64_t left = untilHostNs - HostNowNs();
  if (left < 0) left = 0;
  timespec timeout{static_cast<time_t>(left / 1'000'000'000),
                   static_cast<long>(left % 1'000'000'000)};
  // EINTR (a signal) is a wake-up like any other.
  int n = ppoll(fds, count, &timeout, nullptr);
  if (int64_t stopped = TakeStoppedNs(); stopped > 0) pc::pacedResumeAfter(stopped);
  if (n <= 0) return 0;
  int ready = 0;
  if (signalFd >= 0 && fds[0].revents != 0) DrainSignalWake();
  if (inputAt >= 0) {
    short r = fds[inputAt].revents;
    if (r & POLLIN) ready |= kInputReady;
    if (r & (POLLHUP | POLLERR | POLLNVAL)) ready |= kInputGone;
  }
  return ready;
}

// Far more than a wake-up is late by, far less than a retrace period.
constexpr int64_t kCatchingUpNs = 5'000'000;

bool CatchingUp() {
  if (pc::clockMode() != pc::ClockMode::kPaced) return false;
  return HostNowNs() - (pc::pacedOriginNs() + pc::nowNs()) > kCatchingUpNs;
}

int64_t EmulatedMomentOf(int64_t hostNs) {
  return pc::clockMode() == pc::ClockMode::kPaced ? hostNs - pc::pacedOriginNs() : 0;
}

}  // namespace host
