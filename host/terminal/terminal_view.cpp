// The terminal view: each picture as half blocks (the upper pixel in the
// foreground colour of "▀", the lower in the background), in true colour or
// the terminal's 256, scaled to the terminal at 4:3, redrawn only in the
// cells that changed; raw key bytes turned into set-1 press-then-release
// codes, Ctrl-Z a suspend as the shell's. The terminal is given back on
// every ending.
#include "host/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/core/pictures.h"
#include "host/core/set1_keys.h"
#include "host/core/terminal_keys.h"
#include "host/native/pacing.h"
#include "host/native/png_file.h"
#include "host/native/signals.h"
#include "host/terminal/picture_cells.h"
#include "host/terminal/terminfo.h"

namespace host {
namespace {

constexpr int kWidth = pc::kPictureWidth;
// A terminal writes each escape sequence at once, so an ESC that is the
// whole of one read, with nothing behind it, is the Escape key there and
// then. An ESC that ends a longer read may be the start of a sequence whose
// rest is still on its way (split over a network): it is the Escape key once
// no further byte follows within this time. 10 ms, as tmux waits by default
// since 3.5: long enough for such a split, too short to feel.
constexpr int64_t kEscapeWaitNs = 10'000'000;

constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[?7l";
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

struct TerminalView {
  Session* session = nullptr;
  // The picture goes out through a descriptor of its own on the terminal,
  // non-blocking, so a terminal that stops reading cannot hold up an ending
  // (the shell's descriptor keeps its own flags).
  int outFd = STDOUT_FILENO;
  bool ownOutFd = false;
  bool outputStuck = false;  // an ending gave up on the terminal: nothing more is written
  int inFd = -1;
  bool ownInFd = false;
  bool rawMode = false;
  bool onScreen = false;
  termios saved{};

  // Layout in character cells.
  int cols = 80, rows = 24;
  int left = 0, top = 0;
  PictureCells cells;
  bool needFullRedraw = true;

  // What the terminal has not taken yet, from outWritten on. While any is
  // left no picture is drawn: the cells of shown are what the terminal
  // shows once it has it all, and the next picture drawn is the newest,
  // compared with them.
  std::string out;
  size_t outWritten = 0;
  std::string console;  // the system's text, printed once the terminal is back

  uint8_t input[64]{};
  size_t inputLength = 0;
  int64_t inputWaitSinceNs = -1;  // an incomplete sequence has waited since
  bool watchInput = false;        // the terminal can still be read
  int64_t keyArrivalNs = 0;       // when the bytes of the key being parsed arrived
  int64_t keyAtNs = 0;            // the same moment in emulated time (0: now)
  int64_t inputWakeNs = -1;       // a sleep ended for input that is not read yet
};

TerminalView view;

// After an ending was asked for, output waits this long in all for a
// terminal that does not read, then is dropped: the run ends regardless.
constexpr int64_t kEndingOutputWaitNs = 300'000'000;

// For the emergency path: what a signal handler may do with no allocation.
termios emergencySaved{};
termios emergencyRawMode{};
volatile bool emergencyRaw = false;
volatile bool emergencyScreen = false;
int emergencyInFd = -1;
int emergencyOutFd = STDOUT_FILENO;
volatile std::sig_atomic_t redrawAfterStop = 0;

void RestoreFromSignal() {
  if (emergencyScreen) {
    ssize_t ignored =
        ::write(emergencyOutFd, kLeaveScreen, sizeof kLeaveScreen - 1);  // never blocks
    (void)ignored;
  }
  if (emergencyRaw) tcsetattr(emergencyInFd, TCSANOW, &emergencySaved);
}

// Ctrl-Z: the terminal as it was while stopped; the view again after.
void GiveBackForStop() { RestoreFromSignal(); }
void TakeAgainAfterStop() {
  if (emergencyRaw) tcsetattr(emergencyInFd, TCSANOW, &emergencyRawMode);
  if (emergencyScreen) {
    ssize_t ignored = ::write(emergencyOutFd, kEnterScreen, sizeof kEnterScreen - 1);
    (void)ignored;
  }
  redrawAfterStop = 1;
}

// Writes all of text, waiting for a terminal that is slow to read, but once
// an ending is asked for only kEndingOutputWaitNs in all.
void WriteOut(const char* text, size_t length) {
  static int64_t endingWaitFrom = -1;
  while (length > 0 && !view.outputStuck) {
    ssize_t n = ::write(view.outFd, text, length);
    if (n > 0) {
      text += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      view.outputStuck = true;  // the terminal is gone
      return;
    }
    int64_t waitNs = 100'000'000;
    if (EndingRequested()) {
      int64_t now = HostNowNs();
      if (endingWaitFrom < 0) endingWaitFrom = now;
      waitNs = endingWaitFrom + kEndingOutputWaitNs - now;
      if (waitNs <= 0) {
        view.outputStuck = true;
        return;
      }
    }
    pollfd fds[2] = {{view.outFd, POLLOUT, 0}, {SignalWakeFd(), POLLIN, 0}};
    timespec timeout{0, static_cast<long>(std::min<int64_t>(waitNs, 100'000'000))};
    // A signal's byte stays in the pipe for the clock's next sleep.
    ppoll(fds, SignalWakeFd() >= 0 ? 2 : 1, &timeout, nullptr);
  }
}

void Flush() {
  if (view.out.size() > view.outWritten) {
    WriteOut(view.out.data() + view.outWritten, view.out.size() - view.outWritten);
  }
  view.out.clear();
  view.outWritten = 0;
}

// Hands the terminal what it takes now, and never waits for it: a terminal
// slower than the pictures holds up neither the emulation nor the keys.
// Returns whether it has taken everything.
bool WriteWhatFits() {
  while (view.outWritten < view.out.size() && !view.outputStuck) {
    ssize_t n =
        ::write(view.outFd, view.out.data() + view.outWritten, view.out.size() - view.outWritten);
    if (n > 0) {
      view.outWritten += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) view.outputStuck = true;  // the terminal is gone
    break;
  }
  if (view.outWritten < view.out.size() && !view.outputStuck) return false;
  view.out.clear();
  view.outWritten = 0;
  return true;
}

// The first place at or after from where what comes before is whole: not
// inside an escape sequence nor a character of several bytes.
size_t WholeUpTo(const std::string& s, size_t from) {
  bool inSequence = false;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    auto c = static_cast<uint8_t>(s[i]);
    bool whole = !inSequence && (c & 0xC0) != 0x80;
    if (i >= from && whole) break;
    if (c == 0x1B) {
      inSequence = true;
    } else if (inSequence && c >= 0x40 && c <= 0x7E && s[i - 1] != 0x1B) {
      inSequence = false;  // a CSI sequence's final byte
    }
  }
  return i;
}

// What is on its way to the terminal, cut short where the part it has
// taken ends whole: a picture it has not taken is not worth waiting for on
// the way out or into a suspend, and the rest of a cell it has begun is a
// few bytes.
void CutWhatIsOnItsWay() { view.out.resize(WholeUpTo(view.out, view.outWritten)); }

void Restore() {
  if (view.onScreen) {
    CutWhatIsOnItsWay();
    view.out += kLeaveScreen;
    Flush();
    view.onScreen = false;
    emergencyScreen = false;
  }
  if (view.rawMode) {
    // Keys typed but not read are dropped with the raw mode; TCSAFLUSH would
    // first wait for the output to drain, for ever if nobody reads it.
    tcflush(view.inFd, TCIFLUSH);
    tcsetattr(view.inFd, TCSANOW, &view.saved);
    view.rawMode = false;
    emergencyRaw = false;
  }
  if (view.ownInFd && view.inFd >= 0) ::close(view.inFd);
  view.inFd = -1;
  view.ownInFd = false;
  SetSuspendHooks(nullptr, nullptr);
  // The system's text, on the terminal as it was.
  if (!view.console.empty()) WriteOut(view.console.data(), view.console.size());
  view.console.clear();
  if (view.ownOutFd) ::close(view.outFd);
  view.outFd = STDOUT_FILENO;
  view.ownOutFd = false;
  emergencyOutFd = STDOUT_FILENO;
}

// Gives the terminal back however the run is left, exceptions included;
// even an exception nobody catches gives it back before the abort.
std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void TerminateWithTerminalBack() {
  RestoreFromSignal();
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

struct RestoreGuard {
  RestoreGuard() { previousTerminate = std::set_terminate(TerminateWithTerminalBack); }
  ~RestoreGuard() {
    Restore();
    SetEmergencyRestore(nullptr);
    std::set_terminate(previousTerminate);
  }
};

void Layout() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    view.cols = ws.ws_col;
    view.rows = ws.ws_row;
  }
  // The last row holds the hint, when there is a row to spare.
  int rows = view.rows > 1 ? view.rows - 1 : view.rows;
  // Cells are taken as twice as tall as wide, so a half block is square and
  // 4:3 is picCols : 2 * picRows = 4 : 3. No larger than the 4:3 picture in
  // square pixels (320 x 240, 320 x 120 cells): more cells show nothing
  // more, and a terminal may claim 65535 x 65535 of them.
  int w = std::min(view.cols, kWidth);
  if (w * 3 > rows * 8) w = rows * 8 / 3;
  int h = (w * 3 + 4) / 8;
  if (h > rows) h = rows;
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  view.left = (view.cols - w) / 2;
  view.top = (rows - h) / 2;
  view.cells.Resize(w, h);
  view.needFullRedraw = true;
}

// Escape sequences are built by hand into a cell's few bytes: printf's
// parsing would cost more than everything else the view does per cell.
char* PutNumber(char* at, unsigned v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}

template <size_t N>
char* PutText(char* at, const char (&text)[N]) {
  std::memcpy(at, text, N - 1);
  return at + (N - 1);
}

// The decimal digits of 0-255, three a number, and how many of them count.
struct ByteDigits {
  char text[256][3];
  uint8_t length[256];
  ByteDigits() {
    for (unsigned v = 0; v < 256; ++v) {
      char* end = PutNumber(text[v], v);
      length[v] = static_cast<uint8_t>(end - text[v]);
    }
  }
};
const ByteDigits kByteDigits;

char* PutByte(char* at, uint8_t v) {
  std::memcpy(at, kByteDigits.text[v], 3);  // room for three; the cursor moves by the length
  return at + kByteDigits.length[v];
}

// The parameters after 38 or 48 that set a colour: ";2;R;G;B" in true
// colour, ";5;N" in 256 colours.
char* PutColour(char* at, Rgb c) {
  if (view.cells.colours256) {
    at = PutText(at, ";5;");
    return PutByte(at, NearestXterm256(c.r, c.g, c.b));
  }
  at = PutText(at, ";2;");
  at = PutByte(at, c.r);
  *at++ = ';';
  at = PutByte(at, c.g);
  *at++ = ';';
  return PutByte(at, c.b);
}

// "\x1b[0m" and the black of the margins as the background.
void PutPlainBlack(std::string& s) {
  char bytes[32];
  char* at = PutColour(PutText(bytes, "\x1b[0m\x1b[48"), Rgb{0, 0, 0});
  *at++ = 'm';
  s.append(bytes, static_cast<size_t>(at - bytes));
}

// ---- The order of the cells --------------------------------------------
//
// Nearly all of a picture's bytes are colour: a true-colour cell that shares
// neither colour with the cell before costs some 30 bytes of SGR, its glyph
// and any move a few. So the changed cells go out in the order that reuses
// the colours already set: after each cell the next is the cheapest in bytes
// of the cell under the cursor, the first one left in reading order, and the
// first ones left whose colours are both set, whose one colour is the
// background, or that share the background or the foreground. The cells are
// the same in any order; only the bytes differ.

constexpr uint32_t kNoColour = 1u << 24;  // a blank cell's foreground: none shown
constexpr uint32_t kUnset = 1u << 25;     // a pen colour not set yet this picture
constexpr uint32_t kNoCell = UINT32_MAX;

uint32_t Packed(Rgb c) { return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b; }

uint64_t PairKey(uint32_t fg, uint32_t bg) { return uint64_t{fg} << 26 | bg; }

// A changed cell as the order needs it, by picture cell: where it goes on
// the terminal, its colours (a blank's foreground kNoColour) and what
// setting each costs, "48" or "38" and the parameters.
struct Waiting {
  uint8_t fgLength, bgLength;
  uint16_t row, col;
  uint32_t fg, bg;
  uint32_t pairSlot, bgSlot, fgSlot;  // its chains (a blank's fgSlot none)
};

// By picture cell: changed and not written yet. A byte apart from the rest,
// as the chains below test it for cell after cell.
std::vector<uint8_t> waits;

// The changed cells by a colour key: a chain of each key's cells in reading
// order, found through an open-addressed table of twice as many slots as
// cells, so that finding the next cell of a colour costs the same however
// many there are. The table is cleared for each picture: clearing it goes
// through memory in order, where the lookups would take a cache miss each
// into a table last touched before the sleep.
struct CellsByKey {
  static constexpr uint64_t kEmptyKey = UINT64_MAX;
  static constexpr uint32_t kNoSlot = UINT32_MAX;
  struct Slot {
    uint64_t key;
    uint32_t first;  // the first cell of the chain that may still wait
  };
  std::vector<Slot> slots;
  std::vector<uint32_t> next;  // by cell: the next cell of its chain
  size_t mask = 0;
  // Cells side by side often share a colour: the slot of the last key pushed.
  uint64_t lastKey = kEmptyKey;
  uint32_t lastSlot = 0;

