// The trace: every port access and every interrupt taken, kept in memory for
// tests and/or written as text lines to a file descriptor ("15312000 out
// 0043 36": time in ns, direction, port in 4 hex digits, value in 2; an
// interrupt is "T irq 000L 00" with its IRQ line in the port field). Lines
// are buffered and written in blocks; the buffer is flushed when the fd
// changes, at reset and when a process ends. A write that fails (a full
// disk) ends the writing, keeps the error for the host to report, and never
// stops the run.
#include "pc/trace.h"

#include <cerrno>
#include <unistd.h>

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
};

Trace t;

void writeAll(const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(t.fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Nothing more goes to this file: its lines would not follow on.
      t.writeError = n < 0 ? errno : ENOSPC;
      t.fd = -1;
      enabled = t.toMemory;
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
  const char* word = e.kind == TraceKind::kIn ? " in " : e.kind == TraceKind::kOut ? " out " : " irq ";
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
  enabled = false;
}

void record(int64_t timeNs, TraceKind kind, uint16_t port, uint8_t value) {
  TraceEvent e{timeNs, kind, port, value};
  if (t.toMemory) t.events.push_back(e);
  if (t.fd >= 0) appendLine(e);
}

void flush() {
  if (t.fd >= 0 && t.used > 0) writeAll(t.buffer, t.used);
  t.used = 0;
}

}  // namespace trace

void traceToMemory(bool on) {
  trace::t.toMemory = on;
  trace::enabled = trace::t.toMemory || trace::t.fd >= 0;
}

void traceToFd(int fd) {
  trace::flush();
  if (fd >= 0) trace::t.writeError = 0;
  trace::t.fd = fd < 0 ? -1 : fd;
  trace::enabled = trace::t.toMemory || trace::t.fd >= 0;
}

int traceWriteError() { return trace::t.writeError; }

const TraceEvent* traceEvents(size_t& count) {
  count = trace::t.events.size();
  return trace::t.events.data();
}

void traceClear() { trace::t.events.clear(); }

}  // namespace pc
