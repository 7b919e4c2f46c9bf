// The inside view: what the adapter's memory and the bus hold at one
// emulated moment, drawn as one picture for every front end. The three pages
// decoded from the four planes with their roles in the page ring, the 256
// DAC entries, every port access and interrupt of the last whole CRT frame
// at the beam position where it happened, and the last 100 ms as lanes.
// SDL-free: the window and the recorder put out the same pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/pictures.h"
#include "host/core/timing_spans.h"
#include "pc/host.h"

namespace host {

// The inside picture, in whole pixels: the demo's picture at 640x480, the
// event viewer's frame at one pixel a dot and a line, the pages at 1:1.
constexpr int kInsideWidth = 1600;
constexpr int kInsideHeight = 900;
// The event viewer's dot 0 of line 0 in it (one pixel a dot and a line).
constexpr int kEventViewerX = 664, kEventViewerY = 38;
// The demo's picture in it, 4:3.
constexpr int kInsidePictureX = 8, kInsidePictureY = 38, kInsidePictureW = 640,
              kInsidePictureH = 480;

// The page offsets of the program's page ring, as it holds them now.
struct PageRoles {
  uint16_t drawPage, shownPage, sparePage;
};

// What the event viewer tells apart, in the hardware's terms.
enum class AccessKind : uint8_t {
  kRetraceWait,   // reads of input status 1 (3DAh)
  kMapMask,       // sequencer index 02h
  kSequencer,     // the sequencer's other registers
  kStartAddress,  // CRTC 0Ch/0Dh
  kCrtc,          // the CRTC's other registers, graphics and attribute controllers, misc
  kDac,           // 3C7h-3C9h
  kPit,           // 40h-43h
  kPicEoi,        // out 20h (and the PIC's other ports)
  kKeyboard,      // 60h, 61h
  kIrq,           // an interrupt taken
  kOther,
};
constexpr int kAccessKinds = 11;
const char* AccessKindName(AccessKind kind);

// One event of the last frame, where the beam was when it happened.
struct PlottedEvent {
  pc::TraceEvent event;
  AccessKind kind;
  uint8_t index;  // the register index the access went to (sequencer, CRTC, ...)
  int32_t line, dot;
};

// Classifies a stream of events in order: a data port's meaning depends on
// the index written to its index port before.
struct AccessClassifier {
  uint8_t sequencerIndex = 0, crtcIndex = 0, graphicsIndex = 0;
  AccessKind Classify(const pc::TraceEvent& e, uint8_t& index);
};

// One look inside at an emulated moment.
struct InsideLook {
  int64_t nowNs = 0;
  bool haveRoles = false;
  PageRoles roles{};
  uint16_t startRegister = 0;    // CRTC 0Ch/0Dh as they stand
  uint8_t pages[3][200][320]{};  // the pages at 0000h, 4000h, 8000h
  uint8_t dac[256][3]{};
  // The last whole CRT frame before now: its frame number, size and events.
  int64_t frame = -1;
  int64_t frameStartNs = 0;
  int32_t dotsPerLine = 800, linesPerFrame = 449, activeDots = 640, activeLines = 400;
  std::vector<PlottedEvent> frameEvents;
  // The last 100 ms: each event's time and kind, for the lanes.
  std::vector<std::pair<int64_t, AccessKind>> recent;
  // In the same 100 ms, each retrace start the retrace wait saw (its first
  // read of 3DAh with bit 3 set) and the start address written last before
  // it: the page the adapter latched there and showed until the next.
  std::vector<std::pair<int64_t, uint16_t>> latches;
  // The same 100 ms as the timeline reads it: IRQ0 with its SubTicks, the
  // retrace waits, frame ticks, FlipPages, frame waits, clear and draw.
  TimingSpans timing;
  int frameCounts[kAccessKinds]{};
  // The same frame's accesses by port and direction (interrupts by line),
  // the most first.
  struct PortCount {
    pc::TraceKind kind;
    uint16_t port;
    int count;
  };
  std::vector<PortCount> portCounts;
};

// Reads the PC as it stands: video memory plane by plane, the DAC, and the
// watched events (pc::watchEvents must be on for the events).
void LookInside(const PageRoles* roles, InsideLook& look);

// What the person's hand adds: the mouse (inside picture coordinates, -1:
// outside), the help overlay, and the clock's state as a line of text.
struct InsideHand {
  int mouseX = -1, mouseY = -1;
  bool help = false;
  std::string clockState;  // "running 1x", "paused", ...
};

// The access under the mouse in the event viewer, if any, as a person reads
// it ("out 03C5 0F at line 123, dot 456, 1,234.567 ms"); empty if none.
std::string AccessUnderMouse(const InsideLook& look, int mouseX, int mouseY);

// Draws the inside picture into pixels (kInsideWidth x kInsideHeight,
// 0x00RRGGBB), beside the demo's shown picture.
void DrawInside(const InsideLook& look, const ShownPicture& shown, const InsideHand& hand,
                uint32_t* pixels);
// The demo's picture alone, its source rows [sourceFirst, sourceEnd), for a
// front end that redraws the rest less often than the picture changes; and
// the inside picture's rows those are, from kInsidePictureY (returns the
// first, end set to the end).
void DrawInsidePicture(const ShownPicture& shown, int sourceFirst, int sourceEnd, uint32_t* pixels);
int InsidePictureRows(int sourceFirst, int sourceEnd, int& end);

// The keys of the inside view, in the help overlay's words.
extern const char* const kInsideHelp[];

// The keys the inside view keeps for itself (with --inspect only), by USB
// usage as SDL's scancodes and the page's KeyboardEvent.code give them.
enum class InsideKey : uint8_t {
  kNone,
  kToggle,
  kHelp,
  kPause,
  kStepFrame,
  kStepShort,
  kSlower,
  kFaster
};
InsideKey InsideKeyOf(int usage);

// Time under the person's hand. The emulated clock follows a host clock of
// its own: stopped while paused, at 1/slowdown of the host's pace while
// slowed. Only when the host sees the emulated moments changes: what
// happens at them is the run nobody watched. A front end calls Press for
// the clock's keys and, in its sleep hook while Holding(), SleepBegins,
// waits (taking its events) while Waiting(), and gives SleepEnds' moment to
// pc::pacedStandAt.
struct InsideClock {
  static constexpr int kSlowest = 64;
  static constexpr int64_t kShortStepNs = 100'000;
  static constexpr int64_t kPastRetraceNs = 1'000;  // one ISA bus cycle