  void Clear(size_t changed, size_t cells) {
    size_t size = 16;
    while (size < 2 * changed) size *= 2;
    slots.assign(size, Slot{kEmptyKey, kNoCell});
    mask = size - 1;
    lastKey = kEmptyKey;
    if (next.size() < cells) next.resize(cells);
  }

  // The slot of key, or the empty one where it would go.
  uint32_t SlotOf(uint64_t key) const {
    size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> 40) & mask;
    while (slots[slot].key != key && slots[slot].key != kEmptyKey) slot = (slot + 1) & mask;
    return static_cast<uint32_t>(slot);
  }

  // The cells go in from the last in reading order to the first. Returns
  // the slot of the cell's chain.
  uint32_t PushFront(uint64_t key, uint32_t cell) {
    if (key != lastKey) {
      lastSlot = SlotOf(key);
      lastKey = key;
      slots[lastSlot].key = key;
    }
    Slot& slot = slots[lastSlot];
    next[cell] = slot.first;
    slot.first = cell;
    return lastSlot;
  }

  // The slot whose chain holds key's cells, or kNoSlot when there are none.
  uint32_t Find(uint64_t key) const {
    uint32_t slot = SlotOf(key);
    return slots[slot].key == key ? slot : kNoSlot;
  }

  // The first cell of a slot's chain still waiting to be written, or kNoCell.
  uint32_t First(uint32_t slot) {
    if (slot == kNoSlot) return kNoCell;
    uint32_t cell = slots[slot].first;
    while (cell != kNoCell && !waits[cell]) cell = next[cell];
    slots[slot].first = cell;
    return cell;
  }
};

