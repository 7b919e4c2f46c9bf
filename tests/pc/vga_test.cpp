// The emulated VGA driven through its own interface: ports and window
// stores at explicit emulated times, advanceTo for the retraces.
#include "pc/vga.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "pc/host.h"
#include "pc/vga_internal.h"

namespace pc {
namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kDotClock13h = 25'175'000;
constexpr int64_t kDotClock03h = 28'322'000;

// The first nanosecond at which a dot has begun, counting from a frame that
// starts at 0.
int64_t nsOfDot(int64_t dots, int64_t hz) { return (dots * kNsPerSecond + hz - 1) / hz; }

class VgaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setHostHooks(HostHooks{});
    vga::reset();
    t = 0;
  }
  void TearDown() override { setHostHooks(HostHooks{}); }

  // Each access takes a microsecond, as on the ISA bus.
  void out(uint16_t port, uint8_t value) {
    vga::writePort(port, value, t);
    t += 1000;
  }
  uint8_t in(uint16_t port) {
    uint8_t v = vga::readPort(port, t);
    t += 1000;
    return v;
  }
  void setRegister(uint16_t indexPort, uint8_t index, uint8_t value) {
    out(indexPort, index);
    out(static_cast<uint16_t>(indexPort + 1), value);
  }
  void changeRegister(uint16_t indexPort, uint8_t index, uint8_t clear, uint8_t set) {
    out(indexPort, index);
    uint8_t v = in(static_cast<uint16_t>(indexPort + 1));
    out(static_cast<uint16_t>(indexPort + 1), static_cast<uint8_t>((v & ~clear) | set));
  }
  // Let emulated time pass: retraces on the way are presented.
  void wait(int64_t ns) {
    t += ns;
    vga::advanceTo(t);
  }
  void setStart(uint16_t start) {
    setRegister(0x3D4, 0x0C, static_cast<uint8_t>(start >> 8));
    setRegister(0x3D4, 0x0D, static_cast<uint8_t>(start));
  }
  // Mode 13h, then the five changes a Mode X program makes.
  void enterModeX() {
    vga::setMode(0x13, t);
    changeRegister(0x3C4, 0x04, 0x08, 0x04);
    changeRegister(0x3CE, 0x05, 0x10, 0x00);
    changeRegister(0x3CE, 0x06, 0x02, 0x00);
    changeRegister(0x3D4, 0x14, 0x40, 0x00);
    changeRegister(0x3D4, 0x17, 0x00, 0x40);
  }
  void captureEveryPicture() {
    HostHooks hooks;
    hooks.present = [](const Picture& p, void* self) {
      static_cast<VgaTest*>(self)->pictures.push_back(p);
    };
    hooks.context = this;
    setHostHooks(hooks);
  }

  int64_t t = 0;
  std::vector<Picture> pictures;
};

TEST_F(VgaTest, Mode13hLoadsTheStandardRegisterSet) {
  vga::setMode(0x13, t);
  vga::store8(0x1234, 0x55);
  setRegister(0x3C4, 0x04, 0x06);
  vga::setMode(0x13, t);
  const uint8_t seq[] = {0x01, 0x0F, 0x00, 0x0E};
  const uint8_t crtc[] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00,
                          0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                          0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
  const uint8_t gc[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF};
  const uint8_t ac[] = {0x41, 0x00, 0x0F, 0x00, 0x00};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vga::registerValue(0x3C4, 1 + i), seq[i]) << i;
  for (int i = 0; i < 25; ++i) EXPECT_EQ(vga::registerValue(0x3D4, i), crtc[i]) << i;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(vga::registerValue(0x3CE, i), gc[i]) << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(vga::registerValue(0x3C0, i), i) << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(vga::registerValue(0x3C0, 0x10 + i), ac[i]) << i;
  EXPECT_EQ(vga::miscOutput(), 0x63);
  EXPECT_EQ(in(0x3CC), 0x63);
  // The ports read back what the tables hold.
  out(0x3C4, 0x04);
  EXPECT_EQ(in(0x3C5), 0x0E);
  out(0x3D4, 0x13);
  EXPECT_EQ(in(0x3D5), 0x28);
  for (int plane = 0; plane < 4; ++plane) EXPECT_EQ(vga::planeByte(plane, 0x1234), 0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(vga::dacEntry(0, c), 0);
  EXPECT_EQ(vga::dacEntry(15, 0), 63);  // white
}

TEST_F(VgaTest, TextModeIsNotAPictureAndLeavesTheA000WindowUndecoded) {
  // reset() is text mode 03h: the window sits at B8000h.
  EXPECT_EQ(vga::miscOutput(), 0x67);
  EXPECT_EQ(vga::registerValue(0x3C0, 0x10), 0x0C);
  vga::store8(0x0010, 0x41);
  EXPECT_EQ(vga::planeByte(0, 0x0010), 0);
  EXPECT_EQ(vga::load8(0x0010), 0xFF);
  Picture p;
  vga::scanOutNow(p);
  EXPECT_TRUE(p.textMode);
  EXPECT_FALSE(p.blank);
}

