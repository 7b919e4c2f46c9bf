// The inside view: one look at the PC (LookInside) and its drawing into one
// picture of fixed size (DrawInside), the same pixels in every front end.
#include "host/core/inside_view.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/core/label_font.h"

namespace host {
namespace {

// Places in the inside picture.
constexpr int kLabelHeight = 16;
constexpr int kTitleY = 4;
constexpr int kPictureX = kInsidePictureX, kPictureY = kInsidePictureY;
constexpr int kPictureW = kInsidePictureW, kPictureH = kInsidePictureH;
constexpr int kEventsX = kEventViewerX, kEventsY = kEventViewerY;
constexpr int kLegendX = 1472, kLegendY = 38;
constexpr int kPagesY = 546;
constexpr int kPageX[3] = {8, 336, 664};
constexpr int kPaletteX = 1000, kPaletteY = 546, kSwatch = 12;
constexpr int kCountsX = 1216, kCountsY = 530, kPortsX = 1400;
constexpr int kStripY = 786, kStripX = 136, kStripW = kInsideWidth - 8 - kStripX, kLaneH = 16;
constexpr int64_t kStripNs = 100'000'000;
// Read from this much before the strip: the timer restarts of two frames,
// so the SubTicks counts in it are those of the run.
constexpr int64_t kStripLeadNs = 30'000'000;

constexpr uint32_t kBackground = 0x101418;
constexpr uint32_t kText = 0xD8DCE0;
constexpr uint32_t kDim = 0x808890;
constexpr uint32_t kBlanking = 0x1C2228;
constexpr uint32_t kVisible = 0x2A323A;
constexpr uint32_t kFrameLine = 0x5A6670;
constexpr uint32_t kMark = 0xFFD040;

struct KindLook {
  const char* name;
  uint32_t colour;
};
// Colours far apart, in the order of the legend.
constexpr KindLook kKinds[kAccessKinds] = {
    {"3DAh read (retrace)", 0xF0E040}, {"Map Mask write", 0x40D0F0},
    {"other sequencer", 0x4070F0},     {"start address", 0xF04040},
    {"other VGA register", 0xF09030},  {"DAC (3C7h-3C9h)", 0xE050E0},
    {"PIT (40h-43h)", 0x40E060},       {"PIC (20h, 21h)", 0xF0F0F0},
    {"keyboard (60h, 61h)", 0xF0A0C0}, {"interrupt taken", 0xA0FF40},
    {"other port", 0x909090},
};

// The picture lane's colour for the page at 0000h, 4000h, 8000h, C000h.
constexpr uint32_t kPageColours[4] = {0x6A8CAF, 0x8FAF6A, 0xAF8A6A, 0x909090};

// The lanes of the timing strip, the timeline's and the accesses': which
// kinds each shows by pixel (the spans are drawn from TimingSpans).
struct Lane {
  const char* name;
  AccessKind kinds[2];
  int count;
};
constexpr int kShownLane = 0, kTimerLane = 1, kWaitLane = 2, kMainLane = 3, kKeyboardLane = 5;
constexpr Lane kLanes[] = {
    {"picture shown", {}, 0},
    {"IRQ0, SubTicks", {}, 0},
    {"wait, frame tick", {}, 0},
    {"FlipPages, draw", {}, 0},
    {"Map Mask, DAC", {AccessKind::kMapMask, AccessKind::kDac}, 2},
    {"keyboard, IRQ1", {AccessKind::kKeyboard}, 1},
};
constexpr uint32_t kTimerColour = 0xF06060, kWaitColour = 0x804040, kTickColour = 0x60A0FF;
constexpr uint32_t kFlipColour = 0x40D060, kDrawColour = 0x5080B0, kFrameWaitColour = 0x3A424A;

uint32_t Rgb(const uint8_t (&c)[3]) {
  return static_cast<uint32_t>(Dac6To8(c[0])) << 16 | static_cast<uint32_t>(Dac6To8(c[1])) << 8 |
         Dac6To8(c[2]);
}

struct Canvas {
  uint32_t* pixels;

