// The master 8259: priorities, masking, the one-deep request latch and EOI,
// driven by the devices wired to it and by its own ports.
#include "pc/pic.h"

#include <string>

#include "tests/support/machine.h"

namespace pc::testing {
namespace {

using namespace support;

std::string order;
bool sendEoi = true;

void timerHandler() {
  order += '0';
  if (sendEoi) outb(0x20, 0x20);
}
void keyboardHandler() {
  order += '1';
  uint8_t b = inb(0x61);
  outb(0x61, b | 0x80);
  outb(0x61, b);
  if (sendEoi) outb(0x20, 0x20);
}

class PicTest : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    order.clear();
    sendEoi = true;
    setIntVec(0x08, timerHandler);
    setIntVec(0x09, keyboardHandler);
    outb(0x21, 0x00);
  }
  // With interrupts off, let one timer edge and one key byte become pending.
  void bothPending() {
    cli();
    const uint8_t key = 0x1E;
    queueKeyBytes(&key, 1);
    idleUntil(54925402);
    ASSERT_EQ(pic::requestRegister() & 3, 3);
  }
};

TEST_F(PicTest, PowerOnMaskAndMaskRegisterReadsBack) {
  reset(ClockMode::kVirtual);
  EXPECT_EQ(inb(0x21), pic::kPowerOnMask);
  outb(0x21, 0x5C);
  EXPECT_EQ(inb(0x21), 0x5C);
}

TEST_F(PicTest, TimerHasPriorityOverKeyboard) {
  bothPending();
  sti();
  EXPECT_EQ(order, "01");
}

TEST_F(PicTest, MaskedLineWaitsUntilUnmasked) {
  bothPending();
  outb(0x21, 0x01);
  sti();
  EXPECT_EQ(order, "1");
  outb(0x21, 0x00);  // the latched timer request is still there
  EXPECT_EQ(order, "10");
}

TEST_F(PicTest, SecondEdgeWhilePendingIsLost) {
  cli();
  idleUntil(3 * 54925402);  // three timer edges, none taken
  sti();
  EXPECT_EQ(order, "0");
  EXPECT_EQ(pic::lostEdges(0), 2u);
}

TEST_F(PicTest, LevelInServiceBlocksUntilEoi) {
  sendEoi = false;
  const uint8_t key = 0x1E;
  queueKeyBytes(&key, 1);
  idleUntil(2 * 54925402 + 1);
  // IRQ1 came first and was never ended: the timer still runs (higher
  // priority), but once IRQ0 is in service too, nothing more comes.
  EXPECT_EQ(order, "10");
  EXPECT_EQ(pic::inServiceRegister(), 0x03);
  EXPECT_EQ(pic::requestRegister(), 0x01);  // the second timer edge waits
  outb(0x20, 0x20);                         // non-specific EOI ends the highest level, IRQ0 ...
  EXPECT_EQ(order, "100");                  // ... and the waiting edge is taken at once
  EXPECT_EQ(pic::inServiceRegister(), 0x03);
  outb(0x20, 0x20);
  outb(0x20, 0x20);
  EXPECT_EQ(pic::inServiceRegister(), 0x00);
}

TEST_F(PicTest, ReadSelectAndSpecificEoi) {
  sendEoi = false;
  idleUntil(54925402);
  ASSERT_EQ(order, "0");
  outb(0x20, 0x0B);
  EXPECT_EQ(inb(0x20), 0x01);  // ISR
  outb(0x20, 0x0A);
  EXPECT_EQ(inb(0x20), 0x00);  // IRR
  outb(0x20, 0x61);            // specific EOI for IRQ1: IRQ0 stays in service
  EXPECT_EQ(pic::inServiceRegister(), 0x01);
  outb(0x20, 0x60);
  EXPECT_EQ(pic::inServiceRegister(), 0x00);
}

// The decision itself, for combinations the devices cannot produce alone.
TEST(PicPriority, PendingLineFollowsFixedPriority) {
  struct Case {
    uint8_t requests, mask, inService;
    int expected;
  } cases[] = {
      {0x00, 0x00, 0x00, -1}, {0x06, 0x00, 0x00, 1},  {0x06, 0x02, 0x00, 2}, {0x06, 0x00, 0x02, -1},
      {0x06, 0x00, 0x04, 1},  {0x80, 0x00, 0x40, -1}, {0x01, 0x00, 0x02, 0}, {0xFF, 0xFF, 0x00, -1},
  };
  for (const Case& c : cases) {
    pic::reset();
    pic::writePort(0x21, 0x00);
    for (int line = 0; line < 8; ++line) {
      if (c.inService & (1 << line)) {
        pic::raise(line);
        pic::acknowledge(line);
      }
    }
    for (int line = 0; line < 8; ++line) {
      if (c.requests & (1 << line)) pic::raise(line);
    }
    pic::writePort(0x21, c.mask);
    EXPECT_EQ(pic::pendingLine(), c.expected)
        << std::hex << int(c.requests) << " " << int(c.mask) << " " << int(c.inService);
  }
}

TEST(PicInit, InitSequenceClearsMaskAndIsIgnored) {
  pic::reset();
  pic::writePort(0x20, 0x11);  // ICW1: cascade, ICW4 follows
  pic::writePort(0x21, 0x08);  // ICW2
  pic::writePort(0x21, 0x04);  // ICW3
  pic::writePort(0x21, 0x01);  // ICW4
  EXPECT_EQ(pic::readPort(0x21), 0x00);
  pic::writePort(0x21, 0xFE);
  EXPECT_EQ(pic::readPort(0x21), 0xFE);
}

}  // namespace
}  // namespace pc::testing
