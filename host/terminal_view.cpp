// The terminal view: each picture as truecolor half blocks (the upper pixel
// in the foreground colour of "▀", the lower in the background), scaled to
// the terminal at 4:3, redrawn only in the cells that changed; raw key bytes
// turned into set-1 press-then-release codes. The terminal is given back on
// every ending.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/front_ends.h"
#include "host/png_file.h"
#include "host/set1_keys.h"
#include "host/signals.h"

namespace host {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
// A lone ESC byte is the Escape key once no further byte follows it within
// this time; the bytes of an escape sequence arrive together.
constexpr int64_t kEscapeWaitNs = 50'000'000;

constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[?7l";
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct Cell {
  Rgb upper, lower;
  bool operator==(const Cell&) const = default;
};

struct TerminalView {
  Session* session = nullptr;
  int inFd = -1;
  bool ownInFd = false;
  bool rawMode = false;
  bool onScreen = false;
  termios saved{};

  // Layout in character cells.
  int cols = 80, rows = 24;
  int picCols = 0, picRows = 0, left = 0, top = 0;
  std::vector<Cell> shown;  // what each picture cell shows now
  bool needFullRedraw = true;

  // Change detection on the adapter's output.
  bool havePicture = false;
  uint8_t lastIndex[kHeight][kWidth]{};
  uint8_t lastDac[256][3]{};
  bool lastBlack = false;

  std::string out;
  std::string console;  // the system's text, printed once the terminal is back

  uint8_t input[64]{};
  size_t inputLength = 0;
  int64_t inputWaitSinceNs = -1;  // an incomplete sequence has waited since
};

TerminalView view;

// For the emergency path: what a signal handler may do with no allocation.
termios emergencySaved{};
volatile bool emergencyRaw = false;
volatile bool emergencyScreen = false;
int emergencyInFd = -1;

void RestoreFromSignal() {
  if (emergencyScreen) {
    ssize_t ignored = ::write(STDOUT_FILENO, kLeaveScreen, sizeof kLeaveScreen - 1);
    (void)ignored;
  }
  if (emergencyRaw) tcsetattr(emergencyInFd, TCSAFLUSH, &emergencySaved);
}

void Flush() {
  if (!view.out.empty()) WriteAll(STDOUT_FILENO, view.out.data(), view.out.size());
  view.out.clear();
}

void Restore() {
  if (view.onScreen) {
    view.out += kLeaveScreen;
    Flush();
    view.onScreen = false;
    emergencyScreen = false;
  }
  if (view.rawMode) {
    tcsetattr(view.inFd, TCSAFLUSH, &view.saved);
    view.rawMode = false;
    emergencyRaw = false;
  }
  if (view.ownInFd && view.inFd >= 0) ::close(view.inFd);
  view.inFd = -1;
  view.ownInFd = false;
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
  // Cells are taken as twice as tall as wide, so a half block is square and
  // 4:3 is picCols : 2 * picRows = 4 : 3.
  int w = view.cols;
  if (w * 3 > view.rows * 8) w = view.rows * 8 / 3;
  int h = (w * 3 + 4) / 8;
  if (h > view.rows) h = view.rows;
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  view.picCols = w;
  view.picRows = h;
  view.left = (view.cols - w) / 2;
  view.top = (view.rows - h) / 2;
  view.shown.assign(static_cast<size_t>(w) * static_cast<size_t>(h), Cell{});
  view.needFullRedraw = true;
}

// The average colour of the source pixels a target pixel covers: the
// picture shrinks by a non-integer factor, and averaging keeps thin edges.
void ScalePicture(const pc::Picture& p, bool black, std::vector<Rgb>& target, int tw, int th) {
  target.assign(static_cast<size_t>(tw) * static_cast<size_t>(th), Rgb{0, 0, 0});
  if (black) return;
  uint8_t rgb[256][3];
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) rgb[i][c] = Dac6To8(p.dac[i][c]);
  }
  for (int ty = 0; ty < th; ++ty) {
    int y0 = ty * kHeight / th, y1 = (ty + 1) * kHeight / th;
    if (y1 <= y0) y1 = y0 + 1;
    for (int tx = 0; tx < tw; ++tx) {
      int x0 = tx * kWidth / tw, x1 = (tx + 1) * kWidth / tw;
      if (x1 <= x0) x1 = x0 + 1;
      uint32_t r = 0, g = 0, b = 0, n = 0;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const uint8_t* c = rgb[p.index[y][x]];
          r += c[0];
          g += c[1];
          b += c[2];
          ++n;
        }
      }
      target[static_cast<size_t>(ty) * static_cast<size_t>(tw) + static_cast<size_t>(tx)] = {
          static_cast<uint8_t>((r + n / 2) / n), static_cast<uint8_t>((g + n / 2) / n),
          static_cast<uint8_t>((b + n / 2) / n)};
    }
  }
}

// Escape sequences are built by hand: printf's parsing would cost more than
// everything else the view does per cell.
void AppendNumber(std::string& s, unsigned v) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) s += digits[--n];
}