  void Fill(int x, int y, int w, int h, uint32_t colour) {
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + w, kInsideWidth), y1 = std::min(y + h, kInsideHeight);
    for (int r = y0; r < y1; ++r)
      std::fill(pixels + r * kInsideWidth + x0, pixels + r * kInsideWidth + x1, colour);
  }
  void Frame(int x, int y, int w, int h, uint32_t colour) {
    Fill(x, y, w, 1, colour);
    Fill(x, y + h - 1, w, 1, colour);
    Fill(x, y, 1, h, colour);
    Fill(x + w - 1, y, 1, h, colour);
  }
  // One line of text from (x, y), its top; characters outside 32-126 show as '?'.
  int Text(int x, int y, const std::string& s, uint32_t colour) {
    for (char ch : s) {
      int c = static_cast<unsigned char>(ch);
      if (c < 32 || c > 126) c = '?';
      const uint8_t* glyph = label_font::kGlyphs[c - 32];
      for (int r = 0; r < label_font::kHeight; ++r) {
        int py = y + r;
        if (py < 0 || py >= kInsideHeight) continue;
        for (int b = 0; b < label_font::kWidth; ++b) {
          int px = x + b;
          if ((glyph[r] & (0x80 >> b)) != 0 && px >= 0 && px < kInsideWidth)
            pixels[py * kInsideWidth + px] = colour;
        }
      }
      x += label_font::kWidth;
    }
    return x;
  }
};

// 1234567 as "1,234,567".
std::string Grouped(int64_t v) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return v < 0 ? "-" + out : out;
}

// Emulated ns as "1,234.567 ms".
std::string Milliseconds(int64_t ns) {
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ns / 1000 % 1000));
  return Grouped(ns / 1'000'000) + fraction + " ms";
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

const char* RoleOf(const InsideLook& look, uint16_t page) {
  if (!look.haveRoles) return "";
  if (page == look.roles.drawPage) return "drawPage";
  if (page == look.roles.shownPage) return "shownPage";
  if (page == look.roles.sparePage) return "sparePage";
  return "";
}

// The output rows [first, end) of the picture.
void DrawPicture(Canvas& c, const ShownPicture& shown, int first = 0, int end = kPictureH) {
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = shown.black ? 0 : Rgb(shown.dac[i]);
  // 320x200 to 640x480: each pixel two dots wide, 2.4 lines tall (the 4:3
  // picture of a 1.2:1 pixel), rows picked nearest.
  for (int r = first; r < end; ++r) {
    const int source = r * 200 / kPictureH;
    uint32_t* out = c.pixels + (kPictureY + r) * kInsideWidth + kPictureX;
    // A source row shows on two or three output rows: the later ones are copies.
    if (r > first && (r - 1) * 200 / kPictureH == source) {
      std::memcpy(out, out - kInsideWidth, kPictureW * sizeof *out);
      continue;
    }
    const uint8_t* row = shown.index[source];
    for (int x = 0; x < kPictureW / 2; ++x) out[2 * x] = out[2 * x + 1] = colours[row[x]];
  }
}

void DrawPages(Canvas& c, const InsideLook& look) {
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = Rgb(look.dac[i]);
  for (int p = 0; p < 3; ++p) {
    const uint16_t offset = static_cast<uint16_t>(p * 0x4000);
    const bool onScreen = look.startRegister == offset;
    std::string label = Printf("A000:%04Xh %s", offset, RoleOf(look, offset));
    c.Text(kPageX[p], kPagesY - kLabelHeight, label, kText);
    if (onScreen)
      c.Text(kPageX[p] + 320 - 11 * label_font::kWidth, kPagesY - kLabelHeight, "(on screen)",
             kMark);
    for (int y = 0; y < 200; ++y) {
      uint32_t* out = c.pixels + (kPagesY + y) * kInsideWidth + kPageX[p];
      for (int x = 0; x < 320; ++x) out[x] = colours[look.pages[p][y][x]];
    }
    if (onScreen) c.Frame(kPageX[p] - 2, kPagesY - 2, 324, 204, kMark);
  }
}

