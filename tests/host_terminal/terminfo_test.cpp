// Whether a compiled terminfo entry says the terminal takes 24-bit colour:
// entries built here in the compiled format, as tic writes them, and one
// found where the terminal libraries look.
#include "host/terminal/terminfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace host {
namespace {

// An entry with no standard capabilities but colors, and the extended
// booleans, numbers and strings given (a string's value "" is cancelled).
struct Extended {
  // A false value is still written, as a 0 byte with its name in the table, so a reader must check
  // the value as well as the name.
  std::vector<std::pair<std::string, bool>> booleans;
  std::vector<std::pair<std::string, int>> numbers;
  std::vector<std::pair<std::string, std::string>> strings;
};

// Appends the low 16 bits, low byte first: 256 goes out as 00 01, and -2 as FE FF.
void Short(std::string& out, int v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

// Lays out header, names, numbers, then the extended part. wide changes both the magic number and
// the width of each number, which have to agree for the entry to be readable.
std::string Entry(const Extended& e, bool wide, const std::string& names = "test|fixture") {
  std::string out;
  Short(out, wide ? 01036 : 0432);
  Short(out, static_cast<int>(names.size() + 1));
  Short(out, 0);   // booleans
  Short(out, 14);  // numbers, up to colors
  Short(out, 0);   // strings
  Short(out, 0);   // string table
  out += names;
  out += '\0';
  // Numbers start at an even offset: the default names end at 12 + 13 = 25, so one zero byte
  // brings them to 26.
  if (out.size() % 2) out += '\0';
  for (int i = 0; i < 14; ++i) {
    // Colors is number 13, the last one written; -1 marks the numbers before it as absent.
    int v = i == 13 ? 256 : -1;
    for (int b = 0; b < (wide ? 4 : 2); ++b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
  }
  if (out.size() % 2) out += '\0';
  std::string values, nameTable;
  std::vector<int> valueOffsets, nameOffsets;
  for (const auto& s : e.strings) {
    if (s.second.empty()) {
      // -2 marks a cancelled string: it takes an offset but no bytes in the value table, while its
      // name is still listed.
      valueOffsets.push_back(-2);
      continue;
    }
    valueOffsets.push_back(static_cast<int>(values.size()));
    values += s.second + '\0';
  }
  // Name offsets count from the end of the string values, so they start again at 0. Names must
  // follow the order booleans, numbers, strings, since only position ties a name to its value.
  auto name = [&](const std::string& n) {
    nameOffsets.push_back(static_cast<int>(nameTable.size()));
    nameTable += n + '\0';
  };
  for (const auto& b : e.booleans) name(b.first);
  for (const auto& n : e.numbers) name(n.first);
  for (const auto& s : e.strings) name(s.first);
  Short(out, static_cast<int>(e.booleans.size()));
  Short(out, static_cast<int>(e.numbers.size()));
  Short(out, static_cast<int>(e.strings.size()));
  Short(out, static_cast<int>(valueOffsets.size() + nameOffsets.size()));
  Short(out, static_cast<int>(values.size() + nameTable.size()));
  for (const auto& b : e.booleans) out += static_cast<char>(b.second ? 1 : 0);
  // The boolean bytes can leave an odd size: a lone RGB in the narrow form ends at 54 + 10 + 1 =
  // 65 and is padded to 66.
  if (out.size() % 2) out += '\0';
  for (const auto& n : e.numbers) {
    for (int b = 0; b < (wide ? 4 : 2); ++b) out += static_cast<char>((n.second >> (8 * b)) & 0xFF);
  }
  for (int o : valueOffsets) Short(out, o);
  for (int o : nameOffsets) Short(out, o);
  return out + values + nameTable;
}

TEST(Terminfo, TrueColourIsRgbOrTcInTheExtendedCapabilities) {
  struct Case {
    const char* what;
    Extended e;
    bool trueColour;
  };
  const std::vector<Case> cases = {
      {"RGB and Tc", {{{"RGB", true}, {"Tc", true}}, {}, {}}, true},
      {"Tc alone, after another", {{{"AX", true}, {"Tc", true}}, {}, {}}, true},
      {"RGB as a number", {{{"AX", true}}, {{"RGB", 8}}, {}}, true},
      {"RGB as a string", {{}, {}, {{"XM", "\x1b[?1000h"}, {"RGB", "8/8/8"}}}, true},
      {"a cancelled RGB", {{{"RGB", false}}, {{"U8", 1}}, {{"XM", "x"}}}, false},
      {"others only", {{{"AX", true}, {"XT", true}}, {{"U8", 1}}, {{"Ss", "\x1b[%p1%d q"}}}, false},
  };
  for (const Case& c : cases) {
    for (bool wide : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (wide ? ", 32-bit numbers" : ""));
      EXPECT_EQ(CompiledEntryHasTrueColour(Entry(c.e, wide)), c.trueColour);
    }
  }
  // Without an extended part, cut short, or no entry at all.
  std::string plain = Entry({}, false);
  // With no capabilities the extended part is just its header of five shorts, so dropping 10 bytes
  // leaves exactly the standard entry.
  EXPECT_FALSE(CompiledEntryHasTrueColour(plain.substr(0, plain.size() - 10)));
  std::string full = Entry({{{"RGB", true}}, {}, {}}, false);
  // The longest cut loses only the zero byte that ends the name RGB, and even that must give
  // false.
  for (size_t cut = 0; cut < full.size(); ++cut)
    EXPECT_FALSE(CompiledEntryHasTrueColour(full.substr(0, cut))) << cut;
  EXPECT_FALSE(CompiledEntryHasTrueColour("this is no terminfo entry"));
}

TEST(Terminfo, TheEntryIsFoundWhereTheTerminalLibrariesLook) {
  support::OpenScratchDir dir("terminfo");
  const std::string root = dir.path();
  // Entries sit in a subdirectory named after the first letter of the terminal's name.
  mkdir((root + "/u").c_str(), 0755);
  std::ofstream(root + "/u/unchained-direct", std::ios::binary)
      << Entry({{{"RGB", true}}, {}, {}}, false);
  std::ofstream(root + "/u/unchained-256", std::ios::binary)
      << Entry({{{"AX", true}}, {}, {}}, false);
  setenv("TERMINFO", root.c_str(), 1);
  EXPECT_TRUE(TerminfoHasTrueColour("unchained-direct"));
  EXPECT_FALSE(TerminfoHasTrueColour("unchained-256"));
  EXPECT_FALSE(TerminfoHasTrueColour("unchained-nowhere"));
  EXPECT_FALSE(TerminfoHasTrueColour("../u/unchained-direct"));
  // The environment is shared by the whole process, so later tests would otherwise still look in
  // this directory.
  unsetenv("TERMINFO");
}

}  // namespace
}  // namespace host
