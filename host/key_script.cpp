// The key script reader: "TIME_MS press|release|tap KEY" and
// "TIME_MS bytes HH ..." lines, '#' comments.
#include "host/key_script.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "host/set1_keys.h"

namespace host {
namespace {

// Turns the text of a key script into a list of KeyEvents ordered by time. ReadKeyScript loads the
// file and passes its text to ParseKeyScript, which takes one line at a time, using ParseTimeMs
// for the time and either ParseHexByte or the key table's Append helpers for the bytes. The first
// bad line ends the parse: its number starts the error, ReadKeyScript puts the path before it, and
// events then holds only the earlier lines, unsorted.
constexpr int64_t kNsPerMs = 1'000'000;
// A day of emulated time is far past any run a script is written for, and
// keeps the sum below overflow.
constexpr int64_t kLatestMs = 86'400'000;

// Milliseconds with up to six decimals, exactly, as nanoseconds.
bool ParseTimeMs(const std::string& text, int64_t& ns) {
  // scale is the worth in nanoseconds of the last decimal read. "12.5" gives whole 12, scale
  // 100'000 and fraction 500'000, so 12'500'000 ns.
  int64_t whole = 0, fraction = 0, scale = kNsPerMs;
  size_t i = 0;
  bool digits = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    whole = whole * 10 + (text[i] - '0');
    digits = true;
    // Tested after each digit, so a long run of digits is refused before whole can overflow.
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
  // Refuses a lone "." and anything left over, as in "5ms" or "-1"; "5." and ".5" both pass.
  if (!digits || i != text.size()) return false;
  ns = whole * kNsPerMs + fraction;
  return true;
}

bool ParseHexByte(const std::string& text, uint8_t& value) {
  std::string t = text;
  // The prefix goes only when something follows it: "0x1C" becomes "1C", while a bare "0x" stays
  // and fails on its 'x'.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty() || t.size() > 2) return false;
  unsigned v = 0;
  for (char c : t) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // "1C" gives 1, then 1 * 16 + 12 = 28. Two digits at most keep v within a byte.
    v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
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
    // Cut before the line is split into words, so a comment may touch the last word.
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string timeText, action;
    if (!(words >> timeText)) continue;  // blank or comment only
    // Returns false so that each refusal can set the error and leave the parse in one statement.
    auto fail = [&](const std::string& why) {
      error = std::to_string(lineNumber) + ": " + why;
      return false;
    };
    KeyEvent event;
    if (!ParseTimeMs(timeText, event.atNs)) return fail("'" + timeText + "' is not a time in milliseconds");
    if (!(words >> action)) return fail("an action (press, release, tap or bytes) must follow the time");
    if (action == "bytes") {
      std::string byteText;
      while (words >> byteText) {
        uint8_t b = 0;
        if (!ParseHexByte(byteText, b)) return fail("'" + byteText + "' is not a hexadecimal byte");
        event.bytes.push_back(b);
      }
      if (event.bytes.empty()) return fail("bytes needs at least one hexadecimal byte");
    } else if (action == "press" || action == "release" || action == "tap") {
      std::string name, extra;
      if (!(words >> name)) return fail(action + " needs a key name");
      if (words >> extra) return fail("one key a line, '" + extra + "' is one too many");
      Set1Key k = KeyByName(name);
      // A code of 0 marks a name that the table does not have.
      if (k.code == 0) return fail("unknown key '" + name + "' (see --help)");
      if (action == "press") AppendPress(event.bytes, k);
      if (action == "release") AppendRelease(event.bytes, k);
      if (action == "tap") AppendTap(event.bytes, k);
      if (event.bytes.empty()) return fail("Pause has no release of its own; use press or tap");
    } else {
      return fail("unknown action '" + action + "' (press, release, tap or bytes)");
    }
    events.push_back(std::move(event));
  }
  // Lines may stand in any time order. The sort must be stable: a press and a release given the
  // same time keep their order in the script.
  std::stable_sort(events.begin(), events.end(),
                   [](const KeyEvent& a, const KeyEvent& b) { return a.atNs < b.atNs; });
  return true;
}

bool ReadKeyScript(const std::string& path, std::vector<KeyEvent>& events, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read the key script '" + path + "'";
    return false;
  }
  std::ostringstream text;
  // An empty file sets the fail state on text, not on file, and so parses as a script without
  // events.
  text << file.rdbuf();
  if (file.bad()) {
    error = "cannot read the key script '" + path + "'";
    return false;
  }
  if (!ParseKeyScript(text.str(), events, error)) {
    error = path + ":" + error;
    return false;
  }
  return true;
}

}  // namespace host
