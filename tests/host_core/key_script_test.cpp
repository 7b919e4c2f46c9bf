// Key scripts: the bytes and exact times of each line, events in time order
// with ties in file order, and the line and reason of each fault.
#include "host/core/key_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

// Runs short scripts through ParseKeyScript and checks the events or the error text that come
// back. The first test feeds lines out of time order and expects events sorted by nanosecond, with
// lines of equal time left in file order. The second gives one faulty script at a time and expects
// failure with the line number and reason, blank lines being counted.
TEST(KeyScript, EachLineIsItsBytesAtItsTimeInTimeOrder) {
  std::vector<KeyEvent> events;
  std::string error;
  ASSERT_TRUE(
      ParseKeyScript("# a comment line\n"
                     "\n"
                     "2000 tap Escape   # Escape: make 01h, break 81h\n"
                     "1.5 press ctrl\n"
                     "1.5 tap Up\n"
                     "0.000001 bytes 0x2A aa\n"
                     "1.5 release Ctrl\n"
                     "3 press Pause\n"
                     "86400000 tap F12\n",
                     events, error))
      << error;
  struct Expected {
    int64_t atNs;
    std::vector<uint8_t> bytes;
  };
  // Milliseconds times 1,000,000: 0.000001 becomes 1 ns, the smallest step, and 86400000 becomes a
  // whole day. The three 1.5 lines must stay in file order, or Ctrl would be released before Up is
  // tapped.
  const std::vector<Expected> expected = {
      {1, {0x2A, 0xAA}},
      {1'500'000, {0x1D}},
      {1'500'000, {0xE0, 0x48, 0xE0, 0xC8}},  // an extended key: E0 before make and break
      {1'500'000, {0x9D}},
      {3'000'000, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
      {2'000'000'000, {0x01, 0x81}},
      {86'400'000'000'000, {0x58, 0xD8}},
  };
  // Stops here on a wrong count, since the loop indexes events by expected's size.
  ASSERT_EQ(events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].atNs, expected[i].atNs) << i;
    EXPECT_EQ(events[i].bytes, expected[i].bytes) << i;
  }
}

TEST(KeyScript, AFaultNamesItsLineAndReason) {
  struct Case {
    const char* script;
    const char* error;
  };
  // Case is spelled out on each element so that the loop can deduce the braced list's type.
  for (const Case& c : {
           Case{"x tap A\n", "1: 'x' is not a time in milliseconds"},
           Case{"\n-5 tap A\n", "2: '-5' is not a time in milliseconds"},
           Case{"1.5.0 tap A\n", "1: '1.5.0' is not a time in milliseconds"},
           Case{"0.0000001 tap A\n", "1: '0.0000001' is not a time in milliseconds"},
           Case{"86400001 tap A\n", "1: '86400001' is not a time in milliseconds"},
           Case{"10\n", "1: an action (press, release, tap or bytes) must follow the time"},
           Case{"10 hold A\n", "1: unknown action 'hold' (press, release, tap or bytes)"},
           Case{"10 tap\n", "1: tap needs a key name"},
           Case{"10 tap A B\n", "1: one key a line, 'B' is one too many"},
           Case{"10 tap Nokey\n", "1: unknown key 'Nokey'"},
           Case{"10 release Pause\n", "1: Pause has no release of its own; use press or tap"},
           Case{"10 bytes\n", "1: bytes needs at least one hexadecimal byte"},
           Case{"10 bytes 100\n", "1: '100' is not a hexadecimal byte"},
           Case{"10 bytes 0x\n", "1: '0x' is not a hexadecimal byte"},
           Case{"10 tap \x1B[2J\n", "1: unknown key '\\x1b[2J'"},  // shown escaped
       }) {
    // Fresh for each script, so no earlier message can pass for this one's.
    std::vector<KeyEvent> events;
    std::string error;
    EXPECT_FALSE(ParseKeyScript(c.script, events, error)) << c.script;
    EXPECT_EQ(error, c.error) << c.script;
  }
}

}  // namespace
}  // namespace host