void DrawPalette(Canvas& c, const InsideLook& look, const InsideHand& hand) {
  c.Text(kPaletteX, kPaletteY - kLabelHeight, "DAC: 256 entries", kText);
  for (int i = 0; i < 256; ++i) {
    c.Fill(kPaletteX + (i % 16) * kSwatch, kPaletteY + (i / 16) * kSwatch, kSwatch - 1, kSwatch - 1,
           Rgb(look.dac[i]));
  }
  int mx = hand.mouseX - kPaletteX, my = hand.mouseY - kPaletteY;
  if (mx >= 0 && my >= 0 && mx < 16 * kSwatch && my < 16 * kSwatch) {
    int i = my / kSwatch * 16 + mx / kSwatch;
    c.Frame(kPaletteX + (i % 16) * kSwatch - 1, kPaletteY + (i / 16) * kSwatch - 1, kSwatch + 1,
            kSwatch + 1, kMark);
    c.Text(
        kPaletteX, kPaletteY + 16 * kSwatch + 4,
        Printf("entry %d (%02Xh): %d %d %d", i, i, look.dac[i][0], look.dac[i][1], look.dac[i][2]),
        kText);
  }
}

void DrawEvents(Canvas& c, const InsideLook& look, const InsideHand& hand) {
  const int w = std::min(look.dotsPerLine, kLegendX - 8 - kEventsX);
  const int h = std::min(look.linesPerFrame, kPagesY - 3 * kLabelHeight - kEventsY);
  c.Text(kEventsX, kEventsY - kLabelHeight,
         Printf("Events: frame %lld, %d dots x %d lines (displayed %dx%d framed)",
                static_cast<long long>(look.frame), look.dotsPerLine, look.linesPerFrame,
                look.activeDots, look.activeLines),
         kText);
  c.Fill(kEventsX, kEventsY, w, h, kBlanking);
  c.Fill(kEventsX, kEventsY, std::min(look.activeDots, w), std::min(look.activeLines, h), kVisible);
  c.Frame(kEventsX - 1, kEventsY - 1, w + 2, h + 2, kFrameLine);
  // A mark of 3x3 pixels on each: a bus cycle is 25 dots, so the marks of
  // one line's accesses stay apart.
  for (const PlottedEvent& e : look.frameEvents) {
    if (e.dot >= w || e.line >= h) continue;
    c.Fill(kEventsX + e.dot - 1, kEventsY + e.line - 1, 3, 3,
           kKinds[static_cast<int>(e.kind)].colour);
  }
  std::string under = AccessUnderMouse(look, hand.mouseX, hand.mouseY);
  if (!under.empty()) c.Text(kEventsX, kEventsY + h + 4, under, kText);

  c.Text(kLegendX, kLegendY - kLabelHeight, "Kinds", kText);
  for (int k = 0; k < kAccessKinds; ++k) {
    const int y = kLegendY + k * kLabelHeight;
    c.Fill(kLegendX, y + 2, 8, 8, kKinds[k].colour);
    c.Text(kLegendX + 12, y, kKinds[k].name, kText);
  }
}

void DrawCounts(Canvas& c, const InsideLook& look) {
  c.Text(kCountsX, kCountsY, "Last frame: accesses by kind", kText);
  int y = kCountsY + kLabelHeight;
  for (int k = 0; k < kAccessKinds; ++k, y += kLabelHeight) {
    std::string n = Grouped(look.frameCounts[k]);
    c.Text(kCountsX + (7 - static_cast<int>(n.size())) * label_font::kWidth, y, n, kText);
    c.Text(kCountsX + 8 * label_font::kWidth, y, kKinds[k].name, kDim);
  }
  c.Text(kPortsX, kCountsY, "by port", kText);
  y = kCountsY + kLabelHeight;
  for (size_t i = 0; i < look.portCounts.size() && i < kAccessKinds; ++i, y += kLabelHeight) {
    const InsideLook::PortCount& p = look.portCounts[i];
    const std::string n = Grouped(p.count);
    const std::string what =
        p.kind == pc::TraceKind::kIrq
            ? Printf("IRQ%u", p.port)
            : Printf("%04Xh %s", p.port, p.kind == pc::TraceKind::kIn ? "in" : "out");
    c.Text(kPortsX, y, what, kDim);
    c.Text(kPortsX + (17 - static_cast<int>(n.size())) * label_font::kWidth, y, n, kText);
  }
}