CellsByKey byPair, byBackground, byForeground;
std::vector<Waiting> waiting;  // by picture cell

unsigned Digits(unsigned v) { return v >= 100 ? 3 : v >= 10 ? 2 : 1; }
// Rows and columns are at most 65535.
unsigned NumberDigits(unsigned v) {
  return v >= 10000 ? 5 : v >= 1000 ? 4 : v >= 100 ? 3 : Digits(v);
}

// Where the cursor is (a column of -1: not known) and the colours set.
struct Pen {
  int row = -1, col = -1;
  uint32_t fg = kUnset, bg = kUnset;
};

// A relative move's length: "CSI A" moves one, "CSI n A" n.
unsigned StepLength(int n) { return 3 + (n > 1 ? NumberDigits(static_cast<unsigned>(n)) : 0); }
// CHA, to a column on the row: "CSI G" is the first.
unsigned ColumnLength(int c) {
  return 3 + (c > 0 ? NumberDigits(static_cast<unsigned>(c + 1)) : 0);
}

enum class Across { kStay, kStep, kColumn };

// The horizontal part of a move on the row: none, CUF/CUB or CHA.
Across AcrossFor(const Pen& pen, int c, unsigned* length) {
  if (pen.col == c) {
    *length = 0;
    return Across::kStay;
  }
  unsigned column = ColumnLength(c);
  if (pen.col >= 0) {
    unsigned step = StepLength(pen.col < c ? c - pen.col : pen.col - c);
    if (step <= column) {
      *length = step;
      return Across::kStep;
    }
  }
  *length = column;
  return Across::kColumn;
}

