// A compiled terminfo entry's extended capabilities (see terminfo.h).
//
// The compiled format: six 16-bit little-endian counts (magic 0432 octal,
// or 01036 where numbers are 32 bits wide; the sizes of the names, the
// booleans, the numbers, the string offsets and the string table), those
// parts in that order with a pad byte to keep the numbers on an even
// offset; then, for capabilities beyond the standard ones, five more
// counts (booleans, numbers, strings, strings in the table, the table's
// size), their booleans, pad, numbers, string offsets and the offsets of
// their names, and a table of the string values followed by the names, the
// booleans' names first.
#include "host/terminal/terminfo.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace host {
namespace {

constexpr int kMagic16 = 0432;
constexpr int kMagic32 = 01036;
// No entry is anywhere near this; a larger file is not one.
constexpr std::streamoff kLargestEntry = 1 << 20;

struct Reader {
  const std::string& bytes;
  size_t at = 0;
  bool ok = true;
  int Short() {
    if (at + 2 > bytes.size()) {
      ok = false;
      return 0;
    }
    int v = static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
    at += 2;
    return v;
  }
  int64_t Number(bool wide) {
    if (!wide) return Short();
    if (at + 4 > bytes.size()) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    at += 4;
    return static_cast<int32_t>(v);
  }
  void Skip(int64_t n) {
    if (n < 0 || at + static_cast<size_t>(n) > bytes.size()) {
      ok = false;
      return;
    }
    at += static_cast<size_t>(n);
  }
  void Even() {
    if (at % 2 != 0) Skip(1);
  }
};

bool IsTrueColourName(const std::string& name) { return name == "RGB" || name == "Tc"; }

}  // namespace

bool CompiledEntryHasTrueColour(const std::string& entry) {
  Reader r{entry};
  int magic = r.Short();
  if (!r.ok || (magic != kMagic16 && magic != kMagic32)) return false;
  bool wide = magic == kMagic32;
  int names = r.Short(), bools = r.Short(), numbers = r.Short(), strings = r.Short(),
      table = r.Short();
  if (!r.ok || names < 0 || bools < 0 || numbers < 0 || strings < 0 || table < 0) return false;
  r.Skip(names);
  r.Skip(bools);
  r.Even();
  r.Skip(static_cast<int64_t>(numbers) * (wide ? 4 : 2));
  r.Skip(static_cast<int64_t>(strings) * 2);
  r.Skip(table);
  r.Even();
  if (!r.ok || r.at >= entry.size()) return false;  // no extended capabilities
  int extBools = r.Short(), extNumbers = r.Short(), extStrings = r.Short();
  r.Short();  // strings in the table
  int extTable = r.Short();
  if (!r.ok || extBools < 0 || extNumbers < 0 || extStrings < 0 || extTable < 0) return false;
  std::vector<bool> boolValue;
  for (int i = 0; i < extBools && r.ok; ++i) {
    boolValue.push_back(r.at < entry.size() && entry[r.at] == 1);
    r.Skip(1);
  }
  r.Even();
  std::vector<int64_t> numberValue;
  for (int i = 0; i < extNumbers && r.ok; ++i) numberValue.push_back(r.Number(wide));
  std::vector<int> stringOffset;
  for (int i = 0; i < extStrings && r.ok; ++i) stringOffset.push_back(r.Short());
  r.Skip(static_cast<int64_t>(extBools + extNumbers + extStrings) * 2);  // the names' offsets
  size_t tableAt = r.at;
  r.Skip(extTable);
  if (!r.ok) return false;
  // The names are the last strings of the table, in the order of the values.
  std::vector<std::string> tokens;
  std::string current;
  for (size_t i = tableAt; i < tableAt + static_cast<size_t>(extTable); ++i) {
    if (entry[i] == '\0') {
      tokens.push_back(current);
      current.clear();
    } else {
      current += entry[i];
    }
  }
  size_t count = static_cast<size_t>(extBools + extNumbers + extStrings);
  if (tokens.size() < count) return false;
  const std::string* name = tokens.data() + (tokens.size() - count);
  // ncurses takes RGB as a boolean, a number (bits a colour) or a string.
  for (size_t i = 0; i < boolValue.size(); ++i) {
    if (boolValue[i] && IsTrueColourName(name[i])) return true;
  }
  for (size_t i = 0; i < numberValue.size(); ++i) {
    if (numberValue[i] >= 0 && IsTrueColourName(name[boolValue.size() + i])) return true;
  }
  for (size_t i = 0; i < stringOffset.size(); ++i) {
    if (stringOffset[i] >= 0 && IsTrueColourName(name[boolValue.size() + numberValue.size() + i]))
      return true;
  }
  return false;
}

bool TerminfoHasTrueColour(const std::string& term) {
  if (term.empty() || term.find('/') != std::string::npos || term == "." || term == "..")
    return false;
  std::vector<std::string> dirs;
  if (const char* t = std::getenv("TERMINFO"); t != nullptr && *t != '\0') dirs.push_back(t);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    dirs.push_back(std::string(home) + "/.terminfo");
  const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr) {
    std::string l = list;
    size_t from = 0;
    for (;;) {
      size_t colon = l.find(':', from);
      std::string d = l.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
      // An empty entry stands for the system's own places.
      if (d.empty()) {
        dirs.insert(dirs.end(), system.begin(), system.end());
      } else {
        dirs.push_back(d);
      }
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
  }
  dirs.insert(dirs.end(), system.begin(), system.end());
  char hex[3];
  static const char kDigits[] = "0123456789abcdef";
  hex[0] = kDigits[static_cast<uint8_t>(term[0]) >> 4];
  hex[1] = kDigits[static_cast<uint8_t>(term[0]) & 15];
  hex[2] = '\0';
  for (const std::string& d : dirs) {
    for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
      std::ifstream in(d + "/" + sub + "/" + term, std::ios::binary | std::ios::ate);
      if (!in) continue;
      std::streamoff size = in.tellg();
      if (size <= 0 || size > kLargestEntry) return false;
      in.seekg(0);
      std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return CompiledEntryHasTrueColour(entry);  // the first entry found is the one
    }
  }
  return false;
}

}  // namespace host
