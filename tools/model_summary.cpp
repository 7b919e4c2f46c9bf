// What a 3DS file holds, by the chunk tree's own nesting.
#include "tools/model_summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "model3ds/chunk_ids.h"
#include "model3ds/little_endian.h"
#include "model3ds/lists.h"
#include "model3ds/load3ds.h"

namespace summary {

namespace {

using namespace chunk_id;

// The stored model's largest coordinate lands on 376 units: room inside the
// world's 400 for the rounding of any divisor.
constexpr double kTargetUnits = 376.0;
// Top calls itself for a main chunk found inside a main chunk, and a nested one costs a file only
// six bytes, so this bound keeps the stack depth independent of the input.
constexpr int kMaxDepth = 64;

// Le16, Le32 and Single do no range check of their own: the caller must first compare the position
// plus the width with the end of its chunk. Text checks its own bounds.
struct Reader {
  const uint8_t* b;
  size_t size;
  uint16_t Le16(size_t p) const { return ::Le16(b + p); }
  uint32_t Le32(size_t p) const { return ::Le32(b + p); }
  float Single(size_t p) const { return LeSingle(b + p); }
  // A zero-terminated string from p, within end; p is left after its zero.
  std::string Text(size_t& p, size_t end) const {
    size_t q = p;
    while (q < end && b[q] != 0) ++q;
    // Without a zero before end, the string takes all bytes up to end and p becomes end, so a p
    // that starts within the chunk never leaves it.
    std::string s(reinterpret_cast<const char*>(b + p), q - p);
    p = q < end ? q + 1 : q;
    return s;
  }
};

struct Walk {
  const Reader& r;
  FileSummary& out;

  // The chunks in [begin, end); for each, its body's bounds.
  template <typename Visit>
  void Chunks(size_t begin, size_t end, Visit visit) {
    size_t p = begin;
    while (p + 6 <= end) {
      const uint16_t id = r.Le16(p);
      const uint32_t length = r.Le32(p + 2);
      // The length includes the six header bytes. A smaller one cannot be a chunk, and a length of
      // 0 would keep p in place forever, so the walk of this range stops here.
      if (length < 6) return;
      size_t stop = p + length;
      if (stop > end) {
        // Only a range that reaches the end of the file can show a cut file; a child that overruns
        // its parent elsewhere is clipped without a note. The note is written before the visit, so
        // the outermost cut chunk is the one reported and the chunks inside it leave it alone.
        if (end == r.size && out.cutShort.empty()) {
          char note[160];
          std::snprintf(note, sizeof note,
                        "the file ends inside chunk %04X at offset %zu: its length %u runs to %zu, "
                        "the file has %zu bytes",
                        id, p, length, stop, r.size);
          out.cutShort = note;
        }
        stop = end;  // what there is of it
      }
      visit(p, id, p + 6, stop);
      p = stop;
    }
    // One to five bytes remain, too few for a header. With chunks ending at 17 in a 20-byte file,
    // the note gives offset 17.
    if (p < end && end == r.size && out.cutShort.empty() && p + 6 > end) {
      out.cutShort = "the file ends inside a chunk header at offset " + std::to_string(p);
    }
  }