// The bytes of the shortest move to (r, c): CUP, or from a known row CUU or
// CUD with the horizontal part. Only sequences: no C0 control depends on
// the terminal's output modes.
unsigned MoveLength(const Pen& pen, int r, int c) {
  unsigned cup =
      4 + NumberDigits(static_cast<unsigned>(r + 1)) + NumberDigits(static_cast<unsigned>(c + 1));
  if (pen.row < 0) return cup;
  unsigned across = 0;
  AcrossFor(pen, c, &across);
  unsigned down = pen.row == r ? 0 : StepLength(pen.row < r ? r - pen.row : pen.row - r);
  return std::min(cup, down + across);
}

char* PutMove(char* at, const Pen& pen, int r, int c) {
  unsigned cup =
      4 + NumberDigits(static_cast<unsigned>(r + 1)) + NumberDigits(static_cast<unsigned>(c + 1));
  if (MoveLength(pen, r, c) == cup && !(pen.row == r && pen.col == c)) {
    at = PutText(at, "\x1b[");
    at = PutNumber(at, static_cast<unsigned>(r + 1));
    *at++ = ';';
    at = PutNumber(at, static_cast<unsigned>(c + 1));
    *at++ = 'H';
    return at;
  }
  if (pen.row != r) {
    int n = pen.row < r ? r - pen.row : pen.row - r;
    at = PutText(at, "\x1b[");
    if (n > 1) at = PutNumber(at, static_cast<unsigned>(n));
    *at++ = pen.row < r ? 'B' : 'A';
  }
  unsigned length = 0;
  switch (AcrossFor(pen, c, &length)) {
    case Across::kStay:
      break;
    case Across::kStep: {
      int n = pen.col < c ? c - pen.col : pen.col - c;
      at = PutText(at, "\x1b[");
      if (n > 1) at = PutNumber(at, static_cast<unsigned>(n));
      *at++ = pen.col < c ? 'C' : 'D';
      break;
    }
    case Across::kColumn:
      at = PutText(at, "\x1b[");
      if (c > 0) at = PutNumber(at, static_cast<unsigned>(c + 1));
      *at++ = 'G';
      break;
  }
  return at;
}

