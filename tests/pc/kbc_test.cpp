// The keyboard controller: one byte in the output buffer at a time, IRQ1 per
// byte, the port 61h pulse that lets the next one in after a byte time.
#include "pc/kbc.h"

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

TEST_F(KbcTest, PortBReadsBackWhatWasWritten) {
  EXPECT_EQ(inb(0x61), kbc::kPowerOnPortB);
  outb(0x61, 0x03);
  EXPECT_EQ(inb(0x61), 0x03);
}

}  // namespace
}  // namespace pc::testing