  void Mesh(size_t at, size_t body, size_t end, ObjectSummary& o) {
    MeshSummary m;
    m.offset = static_cast<uint32_t>(at);
    Chunks(body, end, [&](size_t, uint16_t id, size_t b, size_t e) {
      if (id == kVertexList && b + 2 <= e) {
        // The sign matters: FFFFh becomes -1 and the list is skipped, so below this point n lies
        // between 1 and 32767.
        const int16_t n = static_cast<int16_t>(r.Le16(b));
        if (n <= 0) return;
        m.vertices += static_cast<uint32_t>(n);
        // The declared count is already added, so a short list still reports it in full. With n =
        // 10 and a 50-byte body, vertices grows by 10 but verticesInFile by 4, since 2 + 12 * 4 =
        // 50.
        for (int k = 0; k < n && b + 2 + 12 * (k + 1) <= e; ++k) {
          float xyz[3];
          bool finite = true;
          for (int a = 0; a < 3; ++a) {
            xyz[a] = r.Single(b + 2 + 12 * k + 4 * a);
            // One bad coordinate keeps the whole vertex out of the box, and notFinite grows by one
            // for that vertex, however many of its coordinates are bad.
            finite = finite && std::isfinite(xyz[a]);
          }
          ++m.verticesInFile;
          if (finite)
            m.box.Add(xyz);
          else
            ++m.notFinite;
        }
      } else if (id == kFaceList && b + 2 <= e) {
        const uint16_t n = r.Le16(b);
        m.faces += n;
        // Sub-chunks follow the face records of 8 bytes each: with n = 3 they begin 26 bytes into
        // the body. If the records already fill or overrun the body, there are none to walk.
        const size_t after = b + 2 + 8ull * n;
        // The check b + 2 <= e above keeps this subtraction from wrapping. With n = 100 and a
        // 42-byte body, (42 - 2) / 8 leaves 5 faces in the file.
        m.facesInFile += static_cast<uint32_t>(std::min<size_t>(n, (e - b - 2) / 8));
        if (after >= e) return;
        Chunks(after, e, [&](size_t, uint16_t sub, size_t sb, size_t se) {
          if (sub != kFaceMaterials) return;
          size_t p = sb;
          MaterialFaces mf;
          // Text moves p past the name, so the count stands at p and entry k at p + 2 + 2 * k. A
          // cut list keeps its declared count in faces while numbers holds just the entries
          // present.
          mf.material = r.Text(p, se);
          if (p + 2 <= se) mf.faces = r.Le16(p);
          for (size_t k = 0; k < mf.faces && p + 4 + 2 * k <= se; ++k) {
            mf.numbers.push_back(r.Le16(p + 2 + 2 * k));
          }
          m.materials.push_back(mf);
        });
      }
    });
    o.vertices += m.vertices;
    o.faces += m.faces;
    o.box.Add(m.box);
    o.meshes.push_back(m);
  }

  void Object(size_t at, size_t body, size_t end) {
    ObjectSummary o;
    o.offset = static_cast<uint32_t>(at);
    size_t p = body;
    // The name has no chunk header of its own; the sub-chunks start right after its zero, where
    // Text leaves p.
    o.name = r.Text(p, end);
    Chunks(p, end, [&](size_t sub, uint16_t id, size_t b, size_t e) {
      if (id == kTriangleMesh) Mesh(sub, b, e, o);
      if (id == kLight && b + kLightBytes <= e) {
        o.light = true;
        for (int a = 0; a < 3; ++a) o.lightPosition[a] = r.Single(b + 4 * a);
      }
      if (id == kCamera && b + kCameraBytes <= e) {
        o.camera = true;
        for (int a = 0; a < 3; ++a) {
          o.cameraPosition[a] = r.Single(b + 4 * a);
          o.cameraTarget[a] = r.Single(b + 12 + 4 * a);
        }
        o.cameraBank = r.Single(b + 24);
        o.cameraLens = r.Single(b + 28);
      }
    });
    out.box.Add(o.box);
    out.objects.push_back(o);
  }

  void Editor(size_t body, size_t end) {
    Chunks(body, end, [&](size_t at, uint16_t id, size_t b, size_t e) {
      if (id == kNamedObject) Object(at, b, e);
      if (id == kMaterial) {
        Chunks(b, e, [&](size_t, uint16_t sub, size_t sb, size_t se) {
          size_t p = sb;
          if (sub == kMaterialName) out.materials.push_back(r.Text(p, se));
        });
      }
    });
  }

