// What a 3DS file holds, by the chunk tree's own nesting.
#include "summary/model_summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "model3ds/chunk_ids.h"
#include "model3ds/lists.h"
#include "model3ds/little_endian.h"
#include "model3ds/load3ds.h"

namespace summary {

namespace {

using namespace chunk_id;

// Turns the bytes of a 3DS file into a FileSummary, then answers questions about a selection from
// that summary alone. Summarize starts Walk at offset 0, and Chunks carries it down from Top
// through Editor and Object to Mesh, handing each level the bounds of its body. Vertex and face
// totals go from mesh to object, and boxes go on to the file. The advice functions add up the
// selected objects through Selects, so name matching has one rule throughout. Counts declared in
// the file and counts its bytes can hold are kept apart.
constexpr int kMaxDepth = 64;

// Borrows the bytes without owning them. Le16, Le32 and Single check no bounds, so a caller must
// first establish that the whole value lies before its end.
struct Reader {
  const uint8_t* b;
  size_t size;
  uint16_t Le16(size_t p) const { return ::Le16(b + p); }
  uint32_t Le32(size_t p) const { return ::Le32(b + p); }
  float Single(size_t p) const { return LeSingle(b + p); }
  // A zero-terminated string from p, within end; p is left after its zero.
  std::string Text(size_t& p, size_t end) const {
    // A string with no zero byte stops at end and leaves p there, not one past it, so the caller's
    // next bounds check still holds.
    size_t q = p;
    while (q < end && b[q] != 0) ++q;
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
    // A header is six bytes, a 16-bit id and a 32-bit length that counts the header too, so the
    // next sibling starts at p + length. Fewer than six bytes left cannot be a header.
    size_t p = begin;
    while (p + 6 <= end) {
      const uint16_t id = r.Le16(p);
      const uint32_t length = r.Le32(p + 2);
      // Such a length does not even cover its own header, and 0 would leave p where it is and loop
      // forever. The rest of this level is dropped without a note.
      if (length < 6) return;
      size_t stop = p + length;
      if (stop > end) {
        // The note is made where the level's end is the file's end; a child that overruns a
        // shorter parent is clipped silently. It is written before visit descends, so the
        // outermost cut chunk is the one reported. For example, length 50 at offset 10 of a
        // 40-byte file gives stop 60, and visit gets the body from 16 to 40.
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
    // One to five bytes are left over here. They count as a cut header at the end of the file, and
    // are ignored at the end of an inner chunk.
    if (p < end && end == r.size && out.cutShort.empty() && p + 6 > end) {
      out.cutShort = "the file ends inside a chunk header at offset " + std::to_string(p);
    }
  }

  void Mesh(size_t at, size_t body, size_t end, ObjectSummary& o) {
    MeshSummary m;
    m.offset = static_cast<uint32_t>(at);
    Chunks(body, end, [&](size_t, uint16_t id, size_t b, size_t e) {
      if (id == kVertexList && b + 2 <= e) {
        const int16_t n = static_cast<int16_t>(r.Le16(b));
        if (n <= 0) return;
        // The declared count is added before the coordinates are looked at, because the list
        // limits are judged by it. It adds up, since a mesh may hold more than one vertex list.
        m.vertices += static_cast<uint32_t>(n);
        const uint32_t before = m.verticesInFile;
        // A triple is read when all its 12 bytes lie inside the chunk. With n = 5 and a 30-byte
        // body, 28 bytes follow the count, so two vertices are read while m.vertices grows by 5.
        for (int k = 0; k < n && b + 2 + 12 * (k + 1) <= e; ++k) {
          float xyz[3];
          bool finite = true;
          for (int a = 0; a < 3; ++a) {
            xyz[a] = r.Single(b + 2 + 12 * k + 4 * a);
            finite = finite && std::isfinite(xyz[a]);
          }
          ++m.verticesInFile;
          // One bad component keeps the whole vertex out of the box, and notFinite grows by one
          // per such vertex, however many of its three values are bad.
          if (finite)
            m.box.Add(xyz);
          else
            ++m.notFinite;
        }
        // The subtraction gives this list's own share, as verticesInFile runs on across the mesh's
        // lists.
        m.pointLists.push_back({static_cast<uint32_t>(b + 2), m.verticesInFile - before});
      } else if (id == kFaceList && b + 2 <= e) {
        const uint16_t n = r.Le16(b);
        m.faces += n;
        // Face records take 8 bytes each and the sub-chunks follow them directly, so the declared
        // count decides where the sub-chunks begin. When the records fill or overrun the chunk,
        // there are none to walk.
        const size_t after = b + 2 + 8ull * n;
        // With n = 10 and 60 bytes after the count, 60 / 8 gives 7 whole faces.
        m.facesInFile += static_cast<uint32_t>(std::min<size_t>(n, (e - b - 2) / 8));
        if (after >= e) return;
        Chunks(after, e, [&](size_t, uint16_t sub, size_t sb, size_t se) {
          if (sub != kFaceMaterials) return;
          size_t p = sb;
          MaterialFaces mf;
          mf.material = r.Text(p, se);
          if (p + 2 <= se) mf.faces = r.Le16(p);
          // Stops at the last whole entry, so numbers can be shorter than faces: a count of 3 with
          // four bytes after it yields two numbers.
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
    // The name comes before the object's sub-chunks, and Text moves p past its zero to the first
    // of them.
    o.name = r.Text(p, end);
    Chunks(p, end, [&](size_t sub, uint16_t id, size_t b, size_t e) {
      if (id == kTriangleMesh) Mesh(sub, b, e, o);
      // A record too short for all its fields is skipped whole, leaving the flag false and the
      // position at zero. The camera below follows the same rule.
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
      // Main chunks may nest, and Top is the one level that re-enters itself. Without the limit a
      // file of bare nested headers could deepen the recursion by one call for every six bytes.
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
  // The constants are highest indices of lists that start at 0, hence the one added to each.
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

}  // namespace

void Box::Add(const float xyz[3]) {
  // The empty flag must stay set until all three axes are done. Cleared earlier, the first point's
  // later axes would be compared with the initial zeros and the box would wrongly reach the
  // origin.
  for (int a = 0; a < 3; ++a) {
    if (empty || xyz[a] < lo[a]) lo[a] = xyz[a];
    if (empty || xyz[a] > hi[a]) hi[a] = xyz[a];
  }
  empty = false;
}

void Box::Add(const Box& other) {
  // An empty box still holds zeros in lo and hi, and adding those would pull the origin in. For
  // any other box its two corners are enough.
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
  // The size test comes first so that the id is not read from a shorter buffer. Without a main
  // chunk, the result carries just the byte count.
  s.mainChunk = size >= 6 && r.Le16(0) == kMain;
  if (!s.mainChunk) return s;
  Walk w{r, s};
  // Starts at 0 rather than inside the main chunk, so the main chunk's own length is checked and
  // chunks after it are visited too.
  w.Top(0, size, 0);
  return s;
}

bool Selects(const std::vector<std::string>& selection, const std::string& name) {
  const ShortString upper = UpperStr(MakeShortString(name.c_str()));
  for (const std::string& slot : selection) {
    // An empty slot ends the list: with {"A", "", "B"} the name B is not selected.
    if (slot.empty()) return false;
    if (slot == "*") return true;
    if (ShortStringEquals(UpperStr(MakeShortString(slot.c_str())), upper)) return true;
  }
  return false;
}

std::string FitAdvice(const FileSummary& s, const std::vector<std::string>& selection,
                      float divisor) {
  const Selected taken = Take(s, selection);
  std::string advice;
  if (taken.Fits()) {
    advice += "the selection's " + std::to_string(taken.vertices) + " vertices and " +
              std::to_string(taken.faces) + " faces fit the lists (701 each)\n";
  }
  // Adds nothing when the selection fits, so the text has either the line above or these, not
  // both.
  for (const std::string& line : ListAdvice(s, selection)) advice += line + "\n";
  const std::string notFinite = NotFiniteLine(s, selection);
  if (!notFinite.empty()) advice += notFinite + "\n";
  const double largest = taken.box.LargestMagnitude();
  if (largest > 0 && divisor > 0) {
    // The fraction is cut before the comparison: 280.5 at divisor 0.7 is 400.7, becomes 400, and
    // still counts as inside a limit of 400.
    const double units = std::trunc(largest / static_cast<double>(divisor));
    advice += "the largest coordinate, " + Number(largest) + ", divided by " +
              ShortestDecimal(divisor) + " is " + Number(units) + " units, " +
              (units > kWorldLimit ? "past the world's end at " : "inside the world (") +
              std::to_string(kWorldLimit) + (units > kWorldLimit ? "\n" : ")\n");
  }
  return advice;
}

namespace {

// --select NAME takes every object of that name: the objects with a mesh
// grouped by name as the loader compares them, in file order, then largest
// first.
struct Group {
  std::string name;
  uint32_t vertices = 0, faces = 0;
};

std::vector<Group> GroupsLargestFirst(const FileSummary& s) {
  std::vector<Group> groups;
  for (const ObjectSummary& o : s.objects) {
    if (o.meshes.empty()) continue;
    // Comparing through Selects groups names that differ in case, under the first spelling met. An
    // empty name matches nothing, so each unnamed object forms its own group.
    auto same = std::find_if(groups.begin(), groups.end(),
                             [&](const Group& g) { return Selects({g.name}, o.name); });
    if (same == groups.end()) same = groups.insert(groups.end(), Group{o.name});
    same->vertices += o.vertices;
    same->faces += o.faces;
  }
  // Faces decide between equal vertex counts, and the stable sort leaves full ties in file order.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return a.vertices != b.vertices ? a.vertices > b.vertices : a.faces > b.faces;
  });
  return groups;
}

}  // namespace

std::vector<std::string> FittingSelection(const FileSummary& s) {
  // Largest first, each group taken while the lists still hold it (ten
  // names at most): the largest object that fits is always kept.
  std::vector<std::string> names;
  uint32_t vertices = 0, faces = 0;
  for (const Group& g : GroupsLargestFirst(s)) {
    if (g.vertices == 0 || g.faces == 0 || names.size() == 10) continue;
    // Skips the group but goes on to smaller ones: of 500, 300 and 150 vertices, 500 is taken, 300
    // would make 800 and is passed over, and 150 brings the total to 650.
    if (vertices + g.vertices > ARRAY_MAXCOORDS + 1u || faces + g.faces > ARRAY_MAXFACES + 1u)
      continue;
    vertices += g.vertices;
    faces += g.faces;
    names.push_back(g.name);
  }
  return names;
}

std::vector<std::string> ListAdvice(const FileSummary& s,
                                    const std::vector<std::string>& selection) {
  constexpr uint32_t kVertices = ARRAY_MAXCOORDS + 1u, kFaces = ARRAY_MAXFACES + 1u;
  const Selected taken = Take(s, selection);
  if (taken.Fits()) return {};
  const std::vector<Group> groups = GroupsLargestFirst(s);
  std::vector<std::string> lines;
  lines.push_back("the selection holds " + std::to_string(taken.vertices) + " vertices and " +
                  std::to_string(taken.faces) + " faces; the program holds " +
                  std::to_string(kVertices) + " of each; the file's objects, largest first:");
  for (const Group& g : groups) {
    lines.push_back("  " + Printable(g.name) + ": " + std::to_string(g.vertices) + " vertices, " +
                    std::to_string(g.faces) + " faces");
  }
  // The sort puts the most vertices first, so this one group is the largest that the message
  // speaks of.
  if (!groups.empty() && (groups[0].vertices > kVertices || groups[0].faces > kFaces)) {
    const Group& main = groups[0];
    const std::string over =
        main.vertices > kVertices && main.faces > kFaces
            ? std::to_string(main.vertices) + " vertices and " + std::to_string(main.faces) +
                  " faces, the program holds 701 of each"
        : main.vertices > kVertices
            ? std::to_string(main.vertices) + " vertices, the program holds 701"
            : std::to_string(main.faces) + " faces, the program holds 701";
    lines.push_back(Printable(main.name) + ": " + over + ": this model cannot be shown whole");
  }
  const std::vector<std::string> fitting = FittingSelection(s);
  // Counted again from the names, so the totals are what those --select options would really take.
  const Selected kept = Take(s, fitting);
  std::string select;
  for (const std::string& name : fitting)
    select += (select.empty() ? "--select " : " --select ") + ShellWord(name);
  lines.push_back(fitting.empty() ? "no --select fits: no object is small enough"
                                  : select + " would fit (" + std::to_string(kept.vertices) +
                                        " vertices, " + std::to_string(kept.faces) + " faces)");
  return lines;
}

std::string NotFiniteLine(const FileSummary& s, const std::vector<std::string>& selection) {
  uint32_t notFinite = 0;
  for (const ObjectSummary& o : s.objects) {
    if (!Selects(selection, o.name)) continue;
    for (const MeshSummary& m : o.meshes) notFinite += m.notFinite;
  }
  if (notFinite == 0) return "";
  return std::to_string(notFinite) + (notFinite == 1 ? " coordinate is" : " coordinates are") +
         " no finite number: no --divisor fits the selected objects";
}

std::string ShellWord(const std::string& name) {
  const std::string p = Printable(name);
  if (!p.empty() &&
      p.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.,:+-@%/") ==
          std::string::npos)
    return p;
  std::string quoted = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'. A name such as * is quoted as well, which
  // stops the shell expanding it.
  for (char c : p) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ShortestDecimal(float value) {
  char text[64];
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating zero, so the string is built from the end it returns.
  return ec == std::errc() ? std::string(text, end) : std::string("?");
#else
  // A library without a shortest to_chars (the page's): the fewest digits
  // that read back as the same single.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    // For 0.7 one digit already reads back as the same single. Nine digits are enough for any
    // finite single; a NaN equals nothing, so it runs through all nine and keeps the last text.
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
#endif
}

}  // namespace summary
