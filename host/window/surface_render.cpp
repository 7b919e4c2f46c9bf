// The window's drawing without a renderer (see surface_render.h).
#include "host/window/surface_render.h"

#include <cstring>
#include <vector>

#include "host/core/changed_columns.h"
#include "host/window/x11_present.h"

namespace host {

namespace {

constexpr int kWidth = pc::kPictureWidth;
constexpr int kHeight = pc::kPictureHeight;

// Without a renderer on X11, pictures go out through shared memory without
// a round trip each (see x11_present.h); SDL's window surface otherwise.
X11Present x11;
SDL_Surface* x11Surface = nullptr;  // wraps x11's buffer

SDL_Surface* DrawingSurface(SDL_Window* window) {
  if (!x11.IsOpen()) return SDL_GetWindowSurface(window);
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  int pitch = 0;
  uint32_t* pixels = x11.Pixels(w, h, pitch);
  if (pixels == nullptr) {
    if (x11Surface != nullptr) SDL_FreeSurface(x11Surface);
    x11Surface = nullptr;
    return SDL_GetWindowSurface(window);  // the server refused: SDL's way from now on
  }
  if (x11Surface == nullptr || x11Surface->pixels != pixels || x11Surface->w != w ||
      x11Surface->h != h) {
    if (x11Surface != nullptr) SDL_FreeSurface(x11Surface);
    x11Surface =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, pitch, SDL_PIXELFORMAT_RGB888);
  }
  return x11Surface;
}

// The whole window (bands nullptr) or the count rectangles changed.
void ShowSurface(SDL_Window* window, const Band* bands, size_t count) {
  if (x11.IsOpen() && x11Surface != nullptr) {
    const Band whole{0, x11Surface->h, 0, x11Surface->w};
    x11.Put(bands != nullptr ? bands : &whole, bands != nullptr ? count : 1);
  } else if (bands == nullptr) {
    SDL_UpdateWindowSurface(window);
  } else {
    static std::vector<SDL_Rect> rects;
    rects.clear();
    for (size_t i = 0; i < count; ++i) {
      const Band& b = bands[i];
      rects.push_back(SDL_Rect{b.left, b.top, b.right - b.left, b.bottom - b.top});
    }
    SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(rects.size()));
  }
}

// A rectangle more to put costs the server about as much as copying this
// many pixels more (a request to decode, a drawable and a GC to look up).
constexpr int64_t kJoinPixels = 4096;

// Tables per axis hold the two sources and the weight (0..256) of the
// second.
RowScaler columns;  // each source row to the output width
std::vector<AxisStep> rowSteps;
SDL_Rect surfaceDest{};

// Only the source pixels that differ from the picture drawn last are scaled
// again, and only the window pixels they reach are written and sent.
uint8_t surfaceIndex[kHeight][kWidth];
uint32_t surfaceArgb[256];
// Changed source columns [changedFirst, changedEnd) of each source row, and
// the window columns [reachFirst, reachEnd) they reach.
int changedFirst[kHeight], changedEnd[kHeight];
int reachFirst[kHeight], reachEnd[kHeight];

// Each source row's changed columns (all of them when allRows) and the
// window columns they reach noted, the picture kept as the one drawn; false
// when no source pixel changed.
bool NoteChangedRows(const uint8_t (&index)[pc::kPictureHeight][pc::kPictureWidth], bool allRows) {
  bool any = false;
  for (int y = 0; y < kHeight; ++y) {
    if (allRows) {
      changedFirst[y] = 0;
      changedEnd[y] = kWidth;
    } else {
      ChangedColumns(surfaceIndex[y], index[y], kWidth, changedFirst[y], changedEnd[y]);
    }
    if (changedFirst[y] == changedEnd[y]) {
      reachFirst[y] = reachEnd[y] = 0;
      continue;
    }
    any = true;
    reachFirst[y] = columns.firstReaching[static_cast<size_t>(changedFirst[y])];
    reachEnd[y] = columns.firstPast[static_cast<size_t>(changedEnd[y])];
    if (reachFirst[y] >= reachEnd[y])
      reachFirst[y] = reachEnd[y] = 0;  // no window column samples them
    std::memcpy(surfaceIndex[y], index[y], kWidth);
  }
  return any;
}

