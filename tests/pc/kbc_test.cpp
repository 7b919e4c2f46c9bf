// The keyboard controller: one byte in the output buffer at a time, IRQ1 per
// byte, the port 61h pulse that lets the next one in after a byte time.
#include "pc/kbc.h"

#include <algorithm>
#include <vector>

#include "tests/support/machine.h"

namespace pc::testing {
namespace {

using namespace support;

std::vector<uint8_t> received;
std::vector<int64_t> receivedAt;
bool acknowledge = true;

void keyboardHandler() {
  received.push_back(inb(0x60));
  receivedAt.push_back(nowNs());
  if (acknowledge) {
    uint8_t b = inb(0x61);
    outb(0x61, b | 0x80);
    outb(0x61, b);
  }
  outb(0x20, 0x20);
}

class KbcTest : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    received.clear();
    receivedAt.clear();
    acknowledge = true;
    setIntVec(0x09, keyboardHandler);
  }
};

TEST_F(KbcTest, BytesArriveOnePerInterruptAfterEachAcknowledge) {
  const uint8_t bytes[] = {0xE0, 0x48, 0xE0, 0xC8};
  queueKeyBytes(bytes, 4);
  EXPECT_EQ(pendingKeyBytes(), 4u);
  idleUntil(10'000'000);
  EXPECT_EQ(received, std::vector<uint8_t>(bytes, bytes + 4));
  EXPECT_EQ(pendingKeyBytes(), 0u);
  ASSERT_EQ(receivedAt.size(), 4u);
  for (size_t i = 1; i < 4; ++i) {
    // Acknowledged by the third access of the handler: a byte time later.
    EXPECT_EQ(receivedAt[i] - receivedAt[i - 1], 3000 + kbc::kByteTimeNs);
  }
  EXPECT_EQ(irqTimes(1).size(), 4u);
}

TEST_F(KbcTest, WithoutAcknowledgeTheByteStaysAndNoOtherComes) {
  acknowledge = false;
  const uint8_t bytes[] = {0x1E, 0x9E};
  queueKeyBytes(bytes, 2);
  idleUntil(20'000'000);
  EXPECT_EQ(received, std::vector<uint8_t>{0x1E});
  EXPECT_EQ(inb(0x60), 0x1E);
  EXPECT_EQ(inb(0x60), 0x1E);  // repeat reads return the same byte
  EXPECT_EQ(pendingKeyBytes(), 2u);
  // A pulse from the main flow lets the second byte in.
  outb(0x61, 0x80);
  outb(0x61, 0x00);
  idleUntil(nowNs() + 2 * kbc::kByteTimeNs);
  EXPECT_EQ(received, (std::vector<uint8_t>{0x1E, 0x9E}));
}

TEST_F(KbcTest, ArrivalWaitsForItsTime) {
  const uint8_t press = 0x01;
  const uint8_t release = 0x81;
  queueKeyBytes(&press, 1, 30'000'000);
  queueKeyBytes(&release, 1, 40'000'000);
  idleUntil(50'000'000);
  EXPECT_EQ(irqTimes(1), (std::vector<int64_t>{30'000'000, 40'000'000}));
}

// The keyboard's buffer holds 16 bytes: a storm of keys typed at once (a
// paste) delivers what fits and drops the rest whole, a key dropped at its
// make is dropped at its break too, room is kept for the breaks of the keys
// down, and a key typed once the storm has drained comes at its own time.
struct Typed {
  int64_t atNs;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Storm(int taps) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < taps; ++i) bytes.insert(bytes.end(), {0x1E, 0x9E});
  return bytes;
}

TEST_F(KbcTest, TheKeyboardBufferHoldsSixteenBytesAndDropsWholeKeys) {
  struct Case {
    const char* what;
    std::vector<Typed> typed;
    std::vector<uint8_t> wantedInOrder;  // received, in this order, among others
    std::vector<uint8_t> neverReceived;
  };
  const std::vector<Case> cases = {
      {"a paste of 5000 taps, then Escape",
       {{1'000'000, Storm(5000)}, {200'000'000, {0x01, 0x81}}},
       {0x1E, 0x9E, 0x01, 0x81},
       {}},
      {"Ctrl held across a storm is released",
       {{1'000'000, {0x1D}}, {1'000'000, Storm(100)}, {100'000'000, {0x9D}}},
       {0x1D, 0x9D},
       {}},
      {"an extended key held across a storm is released",
       {{1'000'000, {0xE0, 0x48}}, {1'000'000, Storm(100)}, {100'000'000, {0xE0, 0xC8}}},
       {0xE0, 0x48, 0xE0, 0xC8},
       {}},
      {"a make that found no room takes its break with it",
       {{1'000'000, Storm(100)}, {1'000'000, {0x30}}, {100'000'000, {0xB0}}},
       {0x1E, 0x9E},
       {0x30, 0xB0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(ClockMode::kVirtual);
    traceToMemory(true);
    received.clear();
    receivedAt.clear();
    setIntVec(0x09, keyboardHandler);
    for (const Typed& t : c.typed) queueKeyBytes(t.bytes.data(), t.bytes.size(), t.atNs);
    idleUntil(2'000'000);
    // The keyboard's buffer, the output buffer, and what is not typed yet.
    size_t later = 0;
    for (const Typed& t : c.typed) later += t.atNs > 2'000'000 ? t.bytes.size() : 0;
    EXPECT_LE(pendingKeyBytes(), kbc::kBufferBytes + 1 + later);
    idleUntil(400'000'000);
    EXPECT_EQ(pendingKeyBytes(), 0u);
    EXPECT_LE(received.size(), 2u * kbc::kBufferBytes);
    size_t at = 0;
    for (uint8_t b : received) {
      if (at < c.wantedInOrder.size() && b == c.wantedInOrder[at]) ++at;
    }
    EXPECT_EQ(at, c.wantedInOrder.size());
    for (uint8_t b : c.neverReceived)
      EXPECT_EQ(std::count(received.begin(), received.end(), b), 0) << int{b};
    // No key left down: every make received has its break after it.
    int down[2][128] = {};
    for (size_t i = 0; i < received.size(); ++i) {
      bool extended = i > 0 && received[i - 1] == 0xE0;
      if (received[i] == 0xE0) continue;
      down[extended][received[i] & 0x7F] = received[i] & 0x80 ? 0 : 1;
    }
    for (auto& table : down) EXPECT_EQ(std::count(std::begin(table), std::end(table), 1), 0);
  }
}

// Escape typed after a paste comes at its own time, not behind the paste.
TEST_F(KbcTest, EscapeAfterAPasteArrivesAtItsOwnTime) {
  std::vector<uint8_t> paste = Storm(10'000);
  queueKeyBytes(paste.data(), paste.size(), 1'000'000);
  const uint8_t escape[] = {0x01, 0x81};
  queueKeyBytes(escape, 2, 1'000'000'000);
  idleUntil(1'100'000'000);
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[received.size() - 2], 0x01);
  EXPECT_LE(receivedAt[received.size() - 2] - 1'000'000'000, 1'000'000);
}

TEST_F(KbcTest, PortBReadsBackWhatWasWritten) {
  EXPECT_EQ(inb(0x61), kbc::kPowerOnPortB);
  outb(0x61, 0x03);
  EXPECT_EQ(inb(0x61), 0x03);
}

}  // namespace
}  // namespace pc::testing
