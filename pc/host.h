// The emulated PC as a host front end sees it: clock mode, key input, the
// pictures the adapter scans out, the program's console text and the process
// end. The host never touches device state directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

enum class ClockMode {
  kVirtual,  // nothing but the emulated clock: a run goes as fast as the host
  kPaced,    // the same clock, never ahead of the host's: what a person watches
};

// The size of a picture: the 320x200 of the 256-colour modes, the only
// ones the adapter's pictures come from.
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 200;

// One picture as the adapter scans it out at the start of a vertical
// retrace: 320x200 palette indices and the 256 DAC entries (6-bit values).
struct Picture {
  uint8_t index[kPictureHeight][kPictureWidth];
  // Of each row, the columns [changedFirst, changedEnd) outside which it is
  // the same row as in the picture presented before (first == end: all of
  // it is), so that a front end redoes only those without keeping a copy to
  // compare with. After a reset the picture before is all zero; a picture
  // taken on demand names every column.
  uint16_t changedFirst[kPictureHeight];
  uint16_t changedEnd[kPictureHeight];
  uint8_t dac[256][3];
  bool blank;             // Clocking Mode bit 5 (screen off): show black
  bool textMode;          // the adapter is in a text mode; index[] is not a picture
  uint16_t startAddress;  // the latched start address this picture was read from
  int64_t timeNs;         // emulated time of the retrace start
  uint64_t retraceCount;  // vertical retraces since power-on
};

// Pacing, for a front end that shows the run to a person (a window, a
// terminal, a browser page). Emulated time is the same as in virtual time;
// the clock only waits. Whenever the emulation would pass the host's
// present moment, the clock calls sleep() with the host time of the next
// retrace start (the next moment a picture can change). sleep() returns at
// that time, or earlier when a host event is ready (a key, a window close,
// a signal: a signal handler must wake it, e.g. through a self-pipe the
// sleep polls), or early for any reason at all. The host's time on return
// is how far the emulation then runs, at once and as fast as it can,
// showing each picture through present() as the retrace latches it. Once
// there, hostEvents() runs: keys queued in it (queueKeyBytes with atNs 0)
// enter the keyboard controller at that emulated moment, which is the host
// moment of the wake-up. So the host wakes once a retrace plus once an
// input (and, for two frames after a key, once more where the frame's work
// is expected to end: sleep() may be asked for a time between retraces),
// and a paced run fed scripted keys only is the virtual run.
//   Terminal, window: sleep() is ppoll on the input descriptor (the
//   terminal, the X connection) and the signal self-pipe, with the time
//   left as its timeout; hostEvents() reads and queues what is there.
//   Browser: sleep() is emscripten_sleep(ms left), which yields to the
//   page's event loop; the page's key handlers store their codes, and
//   hostEvents() queues what they stored.
// A host that wakes late by a moment gets every event and picture in order,
// late; one later than the stall bound (see pc/clock.h) is resynchronised
// instead: the origin moves on, the emulation goes on from where it stood
// and skips no emulated time, so scripted keys still give the virtual run.
struct HostHooks {
  // Called at every vertical retrace with the picture just scanned out.
  void (*present)(const Picture& picture, void* context) = nullptr;
  // Called at every vertical retrace, at the same emulated moments in every
  // mode (scripted keys are fed here, which keeps their times exact).
  void (*poll)(void* context) = nullptr;
  // The program's standard output.
  void (*console)(const char* text, size_t length, void* context) = nullptr;
  // Paced time only (see above). untilHostNs is on CLOCK_MONOTONIC. Without
  // a sleep hook the clock sleeps with clock_nanosleep, which a signal ends.
  void (*sleep)(int64_t untilHostNs, void* context) = nullptr;
  void (*hostEvents)(void* context) = nullptr;
  void* context = nullptr;
};

// Power-on state: devices reset, vectors to the BIOS's own handlers, text
// mode, the exit-hook chain empty, the clock at 0, no trace.
void reset(ClockMode mode);
void setHostHooks(const HostHooks& hooks);
ClockMode clockMode();
int64_t nowNs();
// The host's monotonic clock (CLOCK_MONOTONIC), in nanoseconds: the clock
// paced time, pacedOriginNs() and a sleep's untilHostNs are on. Safe in a
// signal handler.
int64_t hostNowNs();
// Paced time: the CLOCK_MONOTONIC time of emulated time 0, so that emulated
// time t falls at host time pacedOriginNs() + t.
int64_t pacedOriginNs();
// Paced time: the host was away for ns (the process was stopped): emulated
// time takes up where it stood instead of catching up with all of it.
void pacedResumeAfter(int64_t ns);
// Paced, for a host that pauses, steps or slows what a person watches: from
// here on host moment hostNs stands for emulated moment emulatedNs (the
// origin moves either way). Called from the sleep hook, it says how far the
// emulation may run on its return; what it has run stays run.
void pacedStandAt(int64_t hostNs, int64_t emulatedNs);
// The program's own keyboard handler owns the keyboard (INT 09h no longer
// points to the BIOS's handler).
bool programOwnsKeyboard();

