// The page's front end: the system on the emulated PC, in the page's worker
// (worker.js carries what it says to the page and back). Each vertical
// retrace's new picture goes to the page's canvas, keys come from the page
// as set-1 bytes, the program's console text goes to the page's status
// lines. The paced clock's sleep yields to the worker's event loop until the
// host reaches the next retrace.
#include <emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/demo.h"
#include "host/core/changed_columns.h"
#include "host/core/inside_view.h"
#include "host/core/key_codes.h"
#include "host/core/pictures.h"
#include "host/core/session.h"
#include "host/core/sharp_scale.h"
#include "host/core/text_screen.h"
#include "host/model_file.h"
#include "host/printable.h"
#include "pc/host.h"
#include "render/frame.h"

namespace {

// The emulated DOS's current directory, in the page's in-memory file system.
// It lives as long as the page: what a run leaves there is there for the next.
constexpr char kDosDirectory[] = "/dos";

struct Page {
  host::Session session;
  host::Options options;
  bool running = false;
  host::ShownPicture shown;  // the picture on display
  uint32_t palette[256]{};   // its colours as the canvas takes them, RGBA in memory order
  uint32_t rgba[pc::kPictureHeight][pc::kPictureWidth]{};     // the picture in those colours
  uint8_t aspect[host::kAspectHeight][host::kAspectWidth]{};  // the screenshot's 4:3 picture
  uint8_t shownPalette[256][3]{};
  host::PageFlips flips;  // text-mode screens are no new pictures
  // A file of the user's the runs spin instead of the stored model (its
  // bytes stay here while the driver points at them), and what the page
  // says about it.
  host::ModelRun model;
  bool ownModel = false;
  std::string modelText;
  // The PC's text screen, as the program's console text leaves it.
  host::TextScreen text;
  uint32_t textDots[host::kTextHeight][host::kTextWidth]{};
  // ?inspect: the inside view under the picture, and the clock under the
  // person's hand (see host/core/inside_view.h).
  bool inspect = false;
  bool insideOpen = false;
  host::InsideHand hand;
  host::InsideClock clock;
  uint64_t insideRetraces = 0;
  std::vector<uint32_t> inside;  // the inside picture, RGBA in memory order
};

Page page;

// ---- The page's side (worker.js defines these) ----------------------------

// rgba: the 320x200 picture in RGBA, or null when only the picture number
// moves on (a new page that looks the same). number: the picture's number
// from 1 when it is a new page on display, else 0. [x0, x1) x [y0, y1): the
// part that differs from the picture before. timeNs: the emulated moment
// of the retrace that latched it, for the page's recording.
EM_JS(void, PageShowPicture,
      (const uint8_t* rgba, double number, int x0, int y0, int x1, int y1, double timeNs), {
        Module.unchainedShow(rgba, number, [ x0, y0, x1, y1 ], timeNs);
      });
EM_JS(void, PageConsole, (const char* text, size_t length),
      { Module.unchainedConsole(UTF8ToString(text, length)); });
// The inside picture, kInsideWidth x kInsideHeight RGBA.
EM_JS(void, PageShowInside, (const uint8_t* rgba), { Module.unchainedShowInside(rgba); });
// Moves the page's waiting key bytes (at most max) to buffer; returns how many.
EM_JS(int, PageTakeKeys, (uint8_t * buffer, int max),
      { return Module.unchainedTakeKeys(buffer, max); });

// ---- Hooks ------------------------------------------------------------------

// Returns whether an Escape release was among the keys.
bool TakeKeys() {
  uint8_t buffer[64];
  bool escape = false;
  for (;;) {
    int n = PageTakeKeys(buffer, sizeof buffer);
    if (n <= 0) return escape;
    pc::queueKeyBytes(buffer, static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) escape = escape || buffer[i] == 0x81;
    if (n < static_cast<int>(sizeof buffer)) return escape;
  }
}

bool ProgramPageRing(host::PageRoles& roles) {
  roles = host::PageRoles{PageRing.drawPage, PageRing.shownPage, PageRing.sparePage};
  return true;
}

// Draws the inside view (look: from the PC as it stands now, else the look
// before with the hand moved) for the worker to put on the page's canvas.
void ShowInside(bool look) {
  static host::InsideLook insideLook;
  if (look) {
    host::PageRoles roles{};
    ProgramPageRing(roles);
    host::LookInside(&roles, insideLook);
  }
  page.hand.clockState = page.clock.State();
  page.inside.resize(static_cast<size_t>(host::kInsideWidth) * host::kInsideHeight);
  host::DrawInside(insideLook, page.shown, page.hand, page.inside.data());
  // 0x00RRGGBB to the canvas's bytes R, G, B, A (little-endian).
  for (uint32_t& p : page.inside)
    p = 0xFF000000u | (p & 0xFFu) << 16 | (p & 0xFF00u) | (p >> 16 & 0xFFu);
  PageShowInside(reinterpret_cast<const uint8_t*>(page.inside.data()));
}

void ResumeClock() {
  const int64_t host = host::HostNowNs();
  if (page.clock.Resume(host, host - pc::pacedOriginNs()))
    pc::pacedStandAt(host, page.clock.anchorEmulatedNs);
}

// Puts the picture on the canvas if it differs from the one there; a new
// page on display counts as the next picture.
void ShowPicture(const pc::Picture& p) {
  bool flipped = page.flips.Flipped(p) && !p.textMode;
  if (flipped) host::CountPicture(page.session);
  bool black = p.blank || p.textMode;
  if (page.shown.Same(p)) {
    if (flipped)
      PageShowPicture(nullptr, page.session.picturesShown, 0, 0, 0, 0,
                      static_cast<double>(p.timeNs));
    return;
  }
  // Only the part that changed is drawn again: all of it after a palette
  // change or a change between black and a picture.
  int x0 = 0, y0 = 0, x1 = pc::kPictureWidth, y1 = pc::kPictureHeight;
  if (page.shown.have && !black && !page.shown.black &&
      std::memcmp(page.shown.dac, p.dac, sizeof page.shown.dac) == 0) {
    x0 = pc::kPictureWidth, y0 = pc::kPictureHeight, x1 = 0, y1 = 0;
    for (int y = 0; y < pc::kPictureHeight; ++y) {
      int first, end;
      host::ChangedColumns(page.shown.index[y], p.index[y], pc::kPictureWidth, first, end);
      if (first == end) continue;
      if (y < y0) y0 = y;
      y1 = y + 1;
      if (first < x0) x0 = first;
      if (end > x1) x1 = end;
    }
    if (x1 <= x0) x0 = y0 = x1 = y1 = 0;
  }
  page.shown.Take(p);
  host::ColoursRgba(page.shown.dac, page.shown.black, page.palette);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) page.rgba[y][x] = page.palette[page.shown.index[y][x]];
  }
  PageShowPicture(reinterpret_cast<const uint8_t*>(page.rgba),
                  flipped ? page.session.picturesShown : 0, x0, y0, x1, y1,
                  static_cast<double>(p.timeNs));
}