void AppendColour(std::string& s, bool foreground, Rgb c) {
  s += foreground ? "\x1b[38;2;" : "\x1b[48;2;";
  AppendNumber(s, c.r);
  s += ';';
  AppendNumber(s, c.g);
  s += ';';
  AppendNumber(s, c.b);
  s += 'm';
}

void AppendCursorTo(std::string& s, int row, int col) {
  s += "\x1b[";
  AppendNumber(s, static_cast<unsigned>(row + 1));
  s += ';';
  AppendNumber(s, static_cast<unsigned>(col + 1));
  s += 'H';
}

void Draw(const pc::Picture& p, bool black) {
  static std::vector<Rgb> pixels;
  ScalePicture(p, black, pixels, view.picCols, view.picRows * 2);
  std::string& s = view.out;
  if (view.needFullRedraw) {
    // The margins black, like the border of the picture.
    s += "\x1b[0m\x1b[48;2;0;0;0m\x1b[2J";
  }
  bool haveFg = false, haveBg = false;
  Rgb fg{}, bg{};
  int cursorRow = -1, cursorCol = -1;
  for (int row = 0; row < view.picRows; ++row) {
    for (int col = 0; col < view.picCols; ++col) {
      size_t at = static_cast<size_t>(row) * static_cast<size_t>(view.picCols) + static_cast<size_t>(col);
      Cell cell{pixels[static_cast<size_t>(2 * row) * static_cast<size_t>(view.picCols) + static_cast<size_t>(col)],
                pixels[static_cast<size_t>(2 * row + 1) * static_cast<size_t>(view.picCols) +
                       static_cast<size_t>(col)]};
      if (!view.needFullRedraw && view.shown[at] == cell) continue;
      view.shown[at] = cell;
      int r = view.top + row, c = view.left + col;
      if (r != cursorRow || c != cursorCol) AppendCursorTo(s, r, c);
      if (!haveBg || !(bg == cell.lower)) {
        AppendColour(s, false, cell.lower);
        bg = cell.lower;
        haveBg = true;
      }
      if (cell.upper == cell.lower) {
        s += ' ';  // one colour: the background alone shows it
      } else {
        if (!haveFg || !(fg == cell.upper)) {
          AppendColour(s, true, cell.upper);
          fg = cell.upper;
          haveFg = true;
        }
        s += "\xe2\x96\x80";  // U+2580 upper half block
      }
      cursorRow = r;
      cursorCol = c + 1;
    }
  }
  view.needFullRedraw = false;
  Flush();
}

void PresentPicture(const pc::Picture& p) {
  bool black = p.blank || p.textMode;
  if (TakeWindowResize()) Layout();
  bool same = view.havePicture && black == view.lastBlack &&
              (black || (std::memcmp(view.lastIndex, p.index, sizeof view.lastIndex) == 0 &&
                         std::memcmp(view.lastDac, p.dac, sizeof view.lastDac) == 0));
  if (same && !view.needFullRedraw) return;
  view.havePicture = true;
  view.lastBlack = black;
  std::memcpy(view.lastIndex, p.index, sizeof view.lastIndex);
  std::memcpy(view.lastDac, p.dac, sizeof view.lastDac);
  Draw(p, black);
  CountPicture(*view.session);
}

// ---- Keys -------------------------------------------------------------------

// Modifier bits of xterm's CSI parameters (1 + the sum).
constexpr int kModShift = 1, kModAlt = 2, kModCtrl = 4;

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
  pc::queueKeyBytes(bytes.data(), bytes.size());
  if (k.code == key::kEscape.code && !k.extended) view.session->escapeReleaseHostNs = HostNowNs();
}

// One byte typed alone: a character, a control character or DEL.
void QueueByte(uint8_t b, int modifiers) {
  if (b == 0x7F || b == 0x08) return QueueKey(key::kBackspace, modifiers);
  if (b == '\r' || b == '\n') return QueueKey(key::kEnter, modifiers);
  if (b == '\t') return QueueKey(key::kTab, modifiers);
  if (b == 0x1B) return QueueKey(key::kEscape, modifiers);
  if (b == 0x00) return QueueKey(key::kSpace, modifiers | kModCtrl);
  if (b >= 0x01 && b <= 0x1A) {
    // Ctrl + letter: raw mode hands Ctrl-C over as a byte like the others.
    bool shifted = false;
    return QueueKey(KeyOfCharacter(static_cast<char>('a' + b - 1), shifted), modifiers | kModCtrl);
  }
  if (b < 0x80) {
    bool shifted = false;
    Set1Key k = KeyOfCharacter(static_cast<char>(b), shifted);
    return QueueKey(k, modifiers | (shifted ? kModShift : 0));
  }
  // Bytes of other characters (UTF-8) have no key on the PC keyboard.
}

