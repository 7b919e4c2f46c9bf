// Progress lines on standard error for long headless runs.
#include "host/native/progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/core/session.h"

namespace host {
namespace {

// Quiet for the first seconds: most runs are over by then.
constexpr int64_t kFirstLineNs = 3'000'000'000;
constexpr int64_t kTerminalEveryNs = 250'000'000;  // a line rewritten
constexpr int64_t kLogEveryNs = 30'000'000'000;    // a line added

struct {
  int64_t startNs = 0;
  int64_t nextNs = 0;
  bool terminal = false;
  bool shown = false;
  unsigned polls = 0;
} progress;

}  // namespace

void ProgressStart() {
  progress = {};
  progress.startNs = HostNowNs();
  progress.nextNs = progress.startNs + kFirstLineNs;
  progress.terminal = isatty(STDERR_FILENO) != 0;
}

void ProgressNote(const char* (*text)(void* context), void* context) {
  // The host clock is read every 64th call only: calls come at every
  // retrace, thousands a second.
  if ((++progress.polls & 63) != 0) return;
  const int64_t now = HostNowNs();
  if (now < progress.nextNs) return;
  progress.nextNs = now + (progress.terminal ? kTerminalEveryNs : kLogEveryNs);
  const double seconds = static_cast<double>(now - progress.startNs) / 1e9;
  if (progress.terminal) {
    std::fprintf(stderr, "\runchained: %s (%.0f s)\x1b[K", text(context), seconds);
  } else {
    std::fprintf(stderr, "unchained: %s (%.0f s)\n", text(context), seconds);
  }
  std::fflush(stderr);
  progress.shown = true;
}

void ProgressEnd() {
  if (progress.shown && progress.terminal) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  progress.shown = false;
}

}  // namespace host