// Source rows scaled to the window's width as the window rows drawn in
// order need them: a window row samples one source row or two neighbours,
// and its successors the same or the next ones, so two lines that stay in
// the cache are all it takes, each source row scaled once a picture over
// the window columns [needFirst, needEnd) that any window row takes of it.
struct ScaledLine {
  int row = -1;  // the source row, -1 for none
  std::vector<uint32_t> pixels;
};
ScaledLine lines[2];
int needFirst[kHeight], needEnd[kHeight];

// Source row y scaled, leaving the line of source row keep as it is.
const uint32_t* ScaledRow(const uint32_t (&argb)[256], const uint8_t* index, int y, int keep) {
  for (ScaledLine& l : lines) {
    if (l.row == y) return l.pixels.data();
  }
  ScaledLine& l = lines[0].row != keep ? lines[0] : lines[1];
  const int first = columns.steps[static_cast<size_t>(needFirst[y])].a;
  const int end = columns.steps[static_cast<size_t>(needEnd[y] - 1)].b + 1;
  columns.ScaleRow(argb, index, first, end, l.pixels.data());
  l.row = y;
  return l.pixels.data();
}

// Window rows [0, h) of the picture: the columns [rowLo, rowHi) of each
// that its changed source pixels reach, and what each source row must be
// scaled over for them.
void NoteRowsToDraw(int h, std::vector<int>& rowLo, std::vector<int>& rowHi) {
  for (int y = 0; y < kHeight; ++y) needFirst[y] = needEnd[y] = 0;
  auto need = [](int y, int lo, int hi) {
    if (needFirst[y] == needEnd[y] || lo < needFirst[y]) needFirst[y] = lo;
    if (hi > needEnd[y]) needEnd[y] = hi;
  };
  for (int r = 0; r < h; ++r) {
    const AxisStep& st = rowSteps[static_cast<size_t>(r)];
    int lo = reachFirst[st.a], hi = reachEnd[st.a];
    if (st.weight != 0 && reachFirst[st.b] != reachEnd[st.b]) {
      if (lo == hi || reachFirst[st.b] < lo) lo = reachFirst[st.b];
      if (reachEnd[st.b] > hi) hi = reachEnd[st.b];
    }
    if (lo >= hi) lo = hi = 0;
    rowLo[static_cast<size_t>(r)] = lo;
    rowHi[static_cast<size_t>(r)] = hi;
    if (lo == hi) continue;
    need(st.a, lo, hi);
    if (st.weight != 0) need(st.b, lo, hi);
  }
}

}  // namespace

