// One run of the system and the figures around it.
#include "host/session.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace host {
namespace {

// Longer than one retrace period (14.27 ms at 70.086 Hz), so every event is
// queued at a poll before its time comes.
constexpr int64_t kKeyLookaheadNs = 30'000'000;

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

}  // namespace

// Monotonic, so setting the wall clock cannot disturb intervals; only differences between two
// readings mean anything.
int64_t HostNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Relies on keys being in order of atNs: the walk stops at the first event not yet due, and
// nextKey keeps the place between calls. At nowNs 0, an event at 29 ms is queued and one at 30 ms
// waits for a later call.
void FeedScriptedKeys(Session& session, int64_t nowNs) {
  while (session.nextKey < session.keys.size() &&
         session.keys[session.nextKey].atNs < nowNs + kKeyLookaheadNs) {
    const KeyEvent& e = session.keys[session.nextKey++];
    pc::queueKeyBytes(e.bytes.data(), e.bytes.size(), e.atNs);
  }
}

int RunSystem(Session& session, pc::ClockMode mode, const pc::HostHooks& hooks) {
  pc::reset(mode);
  pc::setHostHooks(hooks);
  if (session.traceFd >= 0) pc::traceToFd(session.traceFd);
  session.nextKey = 0;
  // Queues the first 30 ms of keys before the program starts, ahead of any poll.
  FeedScriptedKeys(session, 0);
  int exitCode = pc::runProgram(session.entry);
  if (session.traceFd >= 0) pc::traceToFd(-1);
  pc::setHostHooks(pc::HostHooks{});
  return exitCode;
}

void PrintStats(const Session& session, int64_t startHostNs, const char* frontEndName) {
  int64_t endNs = HostNowNs();
  double wall = static_cast<double>(endNs - startHostNs) / 1e9;
  // Covers all the process's threads since it started, while wall runs from startHostNs, so the
  // percentage can pass 100.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  double cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  std::fprintf(stderr, "unchained: %s: %.2f s, host CPU %.3f s (%.1f%% of one core), %llu pictures shown (%.1f/s)\n",
               frontEndName, wall, cpu, wall > 0 ? 100.0 * cpu / wall : 0.0,
               static_cast<unsigned long long>(session.picturesShown),
               wall > 0 ? static_cast<double>(session.picturesShown) / wall : 0.0);
  // Negative means no Escape release was noted.
  if (session.escapeReleaseHostNs >= 0) {
    std::fprintf(stderr, "unchained: %s: %.1f ms from the last Escape release to the end\n", frontEndName,
                 static_cast<double>(endNs - session.escapeReleaseHostNs) / 1e6);
  }
}

// A write may take only part of the text, so the loop goes on from there. On false, some of it may
// already be out.
bool WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace host