// Run a program entry point as a DOS process. Returns its exit code: the
// code given to halt() or runError(), 0 when the entry returns, 255 after a
// break request. The exit-hook chain has run by then.
int runProgram(void (*entry)());
int runProgram(void (*entry)(void* context), void* context);

// The drive of the emulated DOS, as a PC emulator mounts a host directory:
// relative file names are resolved in the directory open at dirFd (-1: the
// host's working directory, the default). The caller keeps dirFd open while
// programs run; reset() leaves the choice as it is.
void setDosDirectory(int dirFd);

// Set-1 scan code bytes from the keyboard, queued for the keyboard
// controller. atNs: the emulated time they are typed at (0 = now); from
// then on they wait in the keyboard's buffer of 16 bytes, which drops the
// keys that do not fit whole (see pc/kbc.h).
void queueKeyBytes(const uint8_t* bytes, size_t count, int64_t atNs = 0);
size_t pendingKeyBytes();

// A break request (Ctrl-C / Ctrl-Break, or the host's SIGINT): the run ends
// with exit code 255 after the exit hooks, at the next DOS call or
// instruction boundary. requestTermination does the same with another code
// (the host's SIGTERM/SIGHUP). Both are async-signal-safe.
void requestBreak();
void requestTermination(int exitCode);

// The picture of any page offset in the unchained layout (80 bytes a row,
// plane = column & 3), with the current DAC: for tests and tools.
void pictureOfPage(uint16_t pageOffset, Picture& out);
// The picture the adapter would scan out now, from its current registers.
void scanOutNow(Picture& out);

// Read access to device state for tests and tools.
uint8_t planeByte(int plane, uint16_t address);
uint8_t dacEntry(int index, int component);              // 6-bit value
uint8_t vgaRegister(uint16_t indexPort, uint8_t index);  // 3C4h, 3CEh, 3D4h, 3C0h
uint8_t miscOutput();
uint32_t biosTickCount();  // 0040:006C
uint8_t videoMode();       // the last mode set through INT 10h

// ---- Trace ------------------------------------------------------------------
enum class TraceKind : uint8_t { kIn, kOut, kIrq };
struct TraceEvent {
  int64_t timeNs;
  TraceKind kind;
  uint16_t port;  // the IRQ line for kIrq
  uint8_t value;  // 0 for kIrq
};
// Keep every event in memory (tests) and/or write each as one text line to a
// file descriptor ("15312000 out 0043 36"; a 16-bit output as two lines).
void traceToMemory(bool on);
void traceToFd(int fd);  // -1 stops
// The errno of the first write to the trace fd that failed (0: none) since
// traceToFd was last given an fd. The lines stop there; the run goes on.
int traceWriteError();
const TraceEvent* traceEvents(size_t& count);
void traceClear();

// ---- Watching ---------------------------------------------------------------
// For an inside view: while watched, the trace's events (whether or not the
// trace itself is on) also go into a ring that keeps the last kWatchedEvents,
// a dozen frames of the demo. Unwatched, nothing of it runs and the bus keeps
// its fast path. Watching is the host's setting and stays across a reset,
// which empties the ring; so does starting to watch.
constexpr size_t kWatchedEvents = size_t{1} << 17;
void watchEvents(bool on);
// The watched events at or after fromNs, oldest first, up to max into out;
// returns how many.
size_t watchedEvents(int64_t fromNs, TraceEvent* out, size_t max);

// Where the beam of the adapter stands at an emulated moment, in its present
// timing: frames counted from the last mode set or timing change (-1: before
// it), line 0 dot 0 the first displayed dot, with the frame's size.
struct BeamPosition {
  int64_t frame;
  int32_t line, dot;
  int32_t dotsPerLine, linesPerFrame;
  int32_t activeDots, activeLines;  // the displayed part, from dot 0 of line 0
};
BeamPosition beamAt(int64_t timeNs);

}  // namespace pc