void RenderToSurface(SDL_Window* window, const uint32_t (&argb)[256],
                     const uint8_t (&index)[pc::kPictureHeight][pc::kPictureWidth],
                     bool fullRedraw) {
  SDL_Surface* surface = DrawingSurface(window);
  if (surface == nullptr) return;
  SDL_Rect dest = WindowPictureRect(surface->w, surface->h);
  if (dest.w <= 0 || dest.h <= 0) return;
  const size_t w = static_cast<size_t>(dest.w);
  if (fullRedraw || dest.w != surfaceDest.w || dest.h != surfaceDest.h ||
      columns.steps.size() != w) {
    int k = WindowSharpScale(dest);
    columns.Build(kWidth, dest.w, k);
    BuildAxis(rowSteps, kHeight, dest.h, k);
    surfaceDest = dest;
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    fullRedraw = true;
  }
  bool allRows = fullRedraw || std::memcmp(surfaceArgb, argb, sizeof surfaceArgb) != 0;
  std::memcpy(surfaceArgb, argb, sizeof surfaceArgb);
  if (!NoteChangedRows(index, allRows) && !fullRedraw) return;
  for (ScaledLine& l : lines) {
    l.row = -1;
    l.pixels.resize(w);
  }
  bool direct = surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0x00FF0000u &&
                surface->format->Gmask == 0x0000FF00u && surface->format->Bmask == 0x000000FFu;
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  static std::vector<uint32_t> line;
  line.resize(w);
  // Each window row's changed columns, which the rectangles sent cover.
  static std::vector<int> rowLo, rowHi;
  rowLo.resize(static_cast<size_t>(dest.h));
  rowHi.resize(static_cast<size_t>(dest.h));
  NoteRowsToDraw(dest.h, rowLo, rowHi);
  for (int r = 0; r < dest.h; ++r) {
    const int lo = rowLo[static_cast<size_t>(r)], hi = rowHi[static_cast<size_t>(r)];
    if (lo >= hi) continue;
    const AxisStep& st = rowSteps[static_cast<size_t>(r)];
    const size_t x0 = static_cast<size_t>(lo), x1 = static_cast<size_t>(hi);
    const uint32_t* upper = ScaledRow(argb, index[st.a], st.a, st.weight != 0 ? st.b : -1);
    const uint32_t* lower = st.weight != 0 ? ScaledRow(argb, index[st.b], st.b, st.a) : upper;
    auto* row = reinterpret_cast<uint8_t*>(surface->pixels) +
                static_cast<size_t>(dest.y + r) * static_cast<size_t>(surface->pitch);
    if (direct) {
      // Straight into the surface: each pixel written once.
      uint8_t* out = row + (static_cast<size_t>(dest.x) + x0) * 4;
      if (st.weight != 0) {
        MixRow(upper + x0, lower + x0, st.weight, reinterpret_cast<uint32_t*>(out), x1 - x0);
      } else {
        std::memcpy(out, upper + x0, (x1 - x0) * 4);
      }
      continue;
    }
    const uint32_t* src = upper;
    if (st.weight != 0) {
      MixRow(upper + x0, lower + x0, st.weight, line.data() + x0, x1 - x0);
      src = line.data();
    }
    for (size_t x = x0; x < x1; ++x) {
      uint32_t c = src[x];
      uint32_t mapped = SDL_MapRGB(surface->format, static_cast<uint8_t>(c >> 16),
                                   static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
      std::memcpy(row + (static_cast<size_t>(dest.x) + x) * surface->format->BytesPerPixel, &mapped,
                  surface->format->BytesPerPixel);
    }
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (fullRedraw) {
    ShowSurface(window, nullptr, 0);
  } else {
    static std::vector<Band> bands;
    CoverChangedRows(rowLo.data(), rowHi.data(), dest.h, kJoinPixels, bands);
    for (Band& b : bands) {
      b.top += dest.y;
      b.bottom += dest.y;
      b.left += dest.x;
      b.right += dest.x;
    }
    if (!bands.empty()) ShowSurface(window, bands.data(), bands.size());
  }
}

void PutRgbToSurface(SDL_Window* window, const uint32_t* pixels, int w, int h, const SDL_Rect& part,
                     bool whole) {
  SDL_Surface* surface = DrawingSurface(window);
  if (surface == nullptr) return;
  const SDL_Rect dest = FitRect(w, h, surface->w, surface->h);
  if (dest.w <= 0 || dest.h <= 0) return;
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), w, h, 32,
                                                           w * 4, SDL_PIXELFORMAT_RGB888);
  if (source == nullptr) return;
  if (whole && (dest.w != surface->w || dest.h != surface->h)) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
  }
  SDL_Rect from = part;
  SDL_Rect to{dest.x + part.x * dest.w / w, dest.y + part.y * dest.h / h, part.w * dest.w / w,
              part.h * dest.h / h};
  if (dest.w == w && dest.h == h) {
    SDL_BlitSurface(source, &from, surface, &to);
  } else {
    SDL_BlitScaled(source, &from, surface, &to);
  }
  SDL_FreeSurface(source);
  const Band drawn{to.y, to.y + to.h, to.x, to.x + to.w};
  ShowSurface(window, whole ? nullptr : &drawn, 1);
}

void OpenSurfacePresenter(const char* displayName, unsigned long window) {
  x11.Open(displayName, window);
}

void CloseSurfacePresenter() {
  if (x11Surface != nullptr) SDL_FreeSurface(x11Surface);
  x11Surface = nullptr;
  x11.Close();
}

}  // namespace host