void DrawStrip(Canvas& c, const InsideLook& look) {
  const TimingSpans& t = look.timing;
  const int64_t start = look.nowNs - kStripNs;
  long pictures = 0;
  for (size_t i = 1; i < look.latches.size(); ++i)
    pictures +=
        look.latches[i].first >= start && look.latches[i].second != look.latches[i - 1].second;
  c.Text(8, kStripY - kLabelHeight,
         Printf("The last 100 ms, the newest at the right: %zu frame ticks, %ld new pictures",
                t.ticks.size(), pictures),
         kText);
  const int lanes = static_cast<int>(sizeof kLanes / sizeof kLanes[0]);
  for (int l = 0; l < lanes; ++l) {
    const int y = kStripY + l * kLaneH;
    c.Text(8, y + 2, kLanes[l].name, kDim);
    c.Fill(kStripX, y + 1, kStripW, kLaneH - 2, kBlanking);
  }
  auto x = [&](int64_t ns) {
    return kStripX +
           static_cast<int>((std::clamp(ns, start, look.nowNs) - start) * (kStripW - 1) / kStripNs);
  };
  auto span = [&](int lane, int64_t from, int64_t to, uint32_t colour) {
    const int x0 = x(from), x1 = x(to);
    c.Fill(x0, kStripY + lane * kLaneH + 2, std::max(1, x1 - x0), kLaneH - 4, colour);
    return x1 - x0;
  };
  // The picture shown, by page, from each retrace the wait saw to the next.
  for (size_t i = 0; i < look.latches.size(); ++i) {
    const int64_t to = i + 1 < look.latches.size() ? look.latches[i + 1].first : look.nowNs;
    if (to < start) continue;
    const uint16_t pageStart = look.latches[i].second;
    const int w =
        span(kShownLane, look.latches[i].first, to - 1, kPageColours[pageStart / 0x4000 % 4]);
    if (w > 6 * label_font::kWidth)
      c.Text(x(look.latches[i].first) + 3, kStripY + 2, Printf("%04Xh", pageStart), kBackground);
  }
  // The timer: each interrupt a mark with its SubTicks count (a timer
  // period is some 30 pixels, room for a digit); IRQ1 in the keyboard lane.
  for (const TimingSpans::Irq& q : t.irqs) {
    if (q.line != 0) {
      span(kKeyboardLane, q.ns, q.ns, kKinds[static_cast<int>(AccessKind::kIrq)].colour);
      continue;
    }
    span(kTimerLane, q.ns, q.ns, kTimerColour);
    c.Text(x(q.ns) + 2, kStripY + kTimerLane * kLaneH + 2, Printf("%d", q.subTicks % 10),
           kTimerColour);
  }
  for (const TimingSpans::Wait& w : t.waits) span(kWaitLane, w.fromNs, w.toNs, kWaitColour);
  for (int64_t tick : t.ticks)
    c.Fill(x(tick) - 1, kStripY + kWaitLane * kLaneH + 1, 3, kLaneH - 2, kTickColour);
  // The main flow: its frame waits, its clear and draw, its page flips.
  for (const TimingSpans::Span& w : t.frameWaits)
    span(kMainLane, w.fromNs, w.toNs, kFrameWaitColour);
  for (const TimingSpans::Span& d : t.draws) {
    if (span(kMainLane, d.fromNs, d.toNs, kDrawColour) > 13 * label_font::kWidth)
      c.Text(x(d.fromNs) + 3, kStripY + kMainLane * kLaneH + 2, "clear + draw", kBackground);
  }
  for (const TimingSpans::Flip& f : t.flips)
    c.Fill(x(f.ns) - 1, kStripY + kMainLane * kLaneH + 1, 2, kLaneH - 2, kFlipColour);
  // The other accesses: a pixel is 69 us, some seventy accesses of a
  // retrace wait, so each kind is drawn once a pixel.
  int laneOf[kAccessKinds];
  std::fill(laneOf, laneOf + kAccessKinds, -1);
  for (int l = 0; l < lanes; ++l) {
    for (int i = 0; i < kLanes[l].count; ++i) laneOf[static_cast<int>(kLanes[l].kinds[i])] = l;
  }
  int lastX[kAccessKinds];
  std::fill(lastX, lastX + kAccessKinds, -1);
  for (const auto& [timeNs, kind] : look.recent) {
    const int k = static_cast<int>(kind);
    const int l = laneOf[k];
    if (l < 0 || timeNs < start) continue;
    const int ax = x(timeNs);
    if (ax == lastX[k]) continue;
    lastX[k] = ax;
    c.Fill(ax, kStripY + l * kLaneH + 2, 1, kLaneH - 4, kKinds[k].colour);
  }
  c.Fill(kStripX + kStripW - 1, kStripY - 2, 1, lanes * kLaneH + 4, kMark);
  c.Text(kStripX + kStripW - 4 * label_font::kWidth, kStripY + lanes * kLaneH + 2, "now", kMark);
}