TEST_F(VgaTest, DacTakesRedGreenBlueKeepsSixBitsAndMovesOn) {
  vga::setMode(0x13, t);
  out(0x3C8, 30);
  for (uint8_t v : {0x00, 0xFD, 0xFF, 0x40, 0x3F, 0x81}) out(0x3C9, v);
  EXPECT_EQ(vga::dacEntry(30, 0), 0);
  EXPECT_EQ(vga::dacEntry(30, 1), 61);
  EXPECT_EQ(vga::dacEntry(30, 2), 63);
  EXPECT_EQ(vga::dacEntry(31, 0), 0);
  EXPECT_EQ(vga::dacEntry(31, 1), 63);
  EXPECT_EQ(vga::dacEntry(31, 2), 1);
  EXPECT_EQ(in(0x3C8), 32);

  // An entry changes only once its blue has arrived.
  uint8_t before = vga::dacEntry(32, 0);
  out(0x3C9, 0x11);
  out(0x3C9, 0x12);
  EXPECT_EQ(vga::dacEntry(32, 0), before);
  out(0x3C9, 0x13);
  EXPECT_EQ(vga::dacEntry(32, 0), 0x11);

  // The index wraps from FFh to 00h.
  out(0x3C8, 0xFF);
  for (uint8_t v : {1, 2, 3, 4, 5, 6}) out(0x3C9, v);
  EXPECT_EQ(vga::dacEntry(255, 2), 3);
  EXPECT_EQ(vga::dacEntry(0, 0), 4);

  // Reading back: 3C7h sets the read index, 3C9h gives r, g, b and moves on.
  out(0x3C7, 30);
  EXPECT_EQ(in(0x3C7), 0x03);
  const uint8_t expected[] = {0, 61, 63, 0, 63, 1};
  for (uint8_t e : expected) EXPECT_EQ(in(0x3C9), e);
}

struct StoreCase {
  const char* name;
  uint8_t memoryMode;  // sequencer 04h
  uint8_t mapMask;
  uint16_t offset;
  uint16_t address;  // where the byte lands
  uint8_t planes;    // which planes receive it
};

class VgaStoreTest : public VgaTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(VgaStoreTest, ByteLandsInThePlanesTheWritePathSelects) {
  const StoreCase& c = GetParam();
  vga::setMode(0x13, t);
  setRegister(0x3C4, 0x04, c.memoryMode);
  setRegister(0x3C4, 0x02, c.mapMask);
  vga::store8(c.offset, 0xA7);
  for (int plane = 0; plane < 4; ++plane) {
    uint8_t want = (c.planes >> plane) & 1 ? 0xA7 : 0x00;
    EXPECT_EQ(vga::planeByte(plane, c.address), want) << "plane " << plane;
  }
  // Nothing else changed.
  int written = 0;
  for (int plane = 0; plane < 4; ++plane) {
    for (uint32_t a = 0; a < 0x10000; ++a) written += vga::planeByte(plane, a) != 0;
  }
  EXPECT_EQ(written, __builtin_popcount(c.planes));
}