// The parameters of one colour after 38 or 48: ";2;R;G;B" or ";5;N". In
// 256 colours N is taken as three digits: finding it costs more than the
// order gains from knowing it.
unsigned ColourLength(Rgb c) {
  if (view.cells.colours256) return 6;
  return 5 + Digits(c.r) + Digits(c.g) + Digits(c.b);
}

bool TwoColours(const Cell& cell) { return !(cell.upper == cell.lower); }

// What a cell costs after the pen, in the bytes that depend on the order
// (its glyph costs the same anywhere).
unsigned CostAfter(const Pen& pen, uint32_t index) {
  const Waiting& w = waiting[index];
  unsigned cost = pen.row == w.row && pen.col == w.col ? 0 : MoveLength(pen, w.row, w.col);
  bool newBg = pen.bg != w.bg;
  bool newFg = w.fg != kNoColour && pen.fg != w.fg;
  if (newBg) cost += w.bgLength;
  if (newFg) cost += w.fgLength;
  if (newBg || newFg) cost += newBg && newFg ? 4 : 3;
  return cost;
}

void WriteCell(std::string& s, Pen& pen, uint32_t index) {
  const Cell& cell = view.cells.shown[index];
  const int cols = view.cells.picCols;
  int r = view.top + static_cast<int>(index) / cols, c = view.left + static_cast<int>(index) % cols;
  char bytes[80];
  char* at = PutMove(bytes, pen, r, c);
  bool twoColours = TwoColours(cell);
  bool newBg = pen.bg != Packed(cell.lower);
  bool newFg = twoColours && pen.fg != Packed(cell.upper);
  if (newBg || newFg) {
    at = PutText(at, "\x1b[");
    if (newBg) {
      at = PutColour(PutText(at, "48"), cell.lower);
      pen.bg = Packed(cell.lower);
    }
    if (newFg) {
      if (newBg) *at++ = ';';
      at = PutColour(PutText(at, "38"), cell.upper);
      pen.fg = Packed(cell.upper);
    }
    *at++ = 'm';
  }
  // One colour: the background alone shows it; two: U+2580, the upper
  // half block.
  at = twoColours ? PutText(at, "\xe2\x96\x80") : PutText(at, " ");
  s.append(bytes, static_cast<size_t>(at - bytes));
  pen.row = r;
  // Autowrap is off: a cell in the last column leaves the cursor on it,
  // where terminals differ on what the next relative move does.
  pen.col = c + 1 < view.cols ? c + 1 : -1;
  waits[index] = 0;
}