void DrawHelp(Canvas& c) {
  int lines = 0;
  while (kInsideHelp[lines] != nullptr) ++lines;
  const int w = 460, h = (lines + 2) * kLabelHeight;
  const int x = (kInsideWidth - w) / 2, y = (kInsideHeight - h) / 2;
  c.Fill(x, y, w, h, 0x000000);
  c.Frame(x, y, w, h, kMark);
  for (int i = 0; i < lines; ++i)
    c.Text(x + 16, y + kLabelHeight * (i + 1), kInsideHelp[i], i == 0 ? kMark : kText);
}

// The background everywhere but where the picture and the three pages go:
// those are drawn whole over it, and the fill is most of a drawing's time.
void ClearAroundPictures(Canvas& c) {
  struct Hole {
    int x, y, w, h;
  };
  // By x, none overlapping.
  constexpr Hole kHoles[] = {{kPictureX, kPictureY, kPictureW, kPictureH},
                             {kPageX[0], kPagesY, 320, 200},
                             {kPageX[1], kPagesY, 320, 200},
                             {kPageX[2], kPagesY, 320, 200}};
  for (int y = 0; y < kInsideHeight; ++y) {
    uint32_t* row = c.pixels + y * kInsideWidth;
    int x = 0;
    for (const Hole& h : kHoles) {
      if (y < h.y || y >= h.y + h.h) continue;
      std::fill(row + x, row + h.x, kBackground);
      x = h.x + h.w;
    }
    std::fill(row + x, row + kInsideWidth, kBackground);
  }
}

}  // namespace

const char* const kInsideHelp[] = {
    "Keys of the inside view (the others go to the PC)",
    "I        close or open the inside view",
    "H        this help",
    "Space    pause, go on",
    "N        paused: one displayed frame on",
    "M        paused: 100 us of emulated time on",
    "-  =     slower, faster (1/64x to 1x)",
    "Escape   ends the run, paused or not",
    nullptr,
};

InsideKey InsideKeyOf(int usage) {
  switch (usage) {
    case 0x0C:
      return InsideKey::kToggle;  // I
    case 0x0B:
      return InsideKey::kHelp;  // H
    case 0x2C:
      return InsideKey::kPause;  // Space
    case 0x11:
      return InsideKey::kStepFrame;  // N
    case 0x10:
      return InsideKey::kStepShort;  // M
    case 0x2D:
      return InsideKey::kSlower;  // -
    case 0x2E:
      return InsideKey::kFaster;  // =
    default:
      return InsideKey::kNone;
  }
}

int64_t InsideClock::EmulatedAt(int64_t hostNs) const {
  if (paused || hostNs <= anchorHostNs) return anchorEmulatedNs;
  return anchorEmulatedNs + (hostNs - anchorHostNs) / slowdown;
}

int64_t InsideClock::HostAt(int64_t emulatedNs) const {
  if (emulatedNs <= anchorEmulatedNs) return anchorHostNs;
  return anchorHostNs + (emulatedNs - anchorEmulatedNs) * slowdown;
}

