// One run of the system and the figures around it.
#include "host/core/session.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "host/core/set1_keys.h"

namespace host {
namespace {

// Longer than one retrace period (14.27 ms at 70.086 Hz), so every event is
// queued at a poll before its time comes.
constexpr int64_t kKeyLookaheadNs = 30'000'000;

int64_t Ns(const timeval& tv) {
  // The seconds are widened before the multiplication, so the product cannot overflow a narrower
  // time_t.
  return static_cast<int64_t>(tv.tv_sec) * 1'000'000'000 + tv.tv_usec * 1000;
}

}  // namespace

void TapEscape(int64_t atNs) {
  // The release is the press code with bit 7 set. Both bytes go in one call with the same time, so
  // nothing can be queued between them.
  const uint8_t tap[] = {key::kEscape.code, static_cast<uint8_t>(key::kEscape.code | 0x80)};
  pc::queueKeyBytes(tap, sizeof tap, atNs);
}

int64_t HostNowNs() { return pc::hostNowNs(); }

void PresentNoted(Session& session, const pc::Picture& picture,
                  void (*present)(const pc::Picture&)) {
  int64_t startHostNs = HostNowNs();
  uint64_t shownBefore = session.picturesShown;
  present(picture);
  int64_t end = HostNowNs();
  session.presentHostNs += end - startHostNs;
  // The counter tells whether present put out a new picture: it moves only if present led to
  // CountPicture. A call that shows nothing new still adds to presentHostNs but leaves no lateness
  // entry, which would otherwise distort the percentiles.
  if (pc::clockMode() == pc::ClockMode::kPaced && session.picturesShown != shownBefore) {
    session.pictureLatenessNs.push_back(end - (pc::pacedOriginNs() + picture.timeNs));
  }
}

// With the children reaped (the window's renderer probe): their work is
// the run's too.
int64_t ProcessCpuNs() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return Ns(self.ru_utime) + Ns(self.ru_stime) + Ns(children.ru_utime) + Ns(children.ru_stime);
}

void CountPicture(Session& session) {
  // The test sees the count before the increment, so only the first picture sets the two starting
  // figures that PrintStats measures the running demo from.
  if (session.picturesShown++ == 0) {
    session.firstPictureHostNs = HostNowNs();
    session.cpuAtFirstPictureNs = ProcessCpuNs();
  }
}

void GiveEndingNotes(Session& session, int exitCode) {
  if (!session.endingNotes) return;
  // The notes are moved out and the member cleared before the call, so a second call, even one
  // made from within the notes, finds nothing to give. The explicit nullptr is needed because a
  // moved-from std::function is left in an unspecified state.
  const std::function<void(int)> notes = std::move(session.endingNotes);
  session.endingNotes = nullptr;
  notes(exitCode);
}

void FeedScriptedKeys(Session& session, int64_t nowNs) {
  // Stops at the first event that is too far ahead, which is right only while keys stay in time
  // order. At nowNs 0 an event at 29 ms is queued and one at exactly 30 ms waits for a later poll.
  // nextKey only advances here, so no event is queued twice in a run.
  while (session.nextKey < session.keys.size() &&
         session.keys[session.nextKey].atNs < nowNs + kKeyLookaheadNs) {
    const KeyEvent& e = session.keys[session.nextKey++];
    pc::queueKeyBytes(e.bytes.data(), e.bytes.size(), e.atNs);
  }
}

int RunSystem(Session& session, pc::ClockMode mode, const pc::HostHooks& hooks) {
  // The reset comes first because it forgets earlier requests; renewing them, or queuing keys,
  // before it would lose them.
  pc::reset(mode);
  if (session.renewRequests != nullptr) session.renewRequests();
  pc::setHostHooks(hooks);
  if (session.traceFd >= 0) pc::traceToFd(session.traceFd);
  session.nextKey = 0;
  // Keys due in the first 30 ms are queued before the program starts, since the poll hook that
  // feeds the rest has not run yet.
  FeedScriptedKeys(session, 0);
  int exitCode = pc::runProgram(session.entry);
  if (session.traceFd >= 0) pc::traceToFd(-1);
  // Empty hooks replace the front end's, so the PC no longer calls into it after the run.
  pc::setHostHooks(pc::HostHooks{});
  return exitCode;
}

