// The key script reader: "TIME_MS press|release|tap KEY" and
// "TIME_MS bytes HH ..." lines, '#' comments.
#include "host/core/key_script.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "host/core/set1_keys.h"
#include "host/printable.h"

namespace host {
namespace {

constexpr int64_t kNsPerMs = 1'000'000;
// A day of emulated time is far past any run a script is written for, and
// keeps the sum below overflow.
constexpr int64_t kLatestMs = 86'400'000;
// A script is a short text; anything longer is not one (an endless device,
// a file given by mistake), and the whole of it is held in memory.
constexpr size_t kMaxScriptBytes = 1 << 20;
// A pipe or FIFO whose writer sends nothing for this long is not a script
// on its way, and the run does not wait for it.
constexpr int kQuietPipeMs = 3000;

// Milliseconds with up to six decimals, exactly, as nanoseconds.
bool ParseTimeMs(const std::string& text, int64_t& ns) {
  int64_t whole = 0, fraction = 0, scale = kNsPerMs;
  size_t i = 0;
  bool digits = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    whole = whole * 10 + (text[i] - '0');
    digits = true;
    if (whole > kLatestMs) return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      if (scale == 1) return false;  // finer than a nanosecond
      scale /= 10;
      fraction += (text[i] - '0') * scale;
      digits = true;
    }
  }
  if (!digits || i != text.size()) return false;
  ns = whole * kNsPerMs + fraction;
  return true;
}

bool ParseHexByte(const std::string& text, uint8_t& value) {
  std::string t = text;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty() || t.size() > 2) return false;
  unsigned v = 0;
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                           ? c - '0'
                                           : std::tolower(c) - 'a' + 10);
  }
  value = static_cast<uint8_t>(v);
  return true;
}

}  // namespace

bool ParseKeyScript(const std::string& text, std::vector<KeyEvent>& events, std::string& error) {
  events.clear();
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string timeText, action;
    if (!(words >> timeText)) continue;  // blank or comment only
    auto fail = [&](const std::string& why) {
      error = std::to_string(lineNumber) + ": " + why;
      return false;
    };
    KeyEvent event;
    if (!ParseTimeMs(timeText, event.atNs))
      return fail("'" + Printable(timeText) + "' is not a time in milliseconds");
    if (!(words >> action))
      return fail("an action (press, release, tap or bytes) must follow the time");
    if (action == "bytes") {
      std::string byteText;
      while (words >> byteText) {
        uint8_t b = 0;
        if (!ParseHexByte(byteText, b))
          return fail("'" + Printable(byteText) + "' is not a hexadecimal byte");
        event.bytes.push_back(b);
      }
      if (event.bytes.empty()) return fail("bytes needs at least one hexadecimal byte");
    } else if (action == "press" || action == "release" || action == "tap") {
      std::string name, extra;
      if (!(words >> name)) return fail(Printable(action) + " needs a key name");
      if (words >> extra) return fail("one key a line, '" + Printable(extra) + "' is one too many");
      Set1Key k = KeyByName(name);
      if (k.code == 0) return fail("unknown key '" + Printable(name) + "'");
      if (action == "press") AppendPress(event.bytes, k);
      if (action == "release") AppendRelease(event.bytes, k);
      if (action == "tap") AppendTap(event.bytes, k);
      if (event.bytes.empty()) return fail("Pause has no release of its own; use press or tap");
    } else {
      return fail("unknown action '" + Printable(action) + "' (press, release, tap or bytes)");
    }
    events.push_back(std::move(event));
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const KeyEvent& a, const KeyEvent& b) { return a.atNs < b.atNs; });
  return true;
}

bool ReadKeyScript(const std::string& path, std::vector<KeyEvent>& events, std::string& error) {
  const std::string shown = "the key script '" + Printable(path) + "'";
  // Non-blocking, so that a FIFO with no writer cannot hold the launcher in
  // open(); a pipe is then waited for only while it keeps sending.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + shown + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = shown + " is a directory";
    return false;
  }
  // A FIFO reads as empty until a writer opens it: wait for its data (or
  // its end) before every read rather than take that for an empty script.
  const bool pipe = S_ISFIFO(st.st_mode);
  std::string text;
  char buffer[4096];
  for (;;) {
    if (pipe) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, kQuietPipeMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        ::close(fd);
        error = shown + " sent nothing for " + std::to_string(kQuietPipeMs / 1000) + " s";
        return false;
      }
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      if (text.size() > kMaxScriptBytes) {
        ::close(fd);
        error = shown + " is longer than " + std::to_string(kMaxScriptBytes >> 20) +
                " MiB: not a key script";
        return false;
      }
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, kQuietPipeMs);
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      ::close(fd);
      error = shown + " sent nothing for " + std::to_string(kQuietPipeMs / 1000) + " s";
      return false;
    }
    error = "cannot read " + shown + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  ::close(fd);
  if (!ParseKeyScript(text, events, error)) {
    error = Printable(path) + ":" + error;
    return false;
  }
  return true;
}

}  // namespace host