void InsideClock::Reanchor(int64_t hostNs, int64_t emulatedNs) {
  anchorHostNs = hostNs;
  anchorEmulatedNs = emulatedNs;
}

bool InsideClock::Resume(int64_t hostNs, int64_t pcEmulatedNs) {
  Reanchor(hostNs, Active() ? EmulatedAt(hostNs) : pcEmulatedNs);
  paused = false;
  slowdown = 1;
  stepAsked = Step::kNone;
  return true;
}

bool InsideClock::Press(InsideKey key, int64_t hostNs, int64_t pcEmulatedNs) {
  const bool wasActive = Active();
  // A change of pace starts from where the clock stands.
  auto reanchor = [&] { Reanchor(hostNs, wasActive ? EmulatedAt(hostNs) : pcEmulatedNs); };
  switch (key) {
    case InsideKey::kPause:
      reanchor();
      paused = !paused;
      stepAsked = Step::kNone;
      break;
    case InsideKey::kStepFrame:
      if (paused) stepAsked = Step::kFrame;
      break;
    case InsideKey::kStepShort:
      if (paused) stepAsked = Step::kShort;
      break;
    case InsideKey::kSlower:
      reanchor();
      Slower();
      break;
    case InsideKey::kFaster:
      reanchor();
      Faster();
      break;
    default:
      break;
  }
  return wasActive && !Active();
}

void InsideClock::SleepBegins(int64_t targetNs) {
  sleepTargetNs = targetNs;
  // The PC has run no further than what it waits for.
  if (paused && anchorEmulatedNs > targetNs) anchorEmulatedNs = targetNs;
}

bool InsideClock::Waiting(int64_t hostNs) const {
  if (stepAsked != Step::kNone || !Active()) return false;
  return paused || hostNs < HostAt(sleepTargetNs);
}

int64_t InsideClock::SleepEnds(int64_t hostNs) {
  if (stepAsked != Step::kNone && paused) {
    // The PC waits for the retrace at sleepTargetNs (the next displayed
    // frame) and stands at the anchor, no further. A port access that
    // crosses the retrace ends up to a bus cycle after it, and only then is
    // the retrace's picture presented (and looked inside): a frame's step
    // runs that much past it.
    const int64_t to = stepAsked == Step::kFrame
                           ? std::max(sleepTargetNs, anchorEmulatedNs) + kPastRetraceNs
                           : anchorEmulatedNs + kShortStepNs;
    Reanchor(hostNs, to);  // paused at the step's end
    stepped = true;
  }
  stepAsked = Step::kNone;
  return EmulatedAt(hostNs);
}

std::string InsideClock::State() const {
  if (paused) return "paused (Space: go on, N: a frame, M: 100 us)";
  return slowdown == 1 ? "running at 1x" : "running at 1/" + std::to_string(slowdown) + "x";
}

const char* AccessKindName(AccessKind kind) { return kKinds[static_cast<int>(kind)].name; }

AccessKind AccessClassifier::Classify(const pc::TraceEvent& e, uint8_t& index) {
  index = 0;
  if (e.kind == pc::TraceKind::kIrq) return AccessKind::kIrq;
  const bool out = e.kind == pc::TraceKind::kOut;
  switch (e.port) {
    case 0x3DA:
    case 0x3BA:
      return out ? AccessKind::kCrtc : AccessKind::kRetraceWait;
    case 0x3C4:
      if (out) sequencerIndex = e.value;
      index = sequencerIndex;
      return (sequencerIndex & 0x07) == 0x02 ? AccessKind::kMapMask : AccessKind::kSequencer;
    case 0x3C5:
      index = sequencerIndex;
      return (sequencerIndex & 0x07) == 0x02 ? AccessKind::kMapMask : AccessKind::kSequencer;
    case 0x3D4:
    case 0x3B4:
      if (out) crtcIndex = e.value;
      index = crtcIndex;
      return (crtcIndex & 0x3F) == 0x0C || (crtcIndex & 0x3F) == 0x0D ? AccessKind::kStartAddress
                                                                      : AccessKind::kCrtc;
    case 0x3D5:
    case 0x3B5:
      index = crtcIndex;
      return (crtcIndex & 0x3F) == 0x0C || (crtcIndex & 0x3F) == 0x0D ? AccessKind::kStartAddress
                                                                      : AccessKind::kCrtc;
    case 0x3CE:
      if (out) graphicsIndex = e.value;
      index = graphicsIndex;
      return AccessKind::kCrtc;
    case 0x3CF:
      index = graphicsIndex;
      return AccessKind::kCrtc;
    case 0x3C7:
    case 0x3C8:
    case 0x3C9:
      return AccessKind::kDac;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
      return AccessKind::kPit;
    case 0x20:
    case 0x21:
      return AccessKind::kPicEoi;
    case 0x60:
    case 0x61:
      return AccessKind::kKeyboard;
    default:
      return e.port >= 0x3C0 && e.port <= 0x3CF ? AccessKind::kCrtc : AccessKind::kOther;
  }
}