Set1Key KeyOfFinal(char final, int number) {
  switch (final) {
    case 'A': return key::kUp;
    case 'B': return key::kDown;
    case 'C': return key::kRight;
    case 'D': return key::kLeft;
    case 'H': return key::kHome;
    case 'F': return key::kEnd;
    case 'P': return FunctionKey(1);
    case 'Q': return FunctionKey(2);
    case 'R': return FunctionKey(3);
    case 'S': return FunctionKey(4);
    case 'M': return key::kKeypadEnter;
    case '~':
      switch (number) {
        case 1: case 7: return key::kHome;
        case 2: return key::kInsert;
        case 3: return key::kDelete;
        case 4: case 8: return key::kEnd;
        case 5: return key::kPageUp;
        case 6: return key::kPageDown;
        case 11: case 12: case 13: case 14: case 15: return FunctionKey(number - 10);
        case 17: case 18: case 19: case 20: case 21: return FunctionKey(number - 11);
        case 23: case 24: return FunctionKey(number - 12);
        default: return {};
      }
    default: return {};
  }
}

// Parses one key from the front of the buffer. Returns the bytes used, or 0
// when the bytes so far may still grow into a sequence.
size_t ParseKey(const uint8_t* b, size_t n, bool timedOut) {
  if (b[0] != 0x1B) {
    QueueByte(b[0], 0);
    return 1;
  }
  if (n == 1) {
    if (!timedOut) return 0;
    QueueKey(key::kEscape, 0);
    return 1;
  }
  if (b[1] == '[' || b[1] == 'O') {
    // CSI parameters then a final byte (40h..7Eh); SS3 is one final byte.
    size_t i = 2;
    int params[2] = {0, 0};
    int count = 0;
    for (; i < n; ++i) {
      uint8_t c = b[i];
      if (c >= '0' && c <= '9') {
        if (count < 2) params[count] = params[count] * 10 + (c - '0');
        if (params[0] > 1000 || params[1] > 1000) params[0] = params[1] = 0;
        continue;
      }
      if (c == ';') {
        ++count;
        continue;
      }
      if (c >= 0x40 && c <= 0x7E) break;
      if (c < 0x20 || c > 0x7E) return i;  // not a sequence after all: drop it
    }
    if (i >= n) {
      if (!timedOut && n < sizeof view.input) return 0;
      return n;  // never completed: drop it
    }
    int modifiers = count >= 1 && params[1] >= 2 ? params[1] - 1 : 0;
    // "CSI 1 ; 5 A": the number before the modifiers is 1 for letter finals.
    QueueKey(KeyOfFinal(static_cast<char>(b[i]), params[0]), modifiers & (kModShift | kModAlt | kModCtrl));
    return i + 1;
  }
  // ESC and a character: Alt held with it.
  QueueByte(b[1], kModAlt);
  return 2;
}

void ReadKeys() {
  if (view.inFd < 0) return;
  for (;;) {
    size_t room = sizeof view.input - view.inputLength;
    if (room == 0) break;
    ssize_t got = ::read(view.inFd, view.input + view.inputLength, room);
    if (got <= 0) break;
    view.inputLength += static_cast<size_t>(got);
  }
  int64_t now = HostNowNs();
  while (view.inputLength > 0) {
    if (view.inputWaitSinceNs < 0) view.inputWaitSinceNs = now;
    bool timedOut = now - view.inputWaitSinceNs >= kEscapeWaitNs;
    size_t used = ParseKey(view.input, view.inputLength, timedOut);
    if (used == 0) break;  // wait for more bytes
    std::memmove(view.input, view.input + used, view.inputLength - used);
    view.inputLength -= used;
    view.inputWaitSinceNs = -1;
  }
}

void OnPresent(const pc::Picture& p, void*) {
  int64_t start = HostNowNs();
  PresentPicture(p);
  view.session->presentHostNs += HostNowNs() - start;
}

void OnPoll(void*) {
  ReadKeys();
  FeedScriptedKeys(*view.session, pc::nowNs());
}

void OnConsole(const char* text, size_t length, void*) { view.console.append(text, length); }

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
  // as a key), no flow control, no CR translation; reads never block.
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK));
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  emergencySaved = view.saved;
  emergencyInFd = view.inFd;
  if (tcsetattr(view.inFd, TCSAFLUSH, &raw) == 0) {
    view.rawMode = true;
    emergencyRaw = true;
  }
}

}  // namespace

int RunTerminalView(Session& session) {
  view.session = &session;
  int64_t startNs = HostNowNs();
  int exitCode;
  {
    RestoreGuard guard;
    SetEmergencyRestore(RestoreFromSignal);
    OpenInput();
    view.out += kEnterScreen;
    view.onScreen = true;
    emergencyScreen = true;
    Flush();
    Layout();

    pc::HostHooks hooks;
    hooks.present = OnPresent;
    hooks.poll = OnPoll;
    hooks.console = OnConsole;
    exitCode = RunSystem(session, pc::ClockMode::kReal, hooks);
  }
  if (!view.console.empty()) WriteAll(STDOUT_FILENO, view.console.data(), view.console.size());
  if (session.options->stats) PrintStats(session, startNs, "terminal");
  return exitCode;
}

}  // namespace host