  // The top of the file and the main chunk's body: the loader walks both.
  void Top(size_t begin, size_t end, int depth) {
    Chunks(begin, end, [&](size_t, uint16_t id, size_t b, size_t e) {
      if (id == kEditor) Editor(b, e);
      if (id == kKeyframer) out.keyframer = true;
      if (id == kMain && depth < kMaxDepth) Top(b, e, depth + 1);
    });
  }
};

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// What the objects a selection takes hold together.
struct Selected {
  uint32_t vertices = 0, faces = 0;
  Box box;
  // FitAdvice spells the limit as a literal 701 in its text, so a change to either constant must
  // be carried there by hand.
  bool Fits() const { return vertices <= ARRAY_MAXCOORDS + 1u && faces <= ARRAY_MAXFACES + 1u; }
};

Selected Take(const FileSummary& s, const std::vector<std::string>& selection) {
  Selected t;
  for (const ObjectSummary& o : s.objects) {
    if (!Selects(selection, o.name)) continue;
    t.vertices += o.vertices;
    t.faces += o.faces;
    t.box.Add(o.box);
  }
  return t;
}

// Whether --select with this object's name (which takes every object of
// that name) fits the lists with a mesh to show.
bool FitsAlone(const FileSummary& s, const ObjectSummary& o) {
  // Objects sharing a name are summed: two of 400 vertices each make 800 and do not fit. An object
  // with an empty name gives an empty slot, which selects nothing, so it never fits.
  const Selected t = Take(s, {o.name});
  return t.vertices != 0 && t.faces != 0 && t.Fits();
}

}  // namespace

void Box::Add(const float xyz[3]) {
  for (int a = 0; a < 3; ++a) {
    // The first point sets both corners; otherwise the initial zeros would stretch the box to the
    // origin.
    if (empty || xyz[a] < lo[a]) lo[a] = xyz[a];
    if (empty || xyz[a] > hi[a]) hi[a] = xyz[a];
  }
  empty = false;
}

void Box::Add(const Box& other) {
  // An empty box still holds zero corners, which must not be added as points. For a filled one,
  // its two corners are enough to cover it.
  if (other.empty) return;
  Add(other.lo);
  Add(other.hi);
}

double Box::LargestMagnitude() const {
  double m = 0;
  if (empty) return m;
  for (int a = 0; a < 3; ++a) {
    m = std::max({m, std::fabs(static_cast<double>(lo[a])), std::fabs(static_cast<double>(hi[a]))});
  }
  return m;
}

FileSummary Summarize(const uint8_t* data, size_t size) {
  FileSummary s;
  s.bytes = size;
  Reader r{data, size};
  // The size test comes first so that a file shorter than a header is never read.
  s.mainChunk = size >= 6 && r.Le16(0) == kMain;
  if (!s.mainChunk) return s;
  Walk w{r, s};
  w.Top(0, size, 0);
  return s;
}

bool Selects(const std::vector<std::string>& selection, const std::string& name) {
  const ShortString upper = UpperStr(MakeShortString(name.c_str()));
  for (const std::string& slot : selection) {
    // An empty slot ends the selection: {"A", "", "B"} takes A but not B, and {"", "*"} takes
    // nothing.
    if (slot.empty()) return false;
    if (slot == "*") return true;
    if (ShortStringEquals(UpperStr(MakeShortString(slot.c_str())), upper)) return true;
  }
  return false;
}

float FittingDivisor(const FileSummary& s, const std::vector<std::string>& selection) {
  const double largest = Take(s, selection).box.LargestMagnitude();
  // Zero means no finite vertex, or every one at the origin; no divisor can scale that to 376.
  if (largest == 0) return 0;
  // A largest coordinate of 752 gives exactly 2, and neither loop below moves it. A tiny magnitude
  // can round to 0 as a single, which the next check turns into the result 0.
  float d = static_cast<float>(largest / kTargetUnits);
  // The nearest single may land a hair either side of 376 units: step to the
  // neighbour that truncates to 376 itself.
  if (!(d > 0) || !std::isfinite(d)) return 0;
  while (std::trunc(largest / static_cast<double>(d)) > kTargetUnits) d = std::nextafter(d, 1e30f);
  while (std::trunc(largest / static_cast<double>(d)) < kTargetUnits) d = std::nextafter(d, 0.0f);
  return d;
}

std::string FitAdvice(const FileSummary& s, const std::vector<std::string>& selection,
                      float divisor) {
  const Selected taken = Take(s, selection);
  const uint32_t vertices = taken.vertices, faces = taken.faces;
  std::string advice;
  if (taken.Fits()) {
    advice += "the selection's " + std::to_string(vertices) + " vertices and " +
              std::to_string(faces) + " faces fit the lists (701 each)\n";
  } else {
    advice += "the selection holds " + std::to_string(vertices) + " vertices and " +
              std::to_string(faces) + " faces; the lists hold 701 of each\n";
    std::string fits;
    for (const ObjectSummary& o : s.objects) {
      if (!FitsAlone(s, o)) continue;
      const std::string option = "--select " + Printable(o.name);
      // Objects of one name share a line, because --select takes them together. The trailing space
      // keeps "Box" from being found inside "Box1".
      if (fits.find(option + " ") != std::string::npos) continue;
      const Selected alone = Take(s, {o.name});
      fits += "  " + option + " (" + std::to_string(alone.vertices) + " vertices, " +
              std::to_string(alone.faces) + " faces)\n";
    }
    advice += fits.empty() ? "no single object fits\n" : "these fit:\n" + fits;
  }
  // Size is judged separately from the counts, so a selection that overflows the lists still gets
  // its line about the world's limit.
  const double largest = taken.box.LargestMagnitude();
  if (largest > 0 && divisor > 0) {
    // The fraction is dropped before the comparison, so a result of 400.9 units counts as 400.
    const double units = std::trunc(largest / static_cast<double>(divisor));
    if (units > kWorldLimit) {
      advice += "the largest coordinate, " + Number(largest) + ", divided by " +
                ShortestDecimal(divisor) + " is " + Number(units) + " units; the world ends at " +
                std::to_string(kWorldLimit) + ": --divisor " +
                ShortestDecimal(FittingDivisor(s, selection)) + " fits\n";
    } else {
      advice += "the largest coordinate, " + Number(largest) + ", divided by " +
                ShortestDecimal(divisor) + " is " + Number(units) + " units, inside the world (" +
                std::to_string(kWorldLimit) + ")\n";
    }
  }
  return advice;
}

std::string HoldsLine(const FileSummary& s) {
  std::string line;
  for (const ObjectSummary& o : s.objects) {
    // Lights, cameras and other objects without a mesh are passed over; a mesh with no vertices is
    // still listed.
    if (o.meshes.empty()) continue;
    if (!line.empty()) line += "; ";
    line += Printable(o.name) + ": " + std::to_string(o.vertices) + " vertices, " +
            std::to_string(o.faces) + " faces";
  }
  return line.empty() ? "no object with a mesh" : line;
}

std::string FitLine(const FileSummary& s, const std::vector<std::string>& selection,
                    float divisor) {
  const Selected taken = Take(s, selection);
  std::string options;
  // The counts come first: while they exceed the lists, no divisor is suggested, since scaling
  // cannot reduce them.
  if (!taken.Fits()) {
    // Objects that fit alone, each at the divisor that fits it.
    for (const ObjectSummary& o : s.objects) {
      if (!FitsAlone(s, o)) continue;
      const std::string option = "--select " + Printable(o.name);
      if (options.find(option) != std::string::npos) continue;
      options += (options.empty() ? "" : " or ") + option;
    }
    return options.empty() ? "" : options + " would fit";
  }
  const float fitting = FittingDivisor(s, selection);
  const double largest = taken.box.LargestMagnitude();
  if (fitting > 0 && divisor > 0 &&
      std::trunc(largest / static_cast<double>(divisor)) > kWorldLimit) {
    return "--divisor " + ShortestDecimal(fitting) + " would fit";
  }
  return "";
}

std::string ShortestDecimal(float value) {
  char text[64];
  // to_chars writes no terminating zero, so the string is built from the range it returns.
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace summary