void LookInside(const PageRoles* roles, InsideLook& look) {
  look.nowNs = pc::nowNs();
  look.haveRoles = roles != nullptr;
  if (roles != nullptr) look.roles = *roles;
  look.startRegister =
      static_cast<uint16_t>(pc::vgaRegister(0x3D4, 0x0C) << 8 | pc::vgaRegister(0x3D4, 0x0D));
  // The unchained layout: pixel x of a row is in plane x & 3, at byte x / 4.
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        look.pages[p][y][x] =
            pc::planeByte(x & 3, static_cast<uint16_t>(p * 0x4000 + y * 80 + x / 4));
      }
    }
  }
  for (int i = 0; i < 256; ++i) {
    for (int k = 0; k < 3; ++k) look.dac[i][k] = pc::dacEntry(i, k);
  }

  const pc::BeamPosition now = pc::beamAt(look.nowNs);
  look.dotsPerLine = now.dotsPerLine;
  look.linesPerFrame = now.linesPerFrame;
  look.activeDots = now.activeDots;
  look.activeLines = now.activeLines;
  look.frame = now.frame - 1;
  look.frameEvents.clear();
  look.recent.clear();
  std::fill(look.frameCounts, look.frameCounts + kAccessKinds, 0);
  static std::vector<pc::TraceEvent> events(pc::kWatchedEvents);
  const size_t n =
      pc::watchedEvents(look.nowNs - kStripNs - kStripLeadNs, events.data(), events.size());
  look.timing = TimingSpans{};
  look.timing.fromNs = look.nowNs - kStripNs;
  look.timing.toNs = look.nowNs + 1;
  // The beam's frame only grows with time: the last whole frame's events
  // lie between two places found by halving, and only they need the beam.
  auto firstOfFrameAfter = [&](int64_t frame) {
    size_t lo = 0, hi = n;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (pc::beamAt(events[mid].timeNs).frame <= frame) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  };
  const size_t frameFirst = look.frame < 0 ? n : firstOfFrameAfter(look.frame - 1);
  const size_t frameEnd = look.frame < 0 ? n : firstOfFrameAfter(look.frame);
  AccessClassifier classifier;
  look.latches.clear();
  int32_t written = -1;   // none seen yet in the 100 ms: the page before is not known
  bool inRetrace = true;  // until a read says otherwise: no retrace start is seen mid-retrace
  for (size_t i = 0; i < n; ++i) {
    const pc::TraceEvent& e = events[i];
    uint8_t index = 0;
    const AccessKind kind = classifier.Classify(e, index);
    look.timing.Take(e);
    if (e.timeNs >= look.nowNs - kStripNs) look.recent.emplace_back(e.timeNs, kind);
    if (kind == AccessKind::kStartAddress && e.kind == pc::TraceKind::kOut && (e.port & 1) != 0) {
      const int32_t before = written < 0 ? 0 : written;
      written =
          (index & 0x3F) == 0x0C ? (before & 0x00FF) | e.value << 8 : (before & 0xFF00) | e.value;
    } else if (kind == AccessKind::kRetraceWait) {
      const bool retrace = (e.value & 0x08) != 0;
      if (retrace && !inRetrace && written >= 0)
        look.latches.emplace_back(e.timeNs, static_cast<uint16_t>(written));
      inRetrace = retrace;
    }
    if (i < frameFirst || i >= frameEnd) continue;
    const pc::BeamPosition b = pc::beamAt(e.timeNs);
    look.frameEvents.push_back(PlottedEvent{e, kind, index, b.line, b.dot});
    ++look.frameCounts[static_cast<int>(kind)];
  }
  look.portCounts.clear();
  for (const PlottedEvent& p : look.frameEvents) {
    auto same = [&](const InsideLook::PortCount& c) {
      return c.kind == p.event.kind && c.port == p.event.port;
    };
    auto at = std::find_if(look.portCounts.begin(), look.portCounts.end(), same);
    if (at == look.portCounts.end()) {
      look.portCounts.push_back({p.event.kind, p.event.port, 1});
    } else {
      ++at->count;
    }
  }
  std::stable_sort(look.portCounts.begin(), look.portCounts.end(),
                   [](const InsideLook::PortCount& a, const InsideLook::PortCount& b) {
                     return a.count > b.count;
                   });
}

