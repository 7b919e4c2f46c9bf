// The timing picture: runs the system in virtual time, as the recorder and a
// trace do, reads the port and interrupt trace as it grows, and draws one
// stretch of it as an SVG time axis: the timer interrupts with their
// SubTicks count, the retrace wait of every seventh and the frame tick it
// ends with, the main flow's FlipPages, frame wait and drawing, and the
// displayed frames with the page each one shows.
//
// Everything drawn is read off the emulated devices: interrupts and port
// accesses from the trace, retrace starts and latched start addresses from
// the adapter's scan-out. Each element carries its times in data-ns
// attributes, so the picture can be checked against a trace of the run.
#include "host/timeline/timeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/pictures.h"
#include "host/core/timing_spans.h"
#include "host/native/output_file.h"
#include "host/native/progress.h"
#include "host/printable.h"

namespace host {
namespace {

struct Shown {
  int64_t ns;  // retrace start: the start address is latched
  unsigned page;
  long picture;  // 0 while the first (cleared) page is shown
  bool isNew;
};

struct Timeline {
  Session* session = nullptr;
  int64_t fromNs = 0, toNs = 0;
  bool endQueued = false;

  // The picture's contents.
  TimingSpans spans;
  std::vector<Shown> shown;

  PageFlips latches;
  long pictures = 0;
  Shown shownBefore{};
  bool haveShownBefore = false;
};

Timeline tl;

void ReadTrace() {
  size_t count = 0;
  const pc::TraceEvent* events = pc::traceEvents(count);
  for (size_t i = 0; i < count; ++i) tl.spans.Take(events[i]);
  pc::traceClear();
}

void OnPresent(const pc::Picture& picture, void*) {
  ReadTrace();
  bool isNew = tl.latches.Flipped(picture) && !picture.textMode;
  if (isNew) {
    ++tl.pictures;
    CountPicture(*tl.session);
  }
  if (picture.textMode) return;
  Shown shown{picture.timeNs, picture.startAddress, tl.pictures, isNew};
  if (picture.timeNs < tl.fromNs) {
    tl.shownBefore = shown;  // on the screen when the stretch begins
    tl.haveShownBefore = true;
  } else if (picture.timeNs < tl.toNs) {
    if (tl.shown.empty() && tl.haveShownBefore) tl.shown.push_back(tl.shownBefore);
    tl.shown.push_back(shown);
  }
}

const char* ProgressText(void*) {
  static char text[96];
  std::snprintf(text, sizeof text, "timeline: the run at %.0f ms, drawing from %.0f ms",
                static_cast<double>(pc::nowNs()) / 1e6, static_cast<double>(tl.fromNs) / 1e6);
  return text;
}

void OnPoll(void*) {
  // RunSystem's reset stops every trace: the one kept in memory starts at
  // the first poll, well before the timer handler is installed.
  pc::traceToMemory(true);
  ProgressNote(ProgressText, nullptr);
  int64_t now = pc::nowNs();
  FeedScriptedKeys(*tl.session, now);
  if (!tl.endQueued && now >= tl.toNs) {
    // Past the stretch: end the run on its orderly path.
    tl.endQueued = true;
    TapEscape();
  }
}

void OnConsole(const char* text, size_t length, void*) { WriteAll(1, text, length); }

// ---- Drawing ----------------------------------------------------------------

constexpr double kLeft = 150, kPlotWidth = 1000, kWidth = kLeft + kPlotWidth + 30;

struct Svg {
  std::string text;
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text += line;
  }
};

double X(int64_t ns) {
  double x = kLeft + kPlotWidth * static_cast<double>(ns - tl.fromNs) /
                         static_cast<double>(tl.toNs - tl.fromNs);
  return std::fmin(std::fmax(x, kLeft), kLeft + kPlotWidth);
}

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

const char* PageColour(unsigned page) {
  switch (page) {
    case 0x0000:
      return "#cfe3f6";
    case 0x4000:
      return "#d8efd0";
    case 0x8000:
      return "#f6e0c8";
    default:
      return "#e4e4e4";
  }
}

// Where the picture's parts go: three lanes, the axis under them, the
// legend under that.
struct Geometry {
  double laneHeight = 44;
  double top = 64;
  double yDisplay = top, yTimer = top + laneHeight, yMain = top + 2 * laneHeight;
  double axisY = top + 3 * laneHeight + 8;
  double height = axisY + 92;
};

// The document, the title and what the picture shows, and the lanes' names.
void DrawHeading(Svg& s, const Geometry& g) {
  s.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  s.add(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
      "font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"11\">\n",
      kWidth, g.height, kWidth, g.height);
  s.add("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
  s.add(
      "<text x=\"%.0f\" y=\"22\" font-size=\"14\" font-weight=\"bold\">Unchained: %.0f to %.0f ms of emulated "
      "time</text>\n",
      kLeft, Ms(tl.fromNs), Ms(tl.toNs));
  s.add(
      "<text x=\"%.0f\" y=\"40\" fill=\"#444\">Every seventh timer interrupt waits in TimerHandler for the "
      "vertical retrace, restarts the timer there and counts a frame tick; the main flow flips pages, waits "
      "for that tick, then draws.</text>\n",
      kLeft);

  // Lane names.
  auto lane = [&](double y, const char* name, const char* detail) {
    s.add("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", kLeft,
          y + g.laneHeight - 4, kLeft + kPlotWidth, y + g.laneHeight - 4);
    s.add("<text x=\"8\" y=\"%.1f\" font-weight=\"bold\">%s</text>\n", y + 16, name);
    s.add("<text x=\"8\" y=\"%.1f\" fill=\"#555\" font-size=\"10\">%s</text>\n", y + 30, detail);
  };
  lane(g.yDisplay, "display", "pictures shown, by page");
  lane(g.yTimer, "timer IRQ0", "SubTicks; retrace wait");
  lane(g.yMain, "main flow", "RenderFrame");
}

// Displayed frames: each from its retrace start to the next.
void DrawDisplay(Svg& s, const Geometry& g) {
  s.add("<g class=\"display\">\n");
  for (size_t i = 0; i < tl.shown.size(); ++i) {
    const Shown& f = tl.shown[i];
    int64_t end = i + 1 < tl.shown.size() ? tl.shown[i + 1].ns : tl.toNs;
    double x0 = X(f.ns), x1 = X(end);
    s.add(
        "<rect class=\"frame\" data-ns=\"%lld\" data-page=\"%04X\" data-picture=\"%ld\" data-new=\"%d\" "
        "x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"24\" fill=\"%s\" stroke=\"#888\" stroke-width=\"0.5\"/>\n",
        static_cast<long long>(f.ns), f.page, f.picture, f.isNew ? 1 : 0, x0, g.yDisplay + 4,
        x1 - x0, PageColour(f.page));
    if (x1 - x0 > 60) {
      if (f.picture == 0) {
        s.add("<text x=\"%.2f\" y=\"%.1f\" font-size=\"10\">%04Xh</text>\n", x0 + 4,
              g.yDisplay + 20, f.page);
      } else {
        s.add("<text x=\"%.2f\" y=\"%.1f\" font-size=\"10\">picture %ld%s: %04Xh</text>\n", x0 + 4,
              g.yDisplay + 20, f.picture, f.isNew ? "" : " again", f.page);
      }
    }
    // The retrace start, where the adapter latches the start address.
    if (f.ns < tl.fromNs) continue;
    s.add(
        "<line class=\"retrace\" data-ns=\"%lld\" x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" "
        "stroke=\"#000\" stroke-width=\"%s\"/>\n",
        static_cast<long long>(f.ns), x0, g.yDisplay, x0, g.axisY, f.isNew ? "1.2" : "0.6");
  }
  s.add("</g>\n");
}

// Timer interrupts, the retrace waits and the frame ticks. wordsFit: the
// interrupts' counts are written.
void DrawTimer(Svg& s, const Geometry& g, bool wordsFit) {
  s.add("<g class=\"timer\">\n");
  for (const TimingSpans::Wait& w : tl.spans.waits) {
    double x0 = X(w.fromNs), x1 = X(w.toNs);
    s.add(
        "<rect class=\"wait\" data-from-ns=\"%lld\" data-to-ns=\"%lld\" data-reads=\"%ld\" x=\"%.2f\" y=\"%.1f\" "
        "width=\"%.2f\" height=\"12\" fill=\"#f4b8b8\"/>\n",
        static_cast<long long>(w.fromNs), static_cast<long long>(w.toNs), w.reads, x0,
        g.yTimer + 20, x1 - x0);
    if (x1 - x0 > 90) {
      s.add("<text x=\"%.2f\" y=\"%.1f\" font-size=\"9\">wait: %ld reads of 3DAh</text>\n", x0 + 3,
            g.yTimer + 30, w.reads);
    }
  }
  for (const TimingSpans::Irq& q : tl.spans.irqs) {
    double x = X(q.ns);
    if (q.line != 0) {
      s.add(
          "<line class=\"irq%d\" data-ns=\"%lld\" x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" "
          "stroke=\"#a0a\"/>\n",
          q.line, static_cast<long long>(q.ns), x, g.yMain + 2, x, g.yMain + 12);
      continue;
    }
    s.add(
        "<line class=\"irq0\" data-ns=\"%lld\" data-subticks=\"%d\" x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" "
        "stroke=\"#c33\"/>\n",
        static_cast<long long>(q.ns), q.subTicks, x, g.yTimer + 4, x, g.yTimer + 18);
    if (wordsFit) {
      s.add(
          "<text x=\"%.2f\" y=\"%.1f\" font-size=\"8\" text-anchor=\"middle\" fill=\"#c33\">%d</text>\n",
          x + 4, g.yTimer + 12, q.subTicks);
    }
  }
  for (int64_t t : tl.spans.ticks) {
    double x = X(t);
    s.add("<path class=\"tick\" data-ns=\"%lld\" d=\"M%.2f %.1f l-4 -7 h8 z\" fill=\"#06c\"/>\n",
          static_cast<long long>(t), x, g.yMain + 4);
  }
  s.add("</g>\n");
}

// Spans of the main flow as boxes of class cls painted so, each wide enough
// named by label.
void DrawMainSpans(Svg& s, const Geometry& g, const std::vector<TimingSpans::Span>& spans,
                   const char* cls, const char* paint, const char* label, const char* labelPaint,
                   double labelFrom) {
  for (const TimingSpans::Span& span : spans) {
    const double x = X(span.fromNs), width = X(span.toNs) - x;
    s.add(
        "<rect class=\"%s\" data-from-ns=\"%lld\" data-to-ns=\"%lld\" x=\"%.2f\" y=\"%.1f\" "
        "width=\"%.2f\" height=\"14\" %s/>\n",
        cls, static_cast<long long>(span.fromNs), static_cast<long long>(span.toNs), x,
        g.yMain + 14, width, paint);
    if (width > labelFrom) {
      s.add("<text x=\"%.2f\" y=\"%.1f\" font-size=\"9\"%s>%s</text>\n", x + 3, g.yMain + 24,
            labelPaint, label);
    }
  }
}

// The main flow: its waits for a frame tick, its drawing, its page flips.
void DrawMainFlow(Svg& s, const Geometry& g, bool wordsFit) {
  s.add("<g class=\"main\">\n");
  DrawMainSpans(s, g, tl.spans.frameWaits, "framewait",
                "fill=\"#eee\" stroke=\"#bbb\" stroke-width=\"0.5\"", "wait for FrameTicks",
                " fill=\"#555\"", 80);
  DrawMainSpans(s, g, tl.spans.draws, "draw", "fill=\"#9cc7ea\"", "clear + draw", "", 60);
  for (const TimingSpans::Flip& f : tl.spans.flips) {
    double x = X(f.ns);
    s.add(
        "<line class=\"flip\" data-ns=\"%lld\" data-page=\"%04X\" x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" "
        "stroke=\"#080\" stroke-width=\"1.5\"/>\n",
        static_cast<long long>(f.ns), f.page, x, g.yMain + 10, x, g.yMain + 34);
    if (wordsFit) {
      s.add("<text x=\"%.2f\" y=\"%.1f\" font-size=\"9\" fill=\"#080\">FlipPages: %04Xh</text>\n",
            x + 2, g.yMain + 40, f.page);
    }
  }
  s.add("</g>\n");
}

// The axis, in ms of emulated time.
void DrawAxis(Svg& s, const Geometry& g) {
  s.add("<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#000\"/>\n", kLeft, g.axisY,
        kLeft + kPlotWidth, g.axisY);
  int64_t spanMs = (tl.toNs - tl.fromNs) / 1'000'000;
  // At most about 20 labels of "NNNN ms".
  int64_t stepMs = spanMs <= 20     ? 1
                   : spanMs <= 200  ? 10
                   : spanMs <= 500  ? 50
                   : spanMs <= 1000 ? 100
                   : spanMs <= 5000 ? 500
                                    : 1000;
  for (int64_t ms = (tl.fromNs / 1'000'000 + stepMs - 1) / stepMs * stepMs;
       ms * 1'000'000 <= tl.toNs; ms += stepMs) {
    double x = X(ms * 1'000'000);
    s.add("<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"#000\"/>\n", x, g.axisY,
          x, g.axisY + 5);
    s.add("<text x=\"%.2f\" y=\"%.1f\" text-anchor=\"middle\">%lld ms</text>\n", x, g.axisY + 17,
          static_cast<long long>(ms));
  }
}

// What the stretch shows, measured in it, and the legend.
void DrawLegend(Svg& s, const Geometry& g) {
  double timerPeriod = 0, framePeriod = 0;
  int timerGaps = 0, frameGaps = 0;
  for (size_t i = 1; i < tl.spans.irqs.size(); ++i) {
    // The gaps between interrupts 1 to 7 of one count: whole timer periods.
    if (tl.spans.irqs[i].line == 0 && tl.spans.irqs[i].subTicks >= 2) {
      size_t j = i;
      while (j > 0 && tl.spans.irqs[j - 1].line != 0) --j;
      if (j == 0 || tl.spans.irqs[j - 1].subTicks != tl.spans.irqs[i].subTicks - 1) continue;
      timerPeriod += static_cast<double>(tl.spans.irqs[i].ns - tl.spans.irqs[j - 1].ns);
      ++timerGaps;
    }
  }
  for (size_t i = 1; i < tl.shown.size(); ++i, ++frameGaps) {
    framePeriod += static_cast<double>(tl.shown[i].ns - tl.shown[i - 1].ns);
  }
  double legendY = g.axisY + 40;
  if (timerGaps > 0 && frameGaps > 0) {
    timerPeriod /= timerGaps;
    framePeriod /= frameGaps;
    double tickPeriod = framePeriod;
    if (tl.spans.ticks.size() >= 2) {
      tickPeriod = static_cast<double>(tl.spans.ticks.back() - tl.spans.ticks.front()) /
                   static_cast<double>(tl.spans.ticks.size() - 1);
    }
    s.add(
        "<text x=\"%.0f\" y=\"%.1f\">A timer period is %.3f ms, seven are %.2f ms; a displayed frame is %.2f ms. "
        "The restart's control word sets the timer's output high at once: in the low half of the square</text>\n",
        kLeft, legendY, timerPeriod / 1e6, 7 * timerPeriod / 1e6, framePeriod / 1e6);
    s.add(
        "<text x=\"%.0f\" y=\"%.1f\">wave a timer request, taken after the tick. So the seventh interrupt comes "
        "six periods (%.2f ms) on, before the next retrace: ticks and new pictures fall %.2f ms apart.</text>\n",
        kLeft, legendY + 15, 6 * timerPeriod / 1e6, tickPeriod / 1e6);
  }
  s.add("<g font-size=\"10\" transform=\"translate(%.0f %.1f)\">\n", kLeft, legendY + 32);
  s.add(
      "<line x1=\"0\" y1=\"-8\" x2=\"0\" y2=\"2\" stroke=\"#000\"/><text x=\"5\" y=\"0\">retrace start "
      "(start address latched)</text>\n");
  s.add(
      "<line x1=\"200\" y1=\"-8\" x2=\"200\" y2=\"2\" stroke=\"#c33\"/><text x=\"205\" y=\"0\">timer interrupt "
      "and SubTicks</text>\n");
  s.add(
      "<path d=\"M380 2 l-4 -7 h8 z\" fill=\"#06c\"/><text x=\"388\" y=\"0\">frame tick (FrameTicks + 1)</text>\n");
  s.add(
      "<rect x=\"550\" y=\"-8\" width=\"14\" height=\"10\" fill=\"#f4b8b8\"/><text x=\"568\" y=\"0\">retrace "
      "wait, interrupts off</text>\n");
  s.add(
      "<rect x=\"720\" y=\"-8\" width=\"14\" height=\"10\" fill=\"#9cc7ea\"/><text x=\"738\" y=\"0\">clear and "
      "draw the next page</text>\n");
  if (std::any_of(tl.spans.irqs.begin(), tl.spans.irqs.end(),
                  [](const TimingSpans::Irq& q) { return q.line != 0; })) {
    s.add(
        "<line x1=\"905\" y1=\"-8\" x2=\"905\" y2=\"2\" stroke=\"#a0a\"/><text x=\"910\" y=\"0\">IRQ1 (a "
        "key)</text>\n");
  }
  s.add("</g>\n");
}

std::string Draw() {
  Svg s;
  const Geometry g;
  DrawHeading(s, g);
  DrawDisplay(s, g);

  // The interrupts' counts and the flips' pages only where they fit, on
  // spans up to 250 ms (4 px a ms); the marks and their data always.
  const bool wordsFit = tl.toNs - tl.fromNs <= 250'000'000;

  DrawTimer(s, g, wordsFit);
  DrawMainFlow(s, g, wordsFit);
  DrawAxis(s, g);
  DrawLegend(s, g);
  s.add("</svg>\n");
  return s.text;
}

}  // namespace

int RunTimeline(Session& session) {
  const Options& o = *session.options;
  tl = Timeline{};
  tl.session = &session;
  tl.fromNs = o.timelineFromMs * 1'000'000;
  tl.toNs = tl.fromNs + o.timelineSpanMs * 1'000'000;
  tl.spans.fromNs = tl.fromNs;
  tl.spans.toNs = tl.toNs;
  const int64_t startNs = HostNowNs();
  const int64_t startCpuNs = ProcessCpuNs();
  auto finish = [&](int code) {
    if (o.stats) PrintStats(session, startNs, startCpuNs, "timeline");
    return code;
  };

  const std::string& path = o.timelineSvg;
  OutputFile out;
  std::string why;
  if (!CreateOutput(path, false, out, why)) {
    std::fprintf(stderr, "unchained: cannot create '%s': %s\n", Printable(path).c_str(),
                 why.c_str());
    return kCannotCreate;
  }

  const pc::HostHooks hooks{.present = OnPresent, .poll = OnPoll, .console = OnConsole};
  ProgressStart();
  int exitCode = RunSystem(session, pc::ClockMode::kVirtual, hooks);
  ProgressEnd();
  ReadTrace();
  pc::traceToMemory(false);
  pc::traceClear();

  if (pc::nowNs() < tl.fromNs) {
    // Ended (by a scripted Escape, an error) before the stretch began: an
    // empty picture would pass for a drawing of it.
    DiscardOutput(out);
    std::fprintf(stderr, "unchained: the run ended at %.0f ms, before %lld ms; '%s' not written\n",
                 static_cast<double>(pc::nowNs()) / 1e6, static_cast<long long>(o.timelineFromMs),
                 Printable(path).c_str());
    return finish(exitCode == 0 ? kOutputNotWritten : exitCode);
  }
  std::string svg = Draw();
  bool written = WriteAll(out.fd, svg.data(), svg.size());
  if (!written) {
    why = std::strerror(errno);
    DiscardOutput(out);
  } else {
    written = CommitOutput(out, why);
  }
  if (!written) {
    std::fprintf(stderr, "unchained: cannot write '%s': %s\n", Printable(path).c_str(),
                 why.c_str());
    return finish(exitCode == 0 ? kOutputNotWritten : exitCode);
  }
  size_t timerInterrupts =
      static_cast<size_t>(std::count_if(tl.spans.irqs.begin(), tl.spans.irqs.end(),
                                        [](const TimingSpans::Irq& q) { return q.line == 0; }));
  std::fprintf(
      stderr,
      "unchained: wrote %s: %lld to %lld ms, %zu timer interrupts, %zu frame ticks, %zu flips\n",
      Printable(path).c_str(), static_cast<long long>(o.timelineFromMs),
      static_cast<long long>(o.timelineFromMs + o.timelineSpanMs), timerInterrupts,
      tl.spans.ticks.size(), tl.spans.flips.size());
  return finish(exitCode);
}

}  // namespace host