void OnPresent(const pc::Picture& p, void*) {
  ShowPicture(p);
  // The view whole some nine times a second, as in the window; paused, at
  // every retrace a step reaches.
  if (page.insideOpen && (++page.insideRetraces % 8 == 0 || page.clock.paused)) ShowInside(true);
  if (page.clock.paused) page.clock.stepped = false;  // a frame's step ends here: this is its look
}

// The paced clock's sleep: yield to the page's event loop until the host
// reaches untilHostNs. A timer wakes no earlier than asked; rounding up to
// whole milliseconds keeps it from waking just short and sleeping again.
// While the person holds the clock: slowed, until the slowed clock reaches
// what the PC waits for; paused, until a step or the end of the pause, the
// page's keys taken meanwhile where the clock stands (Escape goes on).
void HeldSleep(int64_t untilHostNs) {
  host::InsideClock& clock = page.clock;
  clock.SleepBegins(untilHostNs - pc::pacedOriginNs());
  if (clock.paused && clock.stepped) {
    clock.stepped = false;
    if (page.insideOpen) ShowInside(true);
  }
  for (int64_t now = host::HostNowNs(); clock.Waiting(now); now = host::HostNowNs()) {
    if (clock.paused) {
      emscripten_sleep(20);
      if (TakeKeys()) ResumeClock();
      continue;
    }
    const int64_t left = clock.HostAt(clock.sleepTargetNs) - now;
    emscripten_sleep(static_cast<unsigned>(std::min<int64_t>((left + 999'999) / 1'000'000, 20)));
  }
  const int64_t host = host::HostNowNs();
  pc::pacedStandAt(host, clock.SleepEnds(host));
}

void OnSleep(int64_t untilHostNs, void*) {
  if (page.clock.Holding()) {
    HeldSleep(untilHostNs);
    return;
  }
  int64_t left = untilHostNs - host::HostNowNs();
  if (left > 0) emscripten_sleep(static_cast<unsigned>((left + 999'999) / 1'000'000));
}

void OnHostEvents(void*) { TakeKeys(); }

void OnConsole(const char* text, size_t length, void*) {
  PageConsole(text, length);
  host::WriteText(page.text, text, length);
}

// Checks and points the driver at run; on success it becomes the page's
// model. Returns 0, or the launcher's exit code for the refusal; either way
// with what to say in page.modelText.
int UseModel(host::ModelRun& run) {
  std::string notes, message;
  int exitCode = 0;
  // The check points the driver at the bytes only when it accepts them.
  if (!host::PrepareModelRun(run, notes, message, exitCode)) {
    page.modelText = message;
    return exitCode;
  }
  // The bytes' buffers move with the vectors: the driver's pointer stays good.
  page.model = std::move(run);
  page.ownModel = true;
  page.modelText = notes;
  while (!page.modelText.empty() && page.modelText.back() == '\n') page.modelText.pop_back();
  return 0;
}

}  // namespace

extern "C" {

// One run of the program; resolves to its exit code. The page calls it
// again for "run again": the PC is reset at the start of every run.
EMSCRIPTEN_KEEPALIVE int unchained_run() {
  if (page.running) return -1;
  page.running = true;
  ::mkdir(kDosDirectory, 0777);
  ::chdir(kDosDirectory);
  page.session = host::Session{};
  page.session.options = &page.options;
  page.session.entry = DemoMain;
  page.session.pageRoles = ProgramPageRing;
  page.clock = host::InsideClock{};
  page.insideOpen = page.inspect;
  pc::watchEvents(page.insideOpen);
  page.shown.have = false;
  page.flips = {};
  page.text = host::TextScreen{};
  const pc::HostHooks hooks{
      .present = OnPresent, .console = OnConsole, .sleep = OnSleep, .hostEvents = OnHostEvents};
  int exitCode = host::RunSystem(page.session, pc::ClockMode::kPaced, hooks);
  page.running = false;
  return exitCode;
}

// Press (down != 0) or release of the key a KeyboardEvent.code names, as
// set-1 bytes into buffer (room for 8); returns how many, 0 for keys the PC
// keyboard lacks.
EMSCRIPTEN_KEEPALIVE int unchained_key_bytes(const char* code, int down, uint8_t* buffer) {
  std::vector<uint8_t> bytes;
  host::AppendKeyEvent(bytes, host::UsbUsageOfKeyCode(code), down != 0);
  if (bytes.size() > 8) return 0;
  std::memcpy(buffer, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

// ?inspect: the inside view's keys are the page's, and it opens with the run.
EMSCRIPTEN_KEEPALIVE void unchained_inspect(int on) { page.inspect = on != 0; }

// A key the inside view keeps (the page sends it to the PC only if not):
// returns 1 if it does.
EMSCRIPTEN_KEEPALIVE int unchained_inside_key(const char* code, int down, int repeat) {
  const host::InsideKey key =
      page.inspect ? host::InsideKeyOf(host::UsbUsageOfKeyCode(code)) : host::InsideKey::kNone;
  if (key == host::InsideKey::kNone) return 0;
  if (!down || repeat || !page.running) return 1;
  if (key == host::InsideKey::kToggle) {
    page.insideOpen = !page.insideOpen;
    pc::watchEvents(page.insideOpen);
  } else if (key == host::InsideKey::kHelp) {
    page.hand.help = !page.hand.help;
  } else {
    const int64_t host = host::HostNowNs();
    if (page.clock.Press(key, host, host - pc::pacedOriginNs()))
      pc::pacedStandAt(host, page.clock.anchorEmulatedNs);
  }
  if (page.insideOpen) ShowInside(false);
  return 1;
}

// The mouse on the inside picture, in its pixels.
EMSCRIPTEN_KEEPALIVE void unchained_inside_mouse(int x, int y) {
  page.hand.mouseX = x;
  page.hand.mouseY = y;
  if (page.insideOpen && page.clock.paused) ShowInside(false);
}

// The layout of the picture in an area of w x h device pixels: out[0..3]
// the 4:3 rectangle, out[4] the whole-number upscale before the smooth step.
EMSCRIPTEN_KEEPALIVE void unchained_layout(int w, int h, int* out) {
  host::Rect r = host::PictureRect(w, h);
  out[0] = r.x;
  out[1] = r.y;
  out[2] = r.w;
  out[3] = r.h;
  out[4] = host::SharpScale(r);
}

// The screenshot pictures of the picture on display: the 1600x1200 4:3
// picture (its pointer returned) and, through palette, its 256 colours in
// 8 bits; the 320x200 picture is at unchained_picture().
EMSCRIPTEN_KEEPALIVE const uint8_t* unchained_screenshot(uint8_t* palette) {
  host::ShownPalette(page.shown.dac, page.shown.black, page.shownPalette);
  uint8_t rgb[256][3];
  host::Colours8(page.shownPalette, rgb);
  std::memcpy(palette, rgb, sizeof rgb);
  host::AspectPicture(page.shown.index, page.aspect);
  return &page.aspect[0][0];
}

EMSCRIPTEN_KEEPALIVE const uint8_t* unchained_picture() { return &page.shown.index[0][0]; }

// The emulated moment now, for the end of a recording's last picture.
EMSCRIPTEN_KEEPALIVE double unchained_now_ns() { return static_cast<double>(pc::nowNs()); }

// The runs that follow spin (a copy of) the 3DS file image of size bytes at
// bytes, named name, as --model does: checked first,
// with the default divisor. Returns 0 when it will be spun, with the divisor
// note in unchained_model_text(); otherwise the launcher's exit code for the
// refusal, with its message there, and the runs keep the model they had.
EMSCRIPTEN_KEEPALIVE int unchained_use_model(const uint8_t* bytes, int size, const char* name) {
  if (page.running) return -1;
  host::ModelRun run;
  run.bytes.assign(bytes, bytes + size);
  run.label = name;
  return UseModel(run);
}

// The page's model again with only the objects numbered in indices (as
// unchained_model_objects lists them, "0,3"): as --select with their names.
EMSCRIPTEN_KEEPALIVE int unchained_select_objects(const char* indices) {
  if (page.running || !page.ownModel) return -1;
  host::ModelRun run = page.model;
  run.select.clear();
  for (const char* p = indices; *p != '\0';) {
    char* end = nullptr;
    const unsigned long i = std::strtoul(p, &end, 10);
    if (end == p) break;
    p = *end == ',' ? end + 1 : end;
    if (i >= run.summary.objects.size()) continue;
    const std::string& name = run.summary.objects[i].name;
    bool named = false;
    for (const std::string& n : run.select) named = named || summary::Selects({n}, name);
    if (!named) run.select.push_back(name);
  }
  if (run.select.empty() || run.select.size() > 10) {
    page.modelText =
        run.select.empty() ? "no object ticked" : "the program takes ten object names at most";
    return host::kModelSelectsNothing;
  }
  return UseModel(run);
}

// The page's model's objects with a mesh, one a line, "index TAB name TAB
// vertices TAB faces TAB 1 if the advice's --select takes it", names as
// Printable shows them.
EMSCRIPTEN_KEEPALIVE const char* unchained_model_objects() {
  static std::string text;
  text.clear();
  if (!page.ownModel) return text.c_str();
  const std::vector<std::string> fitting = summary::FittingSelection(page.model.summary);
  const auto& objects = page.model.summary.objects;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i].meshes.empty()) continue;
    text += std::to_string(i) + "\t" + host::Printable(objects[i].name) + "\t" +
            std::to_string(objects[i].vertices) + "\t" + std::to_string(objects[i].faces) + "\t" +
            (!fitting.empty() && summary::Selects(fitting, objects[i].name) ? "1" : "0") + "\n";
  }
  return text.c_str();
}

// After a run of the page's model that met a loader limit: why nothing was
// shown, in a few words ("" otherwise).
EMSCRIPTEN_KEEPALIVE const char* unchained_not_spun() {
  static std::string text;
  text = page.ownModel && !page.model.limitMessage.empty() ? host::NotSpunReason(page.model) : "";
  return text.c_str();
}

// The PC's text screen after the last run, 640x400 RGBA.
EMSCRIPTEN_KEEPALIVE const uint8_t* unchained_text_screen() {
  host::DrawText(page.text, &page.textDots[0][0]);
  return reinterpret_cast<const uint8_t*>(page.textDots);
}

// Back to the stored model.
EMSCRIPTEN_KEEPALIVE void unchained_use_stored_model() {
  if (page.running) return;
  UseStoredModel();
  page.model = host::ModelRun{};
  page.ownModel = false;
}

// The last model's note or refusal, and after a run that met a loader limit
// the line that says what the file holds and what would fit ("" if none).
EMSCRIPTEN_KEEPALIVE const char* unchained_model_text() { return page.modelText.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* unchained_limit_advice() {
  static std::string advice;
  advice.clear();
  if (page.ownModel && !page.model.limitMessage.empty()) {
    for (const std::string& line : host::LimitAdvice(page.model))
      advice += (advice.empty() ? "" : "\n") + line;
  }
  return advice.c_str();
}

}  // extern "C"