// The changed cells of view.cells.changes (in reading order), each once.
void WriteChanges(std::string& s) {
  const std::vector<uint32_t>& changes = view.cells.changes;
  if (changes.empty()) return;
  waiting.resize(view.cells.shown.size());
  waits.resize(view.cells.shown.size());
  byPair.Clear(changes.size(), view.cells.shown.size());
  byBackground.Clear(changes.size(), view.cells.shown.size());
  byForeground.Clear(changes.size(), view.cells.shown.size());
  for (size_t i = changes.size(); i-- > 0;) {
    const uint32_t index = changes[i];
    const Cell& cell = view.cells.shown[index];
    uint32_t bg = Packed(cell.lower);
    uint32_t fg = TwoColours(cell) ? Packed(cell.upper) : kNoColour;
    const int cols = view.cells.picCols;
    waits[index] = 1;
    waiting[index] = {static_cast<uint8_t>(2 + ColourLength(cell.upper)),
                      static_cast<uint8_t>(2 + ColourLength(cell.lower)),
                      static_cast<uint16_t>(view.top + static_cast<int>(index) / cols),
                      static_cast<uint16_t>(view.left + static_cast<int>(index) % cols),
                      fg,
                      bg,
                      byPair.PushFront(PairKey(fg, bg), index),
                      byBackground.PushFront(bg, index),
                      fg != kNoColour ? byForeground.PushFront(fg, index) : CellsByKey::kNoSlot};
  }
  Pen pen;
  size_t next = 0;  // into changes: every cell before it is written
  const int cols = view.cells.picCols;
  // The chains of the pen's colours, found again only when they change.
  uint32_t chainFg = kUnset, chainBg = kUnset;
  uint32_t pairSlot = CellsByKey::kNoSlot, blankSlot = CellsByKey::kNoSlot;
  uint32_t bgSlot = CellsByKey::kNoSlot, fgSlot = CellsByKey::kNoSlot;
  uint32_t last = kNoCell;  // the cell written last
  for (size_t written = 0; written < changes.size(); ++written) {
    while (!waits[changes[next]]) ++next;
    uint32_t candidates[6] = {changes[next], kNoCell, kNoCell, kNoCell, kNoCell, kNoCell};
    int row = pen.row - view.top, col = pen.col - view.left;
    if (pen.col >= 0 && row >= 0 && row < view.cells.picRows && col >= 0 && col < cols) {
      uint32_t under = static_cast<uint32_t>(row * cols + col);
      if (waits[under]) {
        // The cell under the cursor in the colours set costs nothing: no
        // other can beat it.
        if (CostAfter(pen, under) == 0) {
          WriteCell(s, pen, under);
          last = under;
          continue;
        }
        candidates[1] = under;
      }
    }
    if (pen.bg != chainBg || pen.fg != chainFg) {
      // Only a cell written sets the pen: the background always its own,
      // the foreground its own if it shows one. Its chains are those.
      const Waiting& w = waiting[last];
      if (pen.bg != chainBg) {
        bgSlot = w.bgSlot;
        blankSlot = w.fg == kNoColour ? w.pairSlot : byPair.Find(PairKey(kNoColour, pen.bg));
      }
      if (pen.fg != chainFg) fgSlot = w.fgSlot;
      pairSlot = pen.fg == w.fg     ? w.pairSlot
                 : pen.fg != kUnset ? byPair.Find(PairKey(pen.fg, pen.bg))
                                    : CellsByKey::kNoSlot;
      chainBg = pen.bg;
      chainFg = pen.fg;
    }
    if (pen.bg != kUnset) {
      candidates[2] = byPair.First(pairSlot);
      candidates[3] = byPair.First(blankSlot);
      candidates[4] = byBackground.First(bgSlot);
    }
    candidates[5] = byForeground.First(fgSlot);
    uint32_t best = candidates[0];
    unsigned bestCost = CostAfter(pen, best);
    for (int i = 1; i < 6; ++i) {
      uint32_t index = candidates[i];
      if (index == kNoCell || index == best) continue;
      unsigned cost = CostAfter(pen, index);
      if (cost < bestCost || (cost == bestCost && index < best)) {
        best = index;
        bestCost = cost;
      }
    }
    WriteCell(s, pen, best);
    last = best;
  }
}

void Draw() {
  std::string& s = view.out;
  bool full = view.needFullRedraw;
  if (full) {
    // The margins black, like the border of the picture; below it, how to end.
    PutPlainBlack(s);
    s += "\x1b[2J";
    if (view.rows > 1) {
      constexpr char kHint[] = "Escape or Ctrl-C ends";
      int length = static_cast<int>(sizeof kHint - 1);
      int column = view.cols > length ? (view.cols - length) / 2 : 0;
      char grey[32];
      char* at = PutColour(PutText(grey, "\x1b[38"), Rgb{128, 128, 128});
      *at++ = 'm';
      s += "\x1b[" + std::to_string(view.rows) + ";" + std::to_string(column + 1) + "H";
      s.append(grey, static_cast<size_t>(at - grey));
      s.append(kHint, static_cast<size_t>(std::min(length, view.cols)));
      PutPlainBlack(s);
    }
  }
  view.cells.CompareCells(full);
  WriteChanges(s);
  view.needFullRedraw = false;
  WriteWhatFits();
}

// Every picture's changes are noted; the newest is scaled and drawn once the
// terminal has taken the one before.
void PresentPicture(const pc::Picture& p) {
  if (TakeWindowResize()) Layout();
  if (redrawAfterStop != 0) {
    redrawAfterStop = 0;
    view.needFullRedraw = true;
  }
  view.cells.NoteChanges(p);
  if (!WriteWhatFits()) return;
  if (!view.cells.drawPending && !view.needFullRedraw) return;
  if (view.cells.drawPending) view.cells.Rescale(p);
  Draw();
  CountPicture(*view.session);
}

// ---- Keys -------------------------------------------------------------------