void PrintStats(const Session& session, int64_t startHostNs, int64_t startCpuNs,
                const char* frontEndName) {
  int64_t endNs = HostNowNs();
  // The CPU time from the moment the time is counted from: what the launcher
  // did before (the --model check, a key script) is in neither.
  int64_t cpuNs = ProcessCpuNs() - startCpuNs;
  auto ms = [](int64_t ns) { return static_cast<double>(ns) / 1e6; };
  double wall = static_cast<double>(endNs - startHostNs) / 1e9;
  std::fprintf(stderr,
               "unchained: %s: %.2f s, host CPU %.3f s (%.1f%% of one core), %llu pictures shown\n",
               frontEndName, wall, ms(cpuNs) / 1e3, wall > 0 ? 100.0 * ms(cpuNs) / 1e3 / wall : 0.0,
               static_cast<unsigned long long>(session.picturesShown));
  // A rate needs at least two pictures, as it counts the intervals between them: 71 pictures over
  // one second make 70 pictures/s.
  if (session.firstPictureHostNs >= 0 && session.picturesShown > 1) {
    // From the first picture on: the running demo, without the start-up.
    int64_t until = session.escapeReleaseHostNs > session.firstPictureHostNs
                        ? session.escapeReleaseHostNs
                        : endNs;
    double running = ms(until - session.firstPictureHostNs) / 1e3;
    // Adding startCpuNs back gives the process's absolute CPU reading, the same scale as
    // cpuAtFirstPictureNs.
    int64_t runningCpu = cpuNs + startCpuNs - session.cpuAtFirstPictureNs;
    std::fprintf(
        stderr,
        "unchained: %s: while running: %.2f s, host CPU %.3f s (%.1f%% of one core), %.1f pictures/s\n",
        frontEndName, running, ms(runningCpu) / 1e3,
        running > 0 ? 100.0 * ms(runningCpu) / 1e3 / running : 0.0,
        running > 0 ? static_cast<double>(session.picturesShown - 1) / running : 0.0);
  }
  std::fprintf(stderr, "unchained: %s: %.1f ms of host time spent putting pictures out\n",
               frontEndName, ms(session.presentHostNs));
  if (!session.pictureLatenessNs.empty()) {
    // Each picture is handed over once the host has reached its retrace: how
    // much later it was out.
    std::vector<int64_t> late = session.pictureLatenessNs;
    // Sorts a copy, as the session is const and its entries stay in the order shown.
    std::sort(late.begin(), late.end());
    auto at = [&](double q) {
      // The rank is cut down to a whole index, with no interpolation: of 11 entries the median is
      // index 5, and both 90% and 99% give index 9. The list must not be empty, or size() - 1
      // would wrap around.
      return ms(late[static_cast<size_t>(q * static_cast<double>(late.size() - 1))]);
    };
    // upper_bound passes over entries equal to the limit, so a picture exactly 2 ms late counts as
    // within it.
    size_t within2 =
        static_cast<size_t>(std::upper_bound(late.begin(), late.end(), 2'000'000) - late.begin());
    std::fprintf(
        stderr,
        "unchained: %s: pictures out after their retrace: median %.2f ms, 90%% %.2f ms, 99%% %.2f ms, "
        "max %.2f ms; %.1f%% within 2 ms\n",
        frontEndName, at(0.5), at(0.9), at(0.99), ms(late.back()),
        100.0 * static_cast<double>(within2) / static_cast<double>(late.size()));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "unchained: %s: %ld wake-ups (voluntary context switches), %.1f a second\n",
               frontEndName, usage.ru_nvcsw,
               wall > 0 ? static_cast<double>(usage.ru_nvcsw) / wall : 0.0);
  // The field stays at -1 when no Escape release was noted, and the line is then left out.
  if (session.escapeReleaseHostNs >= 0) {
    std::fprintf(
        stderr,
        "unchained: %s: %.1f ms from the last Escape release reaching the process to the end\n",
        frontEndName, ms(endNs - session.escapeReleaseHostNs));
  }
}

bool WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    // write may take only part of the text, so the loop goes on from where it stopped. An
    // interrupted call is tried again; a return of 0 counts as failure, which keeps the loop from
    // spinning. On false, part of the text may already be written.
    ssize_t n = ::write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace host
