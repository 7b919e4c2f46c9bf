// The trace: every port access and every interrupt taken, kept in memory for
// tests and/or written as text lines to a file descriptor ("15312000 out
// 0043 36": time in ns, direction, port in 4 hex digits, value in 2; an
// interrupt is "T irq 000L 00" with its IRQ line in the port field). Lines
// are buffered and written in blocks; the buffer is flushed when the fd
// changes, at reset and when a process ends. A write that fails (a full
// disk) ends the writing, keeps the error for the host to report, and never
// stops the run. An inside view may also watch the last events in a ring of
// fixed size, apart from the trace and kept across a reset.
#include "pc/trace.h"

#include <unistd.h>
#include <cerrno>

#include <vector>

namespace pc {
namespace trace {

bool enabled = false;

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr size_t kLongestLine = 40;

struct Trace {
  bool toMemory = false;
  int fd = -1;
  std::vector<TraceEvent> events;
  char buffer[kBufferBytes];
  size_t used = 0;
  int writeError = 0;  // errno of the first failed write since the fd was set
  // The watched ring: kWatchedEvents slots, allocated when first watched;
  // `watched` events recorded in all, the newest at (watched - 1) % size.
  bool watching = false;
  std::vector<TraceEvent> ring;
  uint64_t watched = 0;
};

Trace t;

void updateEnabled() { enabled = t.toMemory || t.fd >= 0 || t.watching; }

void writeAll(const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(t.fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Nothing more goes to this file: its lines would not follow on.
      t.writeError = n < 0 ? errno : ENOSPC;
      t.fd = -1;
      updateEnabled();
      return;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

char* putHex(char* p, unsigned value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) p[i] = kDigits[value & 15u], value >>= 4;
  return p + digits;
}

void appendLine(const TraceEvent& e) {
  if (t.used + kLongestLine > kBufferBytes) flush();
  char* p = t.buffer + t.used;
  char digits[20];
  int n = 0;
  uint64_t time = e.timeNs < 0 ? 0 : static_cast<uint64_t>(e.timeNs);
  do {
    digits[n++] = static_cast<char>('0' + time % 10);
    time /= 10;
  } while (time != 0);
  while (n > 0) *p++ = digits[--n];
  const char* word = e.kind == TraceKind::kIn    ? " in "
                     : e.kind == TraceKind::kOut ? " out "
                                                 : " irq ";
  while (*word) *p++ = *word++;
  p = putHex(p, e.port, 4);
  *p++ = ' ';
  p = putHex(p, e.value, 2);
  *p++ = '\n';
  t.used = static_cast<size_t>(p - t.buffer);
}

}  // namespace

void reset() {
  flush();
  t.toMemory = false;
  t.fd = -1;
  t.events.clear();
  t.watched = 0;
  updateEnabled();
}

void record(int64_t timeNs, TraceKind kind, uint16_t port, uint8_t value) {
  TraceEvent e{timeNs, kind, port, value};
  if (t.toMemory) t.events.push_back(e);
  if (t.fd >= 0) appendLine(e);
  if (t.watching) t.ring[t.watched++ % kWatchedEvents] = e;
}

void flush() {
  if (t.fd >= 0 && t.used > 0) writeAll(t.buffer, t.used);
  t.used = 0;
}

}  // namespace trace

void traceToMemory(bool on) {
  trace::t.toMemory = on;
  trace::updateEnabled();
}

void traceToFd(int fd) {
  trace::flush();
  if (fd >= 0) trace::t.writeError = 0;
  trace::t.fd = fd < 0 ? -1 : fd;
  trace::updateEnabled();
}

int traceWriteError() { return trace::t.writeError; }

const TraceEvent* traceEvents(size_t& count) {
  count = trace::t.events.size();
  return trace::t.events.data();
}

void traceClear() { trace::t.events.clear(); }

void watchEvents(bool on) {
  trace::Trace& t = trace::t;
  if (on && t.ring.empty()) t.ring.resize(kWatchedEvents);
  if (on && !t.watching) t.watched = 0;  // what came while nobody watched is not there
  t.watching = on;
  trace::updateEnabled();
}

size_t watchedEvents(int64_t fromNs, TraceEvent* out, size_t max) {
  const trace::Trace& t = trace::t;
  if (!t.watching) return 0;
  uint64_t end = t.watched;
  uint64_t first = end > kWatchedEvents ? end - kWatchedEvents : 0;
  // Times only grow along the ring: find the first at or after fromNs.
  uint64_t lo = first, hi = end;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (t.ring[mid % kWatchedEvents].timeNs < fromNs)
      lo = mid + 1;
    else
      hi = mid;
  }
  size_t n = 0;
  for (uint64_t i = lo; i < end && n < max; ++i) out[n++] = t.ring[i % kWatchedEvents];
  return n;
}

}  // namespace pc