void QueueKey(Set1Key k, int modifiers) {
  if (k.code == 0) return;
  std::vector<uint8_t> bytes;
  if (modifiers & kModCtrl) AppendPress(bytes, key::kLeftCtrl);
  if (modifiers & kModAlt) AppendPress(bytes, key::kLeftAlt);
  if (modifiers & kModShift) AppendPress(bytes, key::kLeftShift);
  AppendTap(bytes, k);
  if (modifiers & kModShift) AppendRelease(bytes, key::kLeftShift);
  if (modifiers & kModAlt) AppendRelease(bytes, key::kLeftAlt);
  if (modifiers & kModCtrl) AppendRelease(bytes, key::kLeftCtrl);
  pc::queueKeyBytes(bytes.data(), bytes.size(), view.keyAtNs);
  if (k.code == key::kEscape.code && !k.extended)
    view.session->escapeReleaseHostNs = view.keyArrivalNs;
}

// How long a suspend waits for the terminal to take what is on its way.
constexpr int64_t kSuspendOutputWaitNs = 300'000'000;

// Ctrl-Z: the process group stopped, as the shell's job control stops a
// program in cooked mode. The stop's own handler gives the terminal back
// (once what is on its way to it is there, so that no sequence is cut) and
// takes it again at fg; the stopped time is not caught up with.
void Suspend() {
  CutWhatIsOnItsWay();
  view.needFullRedraw = true;  // the cells cut are not on the terminal
  int64_t deadline = HostNowNs() + kSuspendOutputWaitNs;
  while (!WriteWhatFits()) {
    int64_t left = deadline - HostNowNs();
    if (left <= 0) break;
    pollfd out{view.outFd, POLLOUT, 0};
    timespec timeout{0, static_cast<long>(left)};
    ppoll(&out, 1, &timeout, nullptr);
  }
  kill(0, SIGTSTP);
}

// What a key read from the terminal does.
void Act(const TerminalKey& k) {
  switch (k.kind) {
    case TerminalKey::kNothing:
      return;
    case TerminalKey::kKey:
      return QueueKey(k.key, k.modifiers);
    case TerminalKey::kInterrupt:
      if (pc::programOwnsKeyboard()) {
        // Ctrl-C, once the program's own handler has the keyboard (the
        // BIOS's would make it a break): the end a person expects, the
        // orderly one the window's close button takes, an Escape release.
        TapEscape(view.keyAtNs);
        view.session->escapeReleaseHostNs = view.keyArrivalNs;
        return;
      }
      return QueueKey(k.key, k.modifiers);
    case TerminalKey::kSuspend:
      return Suspend();
  }
}

void ReadKeys() {
  if (view.inFd < 0) return;
  int64_t now = HostNowNs();
  // The bytes reached the process when the sleep ended for them, or, if it
  // was busy then, when they are read now.
  int64_t arrival = view.inputWakeNs >= 0 ? view.inputWakeNs : now;
  view.inputWakeNs = -1;
  bool loneEscape = false;  // the last read was one ESC and nothing else
  for (;;) {
    size_t room = sizeof view.input - view.inputLength;
    if (room == 0) {
      loneEscape = false;
      break;
    }
    ssize_t got = ::read(view.inFd, view.input + view.inputLength, room);
    if (got <= 0) break;  // nothing more pending (or the terminal is gone)
    loneEscape = view.inputLength == 0 && got == 1 && view.input[0] == 0x1B;
    if (view.inputLength == 0) view.inputWaitSinceNs = arrival;
    view.inputLength += static_cast<size_t>(got);
  }
  while (view.inputLength > 0) {
    if (view.inputWaitSinceNs < 0) view.inputWaitSinceNs = now;
    view.keyArrivalNs = view.inputWaitSinceNs;
    // Read during a catch-up, a key is typed ahead of the emulation, at the
    // emulated moment of its arrival (behind it, the controller takes it now).
    view.keyAtNs = EmulatedMomentOf(view.keyArrivalNs);
    bool timedOut = loneEscape || now - view.inputWaitSinceNs >= kEscapeWaitNs;
    TerminalKey key;
    size_t used = ParseTerminalKey(view.input, view.inputLength, timedOut, sizeof view.input, key);
    if (used == 0) break;  // wait for more bytes
    Act(key);
    std::memmove(view.input, view.input + used, view.inputLength - used);
    view.inputLength -= used;
  }
  if (view.inputLength == 0) view.inputWaitSinceNs = -1;
}

void OnPresent(const pc::Picture& p, void*) { PresentNoted(*view.session, p, PresentPicture); }