std::string AccessUnderMouse(const InsideLook& look, int mouseX, int mouseY) {
  const int dot = mouseX - kEventsX, line = mouseY - kEventsY;
  if (dot < -2 || line < -2 || dot > look.dotsPerLine + 1 || line > look.linesPerFrame + 1)
    return "";
  // The nearest mark on the mouse's line or beside it, up to half a bus
  // cycle (12 dots) along it, so that a hand need not hit the 3x3 mark
  // itself; the latest of equals, the one drawn on top.
  const PlottedEvent* best = nullptr;
  int bestDistance = 12 + 8 + 1;
  for (const PlottedEvent& e : look.frameEvents) {
    const int dx = std::abs(e.dot - dot), dy = std::abs(e.line - line);
    if (dx > 12 || dy > 1) continue;
    if (dx + 8 * dy <= bestDistance) bestDistance = dx + 8 * dy, best = &e;
  }
  if (best == nullptr) return "";
  const pc::TraceEvent& e = best->event;
  std::string what;
  if (e.kind == pc::TraceKind::kIrq) {
    what = Printf("IRQ%u taken", e.port);
  } else {
    what = Printf("%s %04X %02X", e.kind == pc::TraceKind::kIn ? "in" : "out", e.port, e.value);
  }
  return what + Printf(" at line %d, dot %d, ", best->line, best->dot) + Milliseconds(e.timeNs) +
         " (" + AccessKindName(best->kind) + ")";
}

int InsidePictureRows(int sourceFirst, int sourceEnd, int& end) {
  // Output row r shows source row r * 200 / 480: the first output row of
  // source row y is the ceiling of y * 480 / 200.
  end = (sourceEnd * kPictureH + 199) / 200;
  return (sourceFirst * kPictureH + 199) / 200;
}

void DrawInsidePicture(const ShownPicture& shown, int sourceFirst, int sourceEnd,
                       uint32_t* pixels) {
  Canvas c{pixels};
  int end = 0;
  const int first = InsidePictureRows(sourceFirst, sourceEnd, end);
  DrawPicture(c, shown, first, end);
}

void DrawInside(const InsideLook& look, const ShownPicture& shown, const InsideHand& hand,
                uint32_t* pixels) {
  Canvas c{pixels};
  ClearAroundPictures(c);
  c.Text(8, kTitleY,
         "Inside the PC at " + Milliseconds(look.nowNs) + " of emulated time: " + hand.clockState,
         kText);
  c.Text(kInsideWidth - 8 - 30 * label_font::kWidth, kTitleY, "H: the keys   I: close the view",
         kDim);
  c.Text(kPictureX, kPictureY - kLabelHeight,
         Printf("Picture shown (start address %04Xh)", look.startRegister), kText);
  DrawPicture(c, shown);
  DrawEvents(c, look, hand);
  DrawPages(c, look);
  DrawPalette(c, look, hand);
  DrawCounts(c, look);
  DrawStrip(c, look);
  if (hand.help) DrawHelp(c);
}

}  // namespace host