  bool paused = false;
  int slowdown = 1;  // 1, 2, 4, ... kSlowest
  // The emulated moment that host moment anchorHostNs stands for; it moves
  // at every change of pace.
  int64_t anchorHostNs = 0, anchorEmulatedNs = 0;
  // Paused: a step asked for, taken when the PC's sleep ends (a key may
  // come before the sleep it ends has begun): to the retrace that sleep
  // waits for, or kShortStepNs on.
  enum class Step : uint8_t { kNone, kFrame, kShort } stepAsked = Step::kNone;
  // A step ran: the front end looks inside where it ended, unless a
  // retrace's present did (and cleared this).
  bool stepped = false;
  int64_t sleepTargetNs = 0;  // what the PC's present sleep waits for

  bool Active() const { return paused || slowdown > 1; }
  // The clock holds the PC (its sleeps go through SleepBegins).
  bool Holding() const { return Active() || stepAsked != Step::kNone; }
  // The emulated moment a host moment stands for, and back (paused: the
  // clock stands at the anchor).
  int64_t EmulatedAt(int64_t hostNs) const;
  int64_t HostAt(int64_t emulatedNs) const;
  // A new pace from now: hostNs stands for emulatedNs from here on.
  void Reanchor(int64_t hostNs, int64_t emulatedNs);
  // Slower and faster by halves, within 1/kSlowest and 1.
  void Slower() { slowdown = slowdown < kSlowest ? slowdown * 2 : kSlowest; }
  void Faster() { slowdown = slowdown > 1 ? slowdown / 2 : 1; }

  // A key of the clock's (pause, the steps, slower, faster) at hostNs;
  // pcEmulatedNs is what the PC's own pace gives for that moment. True when
  // the clock has gone back to that pace: the front end then tells the PC
  // pc::pacedStandAt(hostNs, anchorEmulatedNs).
  bool Press(InsideKey key, int64_t hostNs, int64_t pcEmulatedNs);
  // Running at 1x again from where the clock stands (Escape while paused, a
  // run that ends); the same answer as Press.
  bool Resume(int64_t hostNs, int64_t pcEmulatedNs);
  // A sleep of the PC's until emulated targetNs begins.
  void SleepBegins(int64_t targetNs);
  // Whether it goes on at hostNs (slowed: until its target's host moment;
  // paused: until a step or the end of the pause).
  bool Waiting(int64_t hostNs) const;
  // It ends at hostNs: how far the PC may run now.
  int64_t SleepEnds(int64_t hostNs);
  // "running at 1x", "running at 1/8x", "paused ...".
  std::string State() const;
};

}  // namespace host