// At every retrace; while the emulation catches up, the terminal is
// looked at too (see CatchingUp).
void OnPoll(void*) {
  FeedScriptedKeys(*view.session, pc::nowNs());
  if (!view.watchInput || view.inputWakeNs >= 0 || !CatchingUp()) return;
  pollfd in{view.inFd, POLLIN, 0};
  if (poll(&in, 1, 0) == 1 && (in.revents & POLLIN)) {
    view.inputWakeNs = HostNowNs();
    ReadKeys();
  }
}

// Read only when the sleep saw input or a sequence waits for its rest: a
// read that finds nothing would cost a system call at every retrace. Bytes
// that come in after the sleep make the next one end at once.
void OnHostEvents(void*) {
  if (view.inputWakeNs < 0 && view.inputLength == 0) return;
  ReadKeys();
}

// Until the next retrace, a key, a signal, or the end of a lone ESC's wait.
void OnSleep(int64_t untilHostNs, void*) {
  if (view.inputLength > 0 && view.inputWaitSinceNs >= 0) {
    untilHostNs = std::min(untilHostNs, view.inputWaitSinceNs + kEscapeWaitNs);
  }
  int fd = view.watchInput ? view.inFd : -1;
  int ready = SleepUntil(untilHostNs, fd);
  if (ready & kInputReady) {
    if (view.inputWakeNs < 0) view.inputWakeNs = HostNowNs();
  }
  // A terminal that hung up is not read again: it would wake every sleep.
  if (ready & kInputGone) view.watchInput = false;
}

void OnConsole(const char* text, size_t length, void*) { view.console.append(text, length); }

void OpenOutput() {
  int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const char* name = ttyname(STDOUT_FILENO);
    if (name != nullptr) fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  }
  if (fd < 0) return;  // the shared descriptor, blocking
  view.outFd = fd;
  view.ownOutFd = true;
  emergencyOutFd = fd;
}

void OpenInput() {
  if (isatty(STDIN_FILENO)) {
    view.inFd = STDIN_FILENO;
  } else {
    view.inFd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    view.ownInFd = view.inFd >= 0;
  }
  if (view.inFd < 0 || tcgetattr(view.inFd, &view.saved) != 0) return;
  termios raw = view.saved;
  // No echo, no line editing, no signals from keys (Ctrl-C reaches the PC
  // as a key), no flow control, no CR translation; reads never block. No
  // output processing either: the picture is escape sequences and cells
  // with no line ends, and the terminal driver need not look at each byte.
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK));
  raw.c_oflag &= static_cast<tcflag_t>(~OPOST);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  emergencySaved = view.saved;
  emergencyRawMode = raw;
  emergencyInFd = view.inFd;
  // Keys typed before the run are not its keys. (TCSAFLUSH would also wait
  // for earlier output to drain, for ever on a terminal nobody reads.)
  tcflush(view.inFd, TCIFLUSH);
  if (tcsetattr(view.inFd, TCSANOW, &raw) == 0) {
    view.rawMode = true;
    emergencyRaw = true;
    view.watchInput = true;
  }
}

// True colour when asked for, or when the terminal says it takes it: by
// COLORTERM (which the terminals that do set, and ssh and tmux may pass
// on) or by its terminfo entry; otherwise the 256 colours of every
// xterm-like terminal.
bool TakesTrueColour(const Options& o) {
  if (o.colours != TerminalColours::kAsTheTerminalSays)
    return o.colours == TerminalColours::kTrueColour;
  const char* colorterm = std::getenv("COLORTERM");
  if (colorterm != nullptr &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
    return true;
  }
  const char* term = std::getenv("TERM");
  return term != nullptr && TerminfoHasTrueColour(term);
}

}  // namespace

int RunTerminalView(Session& session) {
  view.session = &session;
  view.cells.colours256 = !TakesTrueColour(*session.options);
  int64_t startNs = HostNowNs();
  const int64_t startCpuNs = ProcessCpuNs();
  int exitCode;
  {
    RestoreGuard guard;
    SetEmergencyRestore(RestoreFromSignal);
    OpenOutput();
    OpenInput();
    SetSuspendHooks(GiveBackForStop, TakeAgainAfterStop);
    view.out += kEnterScreen;
    view.onScreen = true;
    emergencyScreen = true;
    Flush();
    Layout();

    const pc::HostHooks hooks{.present = OnPresent,
                              .poll = OnPoll,
                              .console = OnConsole,
                              .sleep = OnSleep,
                              .hostEvents = OnHostEvents};
    exitCode = RunSystem(session, FrontEndClock(), hooks);
  }
  if (session.options->stats) PrintStats(session, startNs, startCpuNs, "terminal");
  return exitCode;
}

}  // namespace host