INSTANTIATE_TEST_SUITE_P(
    WritePath, VgaStoreTest,
    ::testing::Values(StoreCase{"chain4_plane0", 0x0E, 0x0F, 0x1234, 0x1234, 0x1},
                      StoreCase{"chain4_plane1", 0x0E, 0x0F, 0x1235, 0x1234, 0x2},
                      StoreCase{"chain4_plane3", 0x0E, 0x0F, 0xFFFF, 0xFFFC, 0x8},
                      StoreCase{"chain4_masked_off", 0x0E, 0x0D, 0x1235, 0x1234, 0x0},
                      StoreCase{"unchained_all", 0x06, 0x0F, 0x1235, 0x1235, 0xF},
                      StoreCase{"unchained_0_and_2", 0x06, 0x05, 0x4001, 0x4001, 0x5},
                      StoreCase{"unchained_high_nibble_ignored", 0x06, 0x88, 0xBE7F, 0xBE7F, 0x8},
                      StoreCase{"unchained_one_plane", 0x06, 0x04, 0x7ABC, 0x7ABC, 0x4},
                      StoreCase{"unchained_one_plane_last_byte", 0x06, 0x08, 0xFFFF, 0xFFFF, 0x8},
                      StoreCase{"odd_even_one_plane_even", 0x02, 0x01, 0x1234, 0x1234, 0x1},
                      StoreCase{"odd_even_one_plane_odd", 0x02, 0x01, 0x1235, 0x1234, 0x0}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

// The wide stores must land exactly where their bytes would, one by one:
// the all-plane shortcut included, and at the end of the window.
TEST_F(VgaTest, WideStoresAreTheirBytesInOrder) {
  struct Case {
    uint8_t memoryMode;
    uint8_t mapMask;
    uint16_t offset;
  };
  const Case cases[] = {{0x06, 0x0F, 0x1000}, {0x06, 0x0F, 0xFFFE}, {0x06, 0x0F, 0xFFFF},
                        {0x06, 0x0F, 0xFFFD}, {0x06, 0x03, 0x2001}, {0x0E, 0x0F, 0x3FFE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    uint8_t byByte[4][8];
    for (int wide = 0; wide < 2; ++wide) {
      vga::setMode(0x13, t);
      setRegister(0x3C4, 0x04, c.memoryMode);
      setRegister(0x3C4, 0x02, c.mapMask);
      if (wide) {
        vga::store32(c.offset, 0x44332211);
        vga::store16(static_cast<uint16_t>(c.offset + 4), 0x6655);
      } else {
        const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        for (int i = 0; i < 6; ++i) vga::store8(static_cast<uint16_t>(c.offset + i), bytes[i]);
      }
      for (int plane = 0; plane < 4; ++plane) {
        for (int i = 0; i < 8; ++i) {
          uint8_t v = vga::planeByte(plane, static_cast<uint16_t>((c.offset & ~3) + i));
          if (wide) {
            EXPECT_EQ(v, byByte[plane][i]) << plane << "," << i;
          } else {
            byByte[plane][i] = v;
          }
        }
      }
    }
  }
}

// A string of 16-bit stores leaves what as many single stores leave, with
// every plane or some, chained or not, and where it wraps past FFFFh.
TEST_F(VgaTest, StringStoresAreTheirWordsInOrder) {
  struct Case {
    uint8_t memoryMode;
    uint8_t mapMask;
    uint16_t offset;
    uint16_t value;
    uint16_t count;
  };
  const Case cases[] = {{0x06, 0x0F, 0x8000, 0x0000, 8000}, {0x06, 0x0F, 0x4001, 0xA55A, 300},
                        {0x06, 0x0F, 0xFFF0, 0x1234, 16},   {0x06, 0x0F, 0xFF00, 0x7777, 200},
                        {0x06, 0x06, 0x0100, 0x1234, 50},   {0x0E, 0x0F, 0x0003, 0xBEEF, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", count " << c.count);
    std::vector<uint8_t> planes[2];
    for (int string = 0; string < 2; ++string) {
      vga::setMode(0x13, t);
      setRegister(0x3C4, 0x04, c.memoryMode);
      setRegister(0x3C4, 0x02, c.mapMask);
      vga::store8(0x7FFF, 0x99);  // something already there
      if (string) {
        vga::storeString16(c.offset, c.value, c.count);
      } else {
        for (uint32_t k = 0; k < c.count; ++k)
          vga::store16(static_cast<uint16_t>(c.offset + 2 * k), c.value);
      }
      for (int plane = 0; plane < 4; ++plane) {
        for (uint32_t a = 0; a < 0x10000; ++a)
          planes[string].push_back(vga::planeByte(plane, static_cast<uint16_t>(a)));
      }
    }
    EXPECT_TRUE(planes[0] == planes[1]);
  }
}

TEST_F(VgaTest, ReadPathFollowsReadMapSelectOrChain4) {
  vga::setMode(0x13, t);
  for (int i = 0; i < 4; ++i) vga::store8(static_cast<uint16_t>(0x100 + i), 0x10 + i);
  EXPECT_EQ(vga::load8(0x102), 0x12);
  changeRegister(0x3C4, 0x04, 0x08, 0x04);
  changeRegister(0x3CE, 0x05, 0x10, 0x00);
  for (int plane = 0; plane < 4; ++plane) {
    setRegister(0x3CE, 0x04, plane);
    EXPECT_EQ(vga::load8(0x100), 0x10 + plane);
  }
}

TEST_F(VgaTest, GraphicsControllerPipelineUsesLatchesBitMaskAndSetReset) {
  vga::setMode(0x13, t);
  setRegister(0x3C4, 0x04, 0x06);
  setRegister(0x3C4, 0x02, 0x0F);
  vga::store8(0x10, 0xF0);
  vga::store8(0x20, 0x5A);

  // Write mode 1 copies the latches loaded by a read: all four planes.
  vga::load8(0x20);
  setRegister(0x3CE, 0x05, 0x41);
  vga::store8(0x30, 0x00);
  for (int plane = 0; plane < 4; ++plane) EXPECT_EQ(vga::planeByte(plane, 0x30), 0x5A);

  // Write mode 0, bit mask 0Fh: the high nibble comes from the latches.
  setRegister(0x3CE, 0x05, 0x40);
  setRegister(0x3CE, 0x08, 0x0F);
  vga::load8(0x10);
  vga::store8(0x10, 0x33);
  EXPECT_EQ(vga::planeByte(2, 0x10), 0xF3);

  // Set/reset on planes 0 and 1: those get FFh and 00h whatever the data.
  setRegister(0x3CE, 0x08, 0xFF);
  setRegister(0x3CE, 0x00, 0x01);
  setRegister(0x3CE, 0x01, 0x03);
  vga::store8(0x40, 0x66);
  EXPECT_EQ(vga::planeByte(0, 0x40), 0xFF);
  EXPECT_EQ(vga::planeByte(1, 0x40), 0x00);
  EXPECT_EQ(vga::planeByte(2, 0x40), 0x66);
}

TEST_F(VgaTest, CrtcProtectBitGuardsRegisters0To7ButLineCompareBit8) {
  vga::setMode(0x13, t);  // 11h = 8Eh: protected
  setRegister(0x3D4, 0x06, 0x00);
  EXPECT_EQ(vga::registerValue(0x3D4, 0x06), 0xBF);
  setRegister(0x3D4, 0x07, 0x00);
  EXPECT_EQ(vga::registerValue(0x3D4, 0x07), 0x0F);  // only bit 4 cleared
  setRegister(0x3D4, 0x11, 0x0E);
  setRegister(0x3D4, 0x06, 0x0B);
  EXPECT_EQ(vga::registerValue(0x3D4, 0x06), 0x0B);
  // Start address and the other registers above 07h are never protected.
  setRegister(0x3D4, 0x11, 0x8E);
  setRegister(0x3D4, 0x0C, 0x40);
  EXPECT_EQ(vga::registerValue(0x3D4, 0x0C), 0x40);
}

// The CRT timing and the scan-out layout are made of exactly the CRTC
// registers kCrtcFeeds lists for them (the write dispatch goes by that list):
// over random register files, each listed register changes what it is
// listed for at least once, and no other register ever does.
TEST_F(VgaTest, TimingAndLayoutAreMadeOfExactlyTheListedCrtcRegisters) {
  vga::detail::VgaState& state = vga::detail::vga;
  auto derive = [&] {
    vga::detail::updateTiming(t);
    vga::detail::updateLayout();
  };
  bool changesTiming[vga::kCrtcRegisters] = {};
  bool changesLayout[vga::kCrtcRegisters] = {};
  std::mt19937 random(7);
  for (int trial = 0; trial < 64; ++trial) {
    vga::setMode(trial % 2 == 0 ? 0x13 : 0x03, t);
    for (uint8_t& r : state.crtc) r = static_cast<uint8_t>(random());
    derive();
    const vga::detail::CrtTiming timing = state.timing;
    const vga::detail::ScanLayout layout = state.layout;
    for (int index = 0; index < vga::kCrtcRegisters; ++index) {
      uint8_t kept = state.crtc[index];
      state.crtc[index] = static_cast<uint8_t>(kept ^ (1 + random() % 255));
      derive();
      changesTiming[index] |= !(state.timing == timing);
      changesLayout[index] |= !(state.layout == layout);
      state.crtc[index] = kept;
    }
  }
  for (int index = 0; index < vga::kCrtcRegisters; ++index) {
    SCOPED_TRACE(::testing::Message() << "CRTC " << std::hex << index << "h");
    EXPECT_EQ(changesTiming[index], (vga::kCrtcFeeds[index] & vga::kFeedsTiming) != 0);
    EXPECT_EQ(changesLayout[index], (vga::kCrtcFeeds[index] & vga::kFeedsLayout) != 0);
  }
}

// The exact edges of input status 1 bit 3, found from reads alone: a
// coarse sweep, then bisection of each change to the nanosecond.
struct Edge {
  int64_t atNs;
  bool rising;
};

std::vector<Edge> retraceEdges(int64_t fromNs, int64_t toNs) {
  auto bit3 = [](int64_t at) { return (vga::readPort(0x3DA, at) & 0x08) != 0; };
  std::vector<Edge> edges;
  bool last = bit3(fromNs);
  for (int64_t at = fromNs + 1000; at <= toNs; at += 1000) {
    bool now = bit3(at);
    if (now == last) continue;
    int64_t lo = at - 1000;  // lo reads `last`, hi reads `now`
    int64_t hi = at;
    while (hi - lo > 1) {
      int64_t mid = lo + (hi - lo) / 2;
      (bit3(mid) == now ? hi : lo) = mid;
    }
    edges.push_back({hi, now});
    last = now;
  }
  return edges;
}

struct TimingCase {
  const char* name;
  uint8_t mode;
  int64_t dotClockHz;
  int64_t dotsPerLine;
};

class VgaTimingTest : public VgaTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(VgaTimingTest, RetraceRecursEveryFrameForTwoLines) {
  const TimingCase& c = GetParam();
  vga::setMode(c.mode, 0);
  const int64_t frameDots = c.dotsPerLine * 449;
  std::vector<Edge> edges = retraceEdges(0, 3 * nsOfDot(frameDots, c.dotClockHz));
  ASSERT_GE(edges.size(), 6u);
  // The first retrace begins at line 412 of a frame that started at 0.
  EXPECT_TRUE(edges[0].rising);
  EXPECT_EQ(edges[0].atNs, nsOfDot(412 * c.dotsPerLine, c.dotClockHz));
  for (size_t i = 0; i + 2 < edges.size(); i += 2) {
    ASSERT_TRUE(edges[i].rising);
    EXPECT_EQ(edges[i + 1].atNs, nsOfDot((i / 2) * frameDots + 414 * c.dotsPerLine, c.dotClockHz));
    int64_t width = edges[i + 1].atNs - edges[i].atNs;
    int64_t period = edges[i + 2].atNs - edges[i].atNs;
    EXPECT_NEAR(width, 2 * c.dotsPerLine * kNsPerSecond / c.dotClockHz, 1);
    EXPECT_NEAR(period, frameDots * kNsPerSecond / c.dotClockHz, 1);
  }
  // nextEventNs names the same edges: strictly after the moment asked.
  for (const Edge& e : edges) {
    EXPECT_EQ(vga::nextEventNs(e.atNs - 1), e.atNs);
    EXPECT_GT(vga::nextEventNs(e.atNs), e.atNs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VgaTimingTest,
    ::testing::Values(TimingCase{"mode13h", 0x13, kDotClock13h, 800},   // 14.268 ms, 63.6 us
                      TimingCase{"mode03h", 0x03, kDotClock03h, 900}),  // 9-dot characters
    [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

TEST_F(VgaTest, Mode13hFrameIs70Point086Hertz) {
  vga::setMode(0x13, 0);
  std::vector<Edge> edges = retraceEdges(0, 30'000'000);
  ASSERT_GE(edges.size(), 3u);
  EXPECT_EQ(edges[2].atNs - edges[0].atNs, 14'268'123);  // 359,200 dots
  EXPECT_EQ(edges[1].atNs - edges[0].atNs, 63'555);      // 1,600 dots
}

struct StatusCase {
  const char* name;
  int64_t line;
  int64_t dot;
  uint8_t bits;  // input status 1 bits 3 and 0
};

class VgaStatusTest : public VgaTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(VgaStatusTest, DisplayDisabledOutsideTheActiveAreaRetraceOnLines412And413) {
  const StatusCase& c = GetParam();
  vga::setMode(0x13, 0);
  int64_t at = nsOfDot(c.line * 800 + c.dot, kDotClock13h);
  EXPECT_EQ(vga::readPort(0x3DA, at) & 0x09, c.bits);
}

INSTANTIATE_TEST_SUITE_P(Mode13h, VgaStatusTest,
                         ::testing::Values(StatusCase{"active_first_dot", 0, 0, 0x00},
                                           StatusCase{"active_last_dot", 399, 639, 0x00},
                                           StatusCase{"horizontal_blank", 10, 640, 0x01},
                                           StatusCase{"end_of_line", 10, 799, 0x01},
                                           StatusCase{"below_the_picture", 400, 0, 0x01},
                                           StatusCase{"line_before_retrace", 411, 799, 0x01},
                                           StatusCase{"retrace_starts", 412, 0, 0x09},
                                           StatusCase{"retrace_last_dot", 413, 799, 0x09},
                                           StatusCase{"retrace_over", 414, 0, 0x01},
                                           StatusCase{"last_line", 448, 799, 0x01}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                           return std::string(info.param.name);
                         });

// The status bits follow the beam at whatever pace they are read: every
// bus cycle as a retrace wait reads them, a dot apart, or frames apart.
TEST_F(VgaTest, StatusReadAtAnyPaceFollowsTheBeam) {
  struct Mode {
    uint8_t mode;
    int64_t hz, dotsPerLine, activeDots;
  };
  for (const Mode& m : {Mode{0x13, kDotClock13h, 800, 640}, Mode{0x03, kDotClock03h, 900, 720}}) {
    SCOPED_TRACE(testing::Message() << "mode " << int{m.mode});
    const int64_t start = 3'000'017;
    vga::reset();
    vga::setMode(m.mode, start);
    std::mt19937 random(9);
    const int64_t steps[] = {1, 39, 40, 1000, 1000, 1000, 999, 31'777, 25'000, 700'000, 14'268'123};
    // Three frames of a retrace wait's polls, then reads at any pace.
    for (int64_t at = start, n = 0; n < 70'000; ++n) {
      const int64_t dot = (at - start) * m.hz / kNsPerSecond % (m.dotsPerLine * 449);
      const int64_t line = dot / m.dotsPerLine;
      const uint8_t bits =
          static_cast<uint8_t>((line >= 400 || dot % m.dotsPerLine >= m.activeDots ? 0x01 : 0) |
                               (line == 412 || line == 413 ? 0x08 : 0));
      ASSERT_EQ(vga::readPort(0x3DA, at) & 0x09, bits)
          << "at " << at << ", line " << line << ", dot " << dot % m.dotsPerLine;
      at += n < 45'000 ? 1000 : steps[random() % std::size(steps)];
    }
  }
}

TEST_F(VgaTest, ReadingInputStatusResetsTheAttributeFlipFlop) {
  vga::setMode(0x13, t);
  out(0x3C0, 0x11);  // index; the next write would be data
  in(0x3DA);
  out(0x3C0, 0x31);  // an index again (with the palette source bit)
  out(0x3C0, 0x07);
  EXPECT_EQ(vga::registerValue(0x3C0, 0x11), 0x07);
}

// A page whose pixel (row, column) holds a value unique to the pair.
uint8_t pattern(int row, int column) { return static_cast<uint8_t>(row * 7 + column * 3 + 1); }

TEST_F(VgaTest, ModeXPictureIsThePageAtTheLatchedStart) {
  enterModeX();
  EXPECT_EQ(vga::registerValue(0x3C4, 0x04), 0x06);
  EXPECT_EQ(vga::registerValue(0x3CE, 0x05), 0x40);
  EXPECT_EQ(vga::registerValue(0x3CE, 0x06), 0x05);
  EXPECT_EQ(vga::registerValue(0x3D4, 0x14), 0x00);
  EXPECT_EQ(vga::registerValue(0x3D4, 0x17), 0xE3);
  const uint16_t page = 0x4000;
  for (int plane = 0; plane < 4; ++plane) {
    setRegister(0x3C4, 0x02, static_cast<uint8_t>(1 << plane));
    for (int row = 0; row < 200; ++row) {
      for (int column = plane; column < 320; column += 4) {
        vga::store8(static_cast<uint16_t>(page + 80 * row + column / 4), pattern(row, column));
      }
    }
  }
  setStart(page);
  captureEveryPicture();
  wait(15'000'000);
  ASSERT_EQ(pictures.size(), 1u);
  const Picture& p = pictures[0];
  EXPECT_EQ(p.startAddress, page);
  EXPECT_FALSE(p.blank);
  EXPECT_FALSE(p.textMode);
  for (int row = 0; row < 200; ++row) {
    for (int column = 0; column < 320; ++column) {
      ASSERT_EQ(p.index[row][column], pattern(row, column)) << row << "," << column;
    }
  }
  Picture view;
  vga::pictureOfPage(page, view);
  EXPECT_EQ(std::memcmp(view.index, p.index, sizeof p.index), 0);
  EXPECT_EQ(std::memcmp(p.dac, view.dac, sizeof p.dac), 0);
}

TEST_F(VgaTest, Mode13hPictureIsTheChain4MemoryImage) {
  vga::setMode(0x13, t);
  for (int row = 0; row < 200; ++row) {
    for (int column = 0; column < 320; ++column) {
      vga::store8(static_cast<uint16_t>(320 * row + column), pattern(row, column));
    }
  }
  Picture p;
  vga::scanOutNow(p);
  for (int row = 0; row < 200; ++row) {
    for (int column = 0; column < 320; ++column) {
      ASSERT_EQ(p.index[row][column], pattern(row, column)) << row << "," << column;
    }
  }
  // The start address counts character clocks: 80 of them are one row.
  setStart(80);
  vga::scanOutNow(p);
  EXPECT_EQ(p.index[0][5], pattern(1, 5));
  EXPECT_EQ(p.index[198][319], pattern(199, 319));
}

struct AddressingCase {
  const char* name;
  uint8_t underline;    // CRTC 14h
  uint8_t modeControl;  // CRTC 17h
  uint16_t start;
  int row;
  int character;
  uint16_t cell;  // the video memory address shown there
};

class VgaAddressingTest : public VgaTest, public ::testing::WithParamInterface<AddressingCase> {};

TEST_P(VgaAddressingTest, CharacterClockShowsTheCellTheAddressingNames) {
  const AddressingCase& c = GetParam();
  vga::setMode(0x13, t);
  setRegister(0x3C4, 0x04, 0x06);
  setRegister(0x3C4, 0x02, 0x01);
  for (uint32_t a = 0; a < 0x10000; ++a) {
    vga::store8(static_cast<uint16_t>(a), static_cast<uint8_t>(a ^ (a >> 8)));
  }
  setRegister(0x3D4, 0x14, c.underline);
  setRegister(0x3D4, 0x17, c.modeControl);
  setStart(c.start);
  Picture p;
  vga::scanOutNow(p);
  EXPECT_EQ(p.index[c.row][4 * c.character], static_cast<uint8_t>(c.cell ^ (c.cell >> 8)));
}

INSTANTIATE_TEST_SUITE_P(
    Crtc, VgaAddressingTest,
    ::testing::Values(AddressingCase{"byte", 0x00, 0xE3, 0x0000, 1, 0, 80},
                      AddressingCase{"byte_wraps_at_64k", 0x00, 0xE3, 0xFFB0, 1, 0, 0x0000},
                      AddressingCase{"word_a0_from_ma15", 0x00, 0xA3, 0x0000, 1, 3, 2 * 83},
                      AddressingCase{"word_a0_from_ma13", 0x00, 0x83, 0x2000, 0, 1, 0x4003},
                      AddressingCase{"double_word", 0x40, 0xA3, 0x0000, 2, 7, 4 * 167},
                      AddressingCase{"double_word_high_ma", 0x40, 0xA3, 0x1000, 0, 2, 0x4008},
                      AddressingCase{"double_word_wraps_at_64k", 0x40, 0xA3, 0x3FF0, 0, 17, 0x0004},
                      AddressingCase{"row_scan_into_a13", 0x00, 0xE2, 0x2000, 0, 0, 0x0000}),
    [](const ::testing::TestParamInfo<AddressingCase>& info) {
      return std::string(info.param.name);
    });

// Line compare 199: from line 200 (row 100 of 2-line rows) on, the address
// counter starts again at 0 whatever the start address.
TEST_F(VgaTest, LineCompareSplitsTheScreenAtItsRow) {
  enterModeX();
  setRegister(0x3C4, 0x02, 0x0F);
  for (uint32_t a = 0; a < 0x10000; ++a) {
    vga::store8(static_cast<uint16_t>(a), static_cast<uint8_t>(a / 80));
  }
  setStart(0x4000);
  setRegister(0x3D4, 0x18, 199);
  setRegister(0x3D4, 0x07, 0x0F);  // LC8 off (the protect lets bit 4 through)
  setRegister(0x3D4, 0x09, 0x01);  // LC9 off, still two lines a row
  Picture p;
  vga::scanOutNow(p);
  EXPECT_EQ(p.index[0][0], static_cast<uint8_t>(0x4000 / 80));
  EXPECT_EQ(p.index[99][0], static_cast<uint8_t>(0x4000 / 80 + 99));
  EXPECT_EQ(p.index[100][0], 0);
  EXPECT_EQ(p.index[199][319], 99);
}

// The start of the k-th retrace after a mode set at 0.
int64_t retraceAt(int64_t k) { return nsOfDot(412 * 800 + k * 449 * 800, kDotClock13h); }

TEST_F(VgaTest, StartAddressIsTakenAtRetraceStartOnly) {
  enterModeX();
  for (int plane = 0; plane < 4; ++plane) {
    setRegister(0x3C4, 0x02, static_cast<uint8_t>(1 << plane));
    vga::store8(0x0000, 0x11);
    vga::store8(0x4000, 0x22);
  }
  setStart(0x0000);
  captureEveryPicture();
  // Written mid-frame, after the first retrace: that retrace's picture (on
  // screen until the next one) keeps the old page; the next has the new.
  t = (retraceAt(0) + retraceAt(1)) / 2;
  setStart(0x4000);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].timeNs, retraceAt(0));
  EXPECT_EQ(pictures[0].startAddress, 0x0000);
  EXPECT_EQ(pictures[0].index[0][0], 0x11);
  vga::advanceTo(retraceAt(1) - 1);
  EXPECT_EQ(pictures.size(), 1u);
  vga::advanceTo(retraceAt(1));
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[1].startAddress, 0x4000);
  EXPECT_EQ(pictures[1].index[0][0], 0x22);
  EXPECT_EQ(pictures[1].retraceCount, pictures[0].retraceCount + 1);

  // Written during a retrace, after its start: a whole frame passes before
  // the new start shows.
  t = retraceAt(1) + 10'000;
  setStart(0x0000);
  vga::advanceTo(retraceAt(2) - 1);
  EXPECT_EQ(pictures.size(), 2u);
  vga::advanceTo(retraceAt(2));
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_EQ(pictures[2].startAddress, 0x0000);
  EXPECT_EQ(pictures[2].index[0][0], 0x11);

  // The latch takes both bytes as they stand at that moment.
  t = retraceAt(3) - 1500;
  setRegister(0x3D4, 0x0C, 0x40);  // the high byte before the retrace...
  setRegister(0x3D4, 0x0D, 0x10);  // ...the low byte after it
  vga::advanceTo(retraceAt(4));
  ASSERT_EQ(pictures.size(), 5u);
  EXPECT_EQ(pictures[3].startAddress, 0x4000);
  EXPECT_EQ(pictures[4].startAddress, 0x4010);
}

TEST_F(VgaTest, EveryRetraceOfALongStepIsPresentedAtItsOwnTime) {
  vga::setMode(0x13, 0);
  captureEveryPicture();
  vga::advanceTo(5 * 14'268'124);
  ASSERT_EQ(pictures.size(), 5u);
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i].timeNs,
              nsOfDot(412 * 800 + static_cast<int64_t>(i) * 359'200, kDotClock13h));
    EXPECT_EQ(pictures[i].retraceCount, i + 1);
  }
  EXPECT_EQ(vga::retraceCount(), 5u);
}

// Each picture names the columns where its rows differ from the picture
// presented before: nothing outside them differs, and the 8-byte words at
// both of their ends do. Stores to either page, page flips, a pel mask that
// changes every index, a blanked screen, and retraces passed in one step.
TEST_F(VgaTest, EachPictureNamesTheColumnsThatDifferFromThePictureBefore) {
  enterModeX();
  captureEveryPicture();
  std::mt19937 random(15);
  Picture before{};  // after a reset, the picture before is all zero
  size_t checked = 0;
  auto check = [&] {
    for (; checked < pictures.size(); ++checked) {
      const Picture& p = pictures[checked];
      for (int row = 0; row < 200; ++row) {
        const int first = p.changedFirst[row], end = p.changedEnd[row];
        ASSERT_TRUE(first <= end && end <= 320 && first % 8 == 0 && end % 8 == 0)
            << first << ".." << end;
        for (int x = 0; x < 320; ++x) {
          if (x < first || x >= end) {
            ASSERT_EQ(p.index[row][x], before.index[row][x]) << checked << ":" << row << "," << x;
          }
        }
        if (first < end) {
          EXPECT_NE(std::memcmp(&p.index[row][first], &before.index[row][first], 8), 0)
              << checked << ":" << row;
          EXPECT_NE(std::memcmp(&p.index[row][end - 8], &before.index[row][end - 8], 8), 0)
              << checked << ":" << row;
        }
      }
      before = p;
    }
  };
  for (int frame = 0; frame < 48; ++frame) {
    int stores = static_cast<int>(random() % 24);
    for (int i = 0; i < stores; ++i) {
      setRegister(0x3C4, 0x02, static_cast<uint8_t>(1 << (random() % 4)));
      vga::store8(static_cast<uint16_t>(random() % 0x8000), static_cast<uint8_t>(random()));
    }
    switch (frame % 12) {
      case 3:
        setStart(random() % 2 == 0 ? 0x0000 : 0x4000);
        break;
      case 6:
        out(0x3C6, 0x0F);
        break;
      case 7:
        out(0x3C6, 0xFF);
        break;
      case 9:
        changeRegister(0x3C4, 0x01, 0x00, 0x20);
        break;
      case 10:
        changeRegister(0x3C4, 0x01, 0x20, 0x00);
        break;
      default:
        break;
    }
    wait(frame % 16 == 15 ? 40'000'000 : 14'000'000);
    check();
  }
  EXPECT_GT(checked, 48u);
  Picture onDemand;
  vga::scanOutNow(onDemand);
  for (int row = 0; row < 200; ++row) {
    ASSERT_EQ(onDemand.changedFirst[row], 0);
    ASSERT_EQ(onDemand.changedEnd[row], 320);
  }
}

TEST_F(VgaTest, ModeSetStartsTheFrameAtTheMomentOfTheSet) {
  const int64_t setAt = 123'456'789;
  vga::setMode(0x13, setAt);
  EXPECT_EQ(vga::nextEventNs(setAt), setAt + nsOfDot(412 * 800, kDotClock13h));
  EXPECT_EQ(vga::readPort(0x3DA, setAt) & 0x09, 0x00);  // line 0, dot 0
}

// A timing register written mid-frame: the beam keeps its line and dot and
// runs on at the new rate.
TEST_F(VgaTest, DotClockChangeMidFrameKeepsTheBeamWhereItIs) {
  vga::setMode(0x13, 0);
  const int64_t at = nsOfDot(100 * 800, kDotClock13h);  // line 100, dot 0
  vga::writePort(0x3C2, 0x67, at);                      // 28.322 MHz
  EXPECT_EQ(vga::nextEventNs(at), at + nsOfDot(312 * 800, kDotClock03h));
  // Horizontal total 5Fh + 5 = 100 characters of 9 dots: a longer line.
  vga::writePort(0x3C4, 0x01, at);
  vga::writePort(0x3C5, 0x00, at);
  EXPECT_EQ(vga::nextEventNs(at), at + nsOfDot(312 * 900, kDotClock03h));
}

TEST_F(VgaTest, ClockingModeBit5BlanksThePicture) {
  enterModeX();
  captureEveryPicture();
  changeRegister(0x3C4, 0x01, 0x00, 0x20);
  wait(15'000'000);
  changeRegister(0x3C4, 0x01, 0x20, 0x00);
  EXPECT_EQ(vga::registerValue(0x3C4, 0x01), 0x01);
  wait(15'000'000);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_TRUE(pictures[0].blank);
  EXPECT_FALSE(pictures[1].blank);
}

TEST_F(VgaTest, PelMaskAndAttributePaletteTranslateIndices) {
  vga::setMode(0x13, t);
  vga::store8(0, 0xA5);
  out(0x3C6, 0x0F);
  Picture p;
  vga::scanOutNow(p);
  EXPECT_EQ(p.index[0][0], 0x05);
  out(0x3C6, 0xFF);
  // Palette register 5 moved to 9: both nibbles pass through it.
  out(0x3C0, 0x05);
  out(0x3C0, 0x09);
  out(0x3C0, 0x20);
  vga::scanOutNow(p);
  EXPECT_EQ(p.index[0][0], 0xA9);
}

}  // namespace
}  // namespace pc
