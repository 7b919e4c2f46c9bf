// make-stored-model: builds the 3DS file image the program carries
// (driver/assets/stored_model.3ds) from the readable outline in
// tools/stored_model_outline.txt.
//
//   make-stored-model <outline.txt> <output.3ds>
//
// The outline's five closed loops are extruded along y into one closed,
// outward-wound triangle mesh (lower cap, side walls, raised cap), and the
// mesh is written together with the fixed editor and keyframer chunks that
// surround it. Only IEEE basic operations and integer hashing are used, and
// every float is written by its bit pattern, so the output is the same byte
// for byte on every platform.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model3ds/chunk_ids.h"
#include "model3ds/chunk_writer.h"

namespace {

// ---------------------------------------------------------------- outline

constexpr int kCapPoints = 168;
constexpr int kVertices = 2 * kCapPoints;
constexpr int kFaces = 668;
constexpr size_t kImageSize = 14725;

// The divisor the loader applies to every coordinate, as the single it holds.
const float kDivFactor = 0.7f;

struct OutlinePoint {
  float x = 0, z = 0;
  bool exact = false;  // x and z kept as written
  bool bottomPinned = false, topPinned = false;
  float bottomY = 0, topY = 0;
};

struct Loop {
  std::string name;
  bool hole = false;
  std::vector<int> points;  // vertex numbers, in loop order
};

struct Outline {
  std::vector<OutlinePoint> points;
  std::vector<Loop> loops;
  double bottomMagnitudeLow = 0, bottomMagnitudeHigh = 0;
  int negativeBottoms = -1;
  float topLow = 0, topHigh = 0;
  std::vector<int> firstEars;
  std::vector<std::pair<uint8_t, int>> byteCounts;  // byte value, wanted count
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Decimal text to the nearest single: from_chars rounds correctly, so the
// result does not depend on the C library's locale or formatting.
float ParseFloat(const std::string& text, int line) {
  float v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size())
    Fail("line " + std::to_string(line) + ": not a number: \"" + text + "\"");
  return v;
}

double ParseDouble(const std::string& text, int line) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size())
    Fail("line " + std::to_string(line) + ": not a number: \"" + text + "\"");
  return v;
}

int ParseInt(const std::string& text, int line) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size())
    Fail("line " + std::to_string(line) + ": not an integer: \"" + text + "\"");
  return v;
}

Outline ReadOutline(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot open " + path);
  Outline outline;
  Loop* open = nullptr;
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    raw = raw.substr(0, raw.find('#'));
    std::istringstream words(raw);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    const std::string where = path + ":" + std::to_string(lineNo) + ": ";
    if (w[0] == "loop") {
      if (open || w.size() != 3 || (w[2] != "outer" && w[2] != "hole"))
        Fail(where + "expected \"loop <name> outer|hole\" outside a loop");
      outline.loops.push_back({w[1], w[2] == "hole", {}});
      open = &outline.loops.back();
    } else if (w[0] == "end") {
      if (!open) Fail(where + "\"end\" without a loop");
      if (open->points.size() < 4) Fail(where + "a loop needs at least 4 points");
      open = nullptr;
    } else if (w[0] == "bottom-y-magnitude" && w.size() == 3 && !open) {
      outline.bottomMagnitudeLow = ParseDouble(w[1], lineNo);
      outline.bottomMagnitudeHigh = ParseDouble(w[2], lineNo);
    } else if (w[0] == "negative-bottoms" && w.size() == 2 && !open) {
      outline.negativeBottoms = ParseInt(w[1], lineNo);
    } else if (w[0] == "top-y" && w.size() == 3 && !open) {
      outline.topLow = ParseFloat(w[1], lineNo);
      outline.topHigh = ParseFloat(w[2], lineNo);
    } else if (w[0] == "byte-counts" && !open) {
      for (size_t i = 1; i < w.size(); ++i) {
        unsigned value = 0;
        const bool hexByte =
            w[i].size() > 3 && w[i][2] == ':' &&
            std::from_chars(w[i].data(), w[i].data() + 2, value, 16).ptr == w[i].data() + 2;
        if (!hexByte)
          Fail(where + "expected \"XX:count\" with a hexadecimal byte value, not \"" + w[i] + "\"");
        const size_t colon = 2;
        outline.byteCounts.push_back(
            {static_cast<uint8_t>(value), ParseInt(w[i].substr(colon + 1), lineNo)});
      }
    } else if (w[0] == "first-ears" && !open) {
      for (size_t i = 1; i < w.size(); ++i) {
        const int ear = ParseInt(w[i], lineNo);
        if (ear < 0 || ear >= kCapPoints) Fail(where + "no point " + w[i]);
        outline.firstEars.push_back(ear);
      }
    } else if (open) {
      if (w.size() < 2) Fail(where + "expected \"x z [exact] [bottom y] [top y]\"");
      OutlinePoint p;
      p.x = ParseFloat(w[0], lineNo);
      p.z = ParseFloat(w[1], lineNo);
      for (size_t i = 2; i < w.size(); i += 2) {
        if (w[i] == "exact") {
          p.exact = true;
          --i;  // a word without a value
        } else if (i + 1 >= w.size()) {
          Fail(where + "\"" + w[i] + "\" needs a value");
        } else if (w[i] == "bottom") {
          p.bottomPinned = true;
          p.bottomY = ParseFloat(w[i + 1], lineNo);
        } else if (w[i] == "top") {
          p.topPinned = true;
          p.topY = ParseFloat(w[i + 1], lineNo);
        } else {
          Fail(where + "unknown word \"" + w[i] + "\"");
        }
      }
      open->points.push_back(static_cast<int>(outline.points.size()));
      outline.points.push_back(p);
    } else {
      Fail(where + "unknown line \"" + w[0] + "\"");
    }
  }
  if (open) Fail(path + ": last loop has no \"end\"");
  if (outline.points.size() != kCapPoints)
    Fail(path + ": " + std::to_string(outline.points.size()) + " points, expected " +
         std::to_string(kCapPoints));
  if (outline.negativeBottoms < 0 || outline.topHigh <= outline.topLow ||
      outline.bottomMagnitudeHigh <= outline.bottomMagnitudeLow)
    Fail(path + ": bottom-y-magnitude, negative-bottoms and top-y are all needed");
  return outline;
}

// ------------------------------------------------------- coordinate values

// Truncation toward zero of the loader's quotient in the widths a loader
// might use; a coordinate is settled when they all agree and the double
// quotient keeps its distance from every integer.
bool QuotientIsSettled(float v, double margin) {
  const double q = static_cast<double>(v) / static_cast<double>(kDivFactor);
  const double nearest = std::nearbyint(q);
  if (std::fabs(q - nearest) <= margin) return false;
  const auto t = std::trunc(q);
  return std::trunc(v / kDivFactor) == t && std::trunc(static_cast<double>(v) / 0.7) == t &&
         std::trunc(static_cast<long double>(v) / static_cast<long double>(kDivFactor)) == t &&
         std::trunc(static_cast<long double>(v) / 0.7L) == t;
}

// x and z: a margin of 1e-4 covers a single division's rounding and the
// difference between 0.7 as a single and as a double.
constexpr double kPlanarMargin = 1e-4;
// y near the caps: the quotients are tiny or about 23.12; the margin is the
// guaranteed distance from an integer.
constexpr double kHeightMargin = 3e-8;

// The low two bytes of a float, which a nudge of a few hundred units in
// the last place can change, hold none of the byte values that are counted.
bool LowBytesAreFree(float v, const std::array<bool, 256>& counted) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return !counted[bits & 0xFF] && !counted[(bits >> 8) & 0xFF];
}

float SettlePlanar(float v, bool exact, const std::array<bool, 256>& counted, const char* what,
                   int point) {
  if (exact) {
    if (!QuotientIsSettled(v, kPlanarMargin))
      Fail(std::string("exact ") + what + " of point " + std::to_string(point) +
           " divides to near an integer");
    return v;
  }
  // Step away from zero one unit in the last place at a time, by less
  // than 0.01 in all: a change no one sees in the shape.
  const float designed = v;
  const float away = v < 0 ? -INFINITY : INFINITY;
  while (std::fabs(static_cast<double>(v) - designed) < 0.01) {
    if (QuotientIsSettled(v, kPlanarMargin) && LowBytesAreFree(v, counted)) return v;
    v = std::nextafter(v, away);
  }
  Fail(std::string("cannot settle ") + what + " of point " + std::to_string(point));
}

uint32_t Mix(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

// A fraction in [0, 1) with 24 bits, from the point number and a salt.
double Fraction(int point, uint32_t salt) {
  return static_cast<double>(Mix(static_cast<uint32_t>(point) * 2654435761U + salt) >> 8) /
         16777216.0;
}

struct Vertex {
  float x, y, z;
};

struct Converted {
  int32_t x, y, z;
};

int32_t Convert(float v) {
  return static_cast<int32_t>(std::trunc(static_cast<double>(v) / static_cast<double>(kDivFactor)));
}

std::vector<Vertex> BuildVertices(const Outline& outline) {
  std::vector<Vertex> v(kVertices);
  // Which unpinned lower points go below zero: a fixed shuffle by hash.
  std::vector<int> unpinned;
  int pinnedNegatives = 0;
  for (int i = 0; i < kCapPoints; ++i) {
    if (!outline.points[i].bottomPinned)
      unpinned.push_back(i);
    else if (outline.points[i].bottomY < 0)
      ++pinnedNegatives;
  }
  const int wanted = outline.negativeBottoms - pinnedNegatives;
  if (wanted < 0 || wanted > static_cast<int>(unpinned.size()))
    Fail("negative-bottoms cannot be met with the pinned values");
  std::stable_sort(unpinned.begin(), unpinned.end(), [](int a, int b) {
    return Mix(static_cast<uint32_t>(a) + 0x51ed270bU) <
           Mix(static_cast<uint32_t>(b) + 0x51ed270bU);
  });
  std::vector<bool> negative(kCapPoints, false);
  for (int k = 0; k < wanted; ++k) negative[unpinned[k]] = true;
  std::array<bool, 256> counted{};
  for (auto [value, count] : outline.byteCounts) counted[value] = true;

  for (int i = 0; i < kCapPoints; ++i) {
    const OutlinePoint& p = outline.points[i];
    const float x = SettlePlanar(p.x, p.exact, counted, "x", i);
    const float z = SettlePlanar(p.z, p.exact, counted, "z", i);
    float bottom = p.bottomY;
    if (!p.bottomPinned) {
      const double magnitude =
          outline.bottomMagnitudeLow +
          Fraction(i, 0x1b873593U) * (outline.bottomMagnitudeHigh - outline.bottomMagnitudeLow);
      bottom = static_cast<float>(negative[i] ? -magnitude : magnitude);
    }
    float top = p.topY;
    if (!p.topPinned) {
      top = static_cast<float>(outline.topLow + Fraction(i, 0xcc9e2d51U) * 0.95 *
                                                    (outline.topHigh - outline.topLow));
      if (top >= outline.topHigh) top = std::nextafter(outline.topHigh, 0.0f);
    }
    if (!QuotientIsSettled(bottom, kHeightMargin) || !QuotientIsSettled(top, kHeightMargin))
      Fail("the y values of point " + std::to_string(i) + " divide to near an integer");
    v[i] = {x, bottom, z};
    v[kCapPoints + i] = {x, top, z};
  }
  return v;
}

// ------------------------------------------------------------- the faces

struct Face {
  uint16_t a, b, c;
};

struct Planar {
  double x, z;
};

// Twice the signed area of the triangle p, q, r in the x-z plane; positive
// when it turns counter-clockwise seen with x to the right and z up, which
// on the lower cap makes (q - p) x (r - p) point to -y.
double Area2(Planar p, Planar q, Planar r) {
  return (q.x - p.x) * (r.z - p.z) - (q.z - p.z) * (r.x - p.x);
}

int64_t Area2(const Converted& p, const Converted& q, const Converted& r) {
  return int64_t{q.x - p.x} * (r.z - p.z) - int64_t{q.z - p.z} * (r.x - p.x);
}

// Segments ab and cd share a point (touching counts).
bool SegmentsMeet(Planar a, Planar b, Planar c, Planar d) {
  const double d1 = Area2(c, d, a), d2 = Area2(c, d, b);
  const double d3 = Area2(a, b, c), d4 = Area2(a, b, d);
  auto onSegment = [](Planar p, Planar q, Planar r) {  // r on pq, given collinear
    return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.z, q.z) <= r.z &&
           r.z <= std::max(p.z, q.z);
  };
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
    return true;
  return (d1 == 0 && onSegment(c, d, a)) || (d2 == 0 && onSegment(c, d, b)) ||
         (d3 == 0 && onSegment(a, b, c)) || (d4 == 0 && onSegment(a, b, d));
}

bool InsidePolygon(const std::vector<Planar>& pts, const std::vector<int>& loop, Planar p) {
  bool inside = false;
  for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
    const Planar a = pts[loop[i]], b = pts[loop[j]];
    if ((a.z > p.z) != (b.z > p.z) && p.x < (b.x - a.x) * (p.z - a.z) / (b.z - a.z) + a.x)
      inside = !inside;
  }
  return inside;
}

// Joins an outer loop and its hole into one polygon through the shortest
// bridge that crosses no edge, so that ear clipping can run on it.
std::vector<int> Bridge(const std::vector<Planar>& pts, const Loop& outer, const Loop& hole) {
  std::vector<std::pair<int, int>> edges;
  for (const Loop* l : {&outer, &hole})
    for (size_t i = 0; i < l->points.size(); ++i)
      edges.push_back({l->points[i], l->points[(i + 1) % l->points.size()]});
  double best = INFINITY;
  size_t bestOuter = 0, bestHole = 0;
  for (size_t oi = 0; oi < outer.points.size(); ++oi) {
    for (size_t hi = 0; hi < hole.points.size(); ++hi) {
      const int o = outer.points[oi], h = hole.points[hi];
      const Planar a = pts[o], b = pts[h];
      const double length = (a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z);
      if (length >= best) continue;
      bool clear = true;
      for (auto [e0, e1] : edges) {
        if (e0 == o || e1 == o || e0 == h || e1 == h) continue;
        if (SegmentsMeet(a, b, pts[e0], pts[e1])) {
          clear = false;
          break;
        }
      }
      const Planar mid{(a.x + b.x) / 2, (a.z + b.z) / 2};
      if (clear && InsidePolygon(pts, outer.points, mid) && !InsidePolygon(pts, hole.points, mid)) {
        best = length;
        bestOuter = oi;
        bestHole = hi;
      }
    }
  }
  if (best == INFINITY) Fail("no bridge from hole " + hole.name + " to its outer loop");
  std::vector<int> merged(outer.points.begin(), outer.points.begin() + bestOuter + 1);
  for (size_t k = 0; k <= hole.points.size(); ++k)
    merged.push_back(hole.points[(bestHole + k) % hole.points.size()]);
  merged.insert(merged.end(), outer.points.begin() + bestOuter, outer.points.end());
  return merged;
}

// Ear clipping of a clockwise polygon. An ear (prev, v, next) becomes the
// counter-clockwise triangle (next, v, prev). It must turn the right way
// in the stored floats and in the loader's integers alike, hold no other
// vertex, and its new edge must cross none of the polygon's.
std::vector<Face> ClipEars(const std::vector<Planar>& pts, const std::vector<Converted>& conv,
                           std::vector<int> poly, const std::vector<int>& firstEars) {
  std::vector<Face> faces;
  auto earAt = [&](size_t k) -> bool {
    const size_t n = poly.size();
    const int p = poly[(k + n - 1) % n], v = poly[k], q = poly[(k + 1) % n];
    if (p == v || v == q || p == q) return false;
    if (Area2(pts[q], pts[v], pts[p]) <= 0 || Area2(conv[q], conv[v], conv[p]) <= 0) return false;
    for (size_t i = 0; i < n; ++i) {
      const int r = poly[i];
      if (r == p || r == v || r == q) continue;
      if (Area2(pts[q], pts[v], pts[r]) >= 0 && Area2(pts[v], pts[p], pts[r]) >= 0 &&
          Area2(pts[p], pts[q], pts[r]) >= 0)
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
      const int e0 = poly[i], e1 = poly[(i + 1) % n];
      if (e0 == p || e1 == p || e0 == q || e1 == q) continue;
      if (SegmentsMeet(pts[p], pts[q], pts[e0], pts[e1])) return false;
    }
    return true;
  };
  // The edge the last cut opened, as positions in poly after the cut.
  size_t front = SIZE_MAX;
  auto cut = [&](size_t k) {
    const size_t n = poly.size();
    const int p = poly[(k + n - 1) % n], v = poly[k], q = poly[(k + 1) % n];
    faces.push_back({static_cast<uint16_t>(q), static_cast<uint16_t>(v), static_cast<uint16_t>(p)});
    poly.erase(poly.begin() + static_cast<std::ptrdiff_t>(k));
    front = (k + n - 2) % (n - 1);  // p; q follows it
  };
  auto newEdge = [&](size_t k) {
    const size_t n = poly.size();
    const Planar p = pts[poly[(k + n - 1) % n]], q = pts[poly[(k + 1) % n]];
    return (p.x - q.x) * (p.x - q.x) + (p.z - q.z) * (p.z - q.z);
  };
  for (int want : firstEars) {
    auto it = std::find(poly.begin(), poly.end(), want);
    if (it == poly.end()) continue;  // an ear of another letter
    const size_t k = static_cast<size_t>(it - poly.begin());
    if (!earAt(k)) Fail("vertex " + std::to_string(want) + " is not an ear where it is asked for");
    cut(k);
  }
  while (poly.size() > 3) {
    // Go on from the edge the last cut opened, at either of its ends, so
    // that a stroke is cut across in a strip; where neither end is an ear,
    // start afresh at the ear with the shortest new edge.
    double shortest = INFINITY;
    size_t best = 0;
    if (front != SIZE_MAX) {
      for (size_t k : {front, (front + 1) % poly.size()}) {
        if (earAt(k) && newEdge(k) < shortest) {
          shortest = newEdge(k);
          best = k;
        }
      }
    }
    for (size_t k = 0; shortest == INFINITY && k < poly.size(); ++k) {
      if (earAt(k) && newEdge(k) < shortest) {
        shortest = newEdge(k);
        best = k;
      }
    }
    if (shortest == INFINITY) Fail("ear clipping found no ear");
    cut(best);
  }
  if (!earAt(1)) Fail("the last triangle of a cap is degenerate");
  cut(1);
  return faces;
}

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<Face> faces;
  std::vector<uint16_t> flags;
  std::vector<uint32_t> smoothing;
};

// Smoothing group bits of a side wall by the direction of its outline
// edge: one of bits 0-2 for the 120-degree sector it points into, and one
// of bits 9-11 for the same sectors turned by 60 degrees. Walls meeting at
// less than 60 degrees always share a bit and look round; walls meeting at
// 120 degrees or more never do and keep a crease.
uint32_t WallSmoothing(double dx, double dz) {
  const double c60 = 0.5, s60 = 0.8660254037844386;
  const std::array<Planar, 6> bound = {
      {{1, 0}, {c60, s60}, {-c60, s60}, {-1, 0}, {-c60, -s60}, {c60, -s60}}};
  int sixth = 0;  // 60-degree sector, counter-clockwise from +x
  for (int k = 0; k < 6; ++k) {
    const Planar b0 = bound[k], b1 = bound[(k + 1) % 6];
    if (b0.x * dz - b0.z * dx >= 0 && b1.x * dz - b1.z * dx < 0) sixth = k;
  }
  return (1u << (sixth / 2)) | (1u << (9 + (sixth + 5) % 6 / 2));
}

Mesh BuildMesh(const Outline& outline) {
  Mesh mesh;
  mesh.vertices = BuildVertices(outline);
  std::vector<Planar> pts(kVertices);
  std::vector<Converted> conv(kVertices);
  for (int i = 0; i < kVertices; ++i) {
    const Vertex& v = mesh.vertices[i];
    pts[i] = {v.x, v.z};
    conv[i] = {Convert(v.x), Convert(v.y), Convert(v.z)};
  }

  // Orientation and neighbours: outer loops clockwise, holes the other way,
  // and no two neighbours that the conversion would merge.
  for (const Loop& loop : outline.loops) {
    double area = 0;
    const size_t n = loop.points.size();
    for (size_t i = 0; i < n; ++i) {
      const int a = loop.points[i], b = loop.points[(i + 1) % n];
      area += pts[a].x * pts[b].z - pts[b].x * pts[a].z;
      if (conv[a].x == conv[b].x && conv[a].z == conv[b].z)
        Fail("points " + std::to_string(a) + " and " + std::to_string(b) + " convert alike");
    }
    if ((area < 0) == loop.hole) Fail("loop " + loop.name + " runs the wrong way");
  }

  // Visible edges: outline edges and the vertical edges of the walls.
  std::vector<std::vector<bool>> visible(kVertices, std::vector<bool>(kVertices, false));
  for (const Loop& loop : outline.loops) {
    const size_t n = loop.points.size();
    for (size_t i = 0; i < n; ++i) {
      const int a = loop.points[i], b = loop.points[(i + 1) % n];
      visible[a][b] = visible[b][a] = true;
      visible[a + kCapPoints][b + kCapPoints] = visible[b + kCapPoints][a + kCapPoints] = true;
      visible[a][a + kCapPoints] = visible[a + kCapPoints][a] = true;
    }
  }

  std::vector<Face> lower;
  for (size_t l = 0; l < outline.loops.size(); ++l) {
    const Loop& loop = outline.loops[l];
    if (loop.hole) continue;
    std::vector<int> poly = loop.points;
    size_t holes = 0;
    for (size_t h = l + 1; h < outline.loops.size() && outline.loops[h].hole; ++h, ++holes)
      poly = Bridge(pts, loop, outline.loops[h]);
    if (holes > 1) Fail("loop " + loop.name + ": one hole per outer loop at most");
    const std::vector<Face> cap = ClipEars(pts, conv, poly, outline.firstEars);
    lower.insert(lower.end(), cap.begin(), cap.end());
  }
  if (outline.loops.empty() || outline.loops.front().hole) Fail("the first loop must be outer");

  std::vector<Face> walls;
  std::vector<uint32_t> wallSmoothing;
  for (const Loop& loop : outline.loops) {
    const size_t n = loop.points.size();
    for (size_t i = 0; i < n; ++i) {
      const auto a = static_cast<uint16_t>(loop.points[i]);
      const auto b = static_cast<uint16_t>(loop.points[(i + 1) % n]);
      const auto aUp = static_cast<uint16_t>(a + kCapPoints),
                 bUp = static_cast<uint16_t>(b + kCapPoints);
      // The lower cap holds b -> a, so the wall takes a -> b; its normal
      // then points to the left of the edge, which is out of the solid.
      walls.push_back({a, b, bUp});
      walls.push_back({a, bUp, aUp});
      const uint32_t mask = WallSmoothing(pts[b].x - pts[a].x, pts[b].z - pts[a].z);
      wallSmoothing.push_back(mask);
      wallSmoothing.push_back(mask);
    }
  }

  mesh.faces = lower;
  mesh.smoothing.assign(lower.size(), 0x10000);
  mesh.faces.insert(mesh.faces.end(), walls.begin(), walls.end());
  mesh.smoothing.insert(mesh.smoothing.end(), wallSmoothing.begin(), wallSmoothing.end());
  for (const Face& f : lower) {  // the raised cap mirrors the lower one
    mesh.faces.push_back({static_cast<uint16_t>(f.c + kCapPoints),
                          static_cast<uint16_t>(f.b + kCapPoints),
                          static_cast<uint16_t>(f.a + kCapPoints)});
    mesh.smoothing.push_back(0x10000);
  }
  if (mesh.faces.size() != kFaces)
    Fail(std::to_string(mesh.faces.size()) + " faces, expected " + std::to_string(kFaces));
  // 3DS edge visibility: bit 2 for a-b, bit 1 for b-c, bit 0 for c-a.
  for (const Face& f : mesh.faces)
    mesh.flags.push_back(static_cast<uint16_t>(
        (visible[f.a][f.b] ? 4 : 0) | (visible[f.b][f.c] ? 2 : 0) | (visible[f.c][f.a] ? 1 : 0)));
  return mesh;
}

// ---------------------------------------------------------- the 3DS image

// Chunks the image holds many of: a colour of three singles, and a chunk
// that is nothing but its header.
void Colour(ChunkWriter& w, uint16_t id, float r, float g, float b) {
  w.Begin(id);
  w.Floats({r, g, b});
  w.End();
}

void Empty(ChunkWriter& w, uint16_t id) {
  w.Begin(id);
  w.End();
}

struct ViewportRecord {
  uint16_t flags, x, y, width, height, viewType;
  float zoom, horizontalAngle, verticalAngle;
};

void WriteViewportLayout(ChunkWriter& w, const std::array<uint16_t, 7>& header,
                         const std::array<ViewportRecord, 5>& records) {
  w.Begin(chunk_id::kViewportLayout);
  for (uint16_t v : header) w.U16(v);
  w.Begin(chunk_id::kViewportSize);
  for (uint16_t v : {0, 16, 671, 551}) w.U16(v);
  w.End();
  for (uint16_t id : {chunk_id::kViewportData3, chunk_id::kViewportData}) {
    for (const ViewportRecord& r : records) {
      w.Begin(id);
      for (uint16_t v : {r.flags, uint16_t{0}, r.x, r.y, r.width, r.height, r.viewType}) w.U16(v);
      w.F32(r.zoom);
      w.Floats({0, 0, 0});  // centre
      w.F32(r.horizontalAngle);
      w.F32(r.verticalAngle);
      w.Zeros(11);  // camera name
      w.End();
    }
  }
  w.End();
}

void WriteTrack(ChunkWriter& w, uint16_t id, std::initializer_list<float> value) {
  w.Begin(id);
  w.U16(0x0040);  // track flags
  w.Zeros(8);
  w.U32(1);  // keys
  w.U32(0);  // frame
  w.U16(0);  // key flags
  w.Floats(value);
  w.End();
}

// The colour 10/255 of the ambient light, as the modeller stores it.
const float kAmbient = 0.039215688f;
const float kTilt = 8.742278e-08f;  // float pi's error: a rotation by "zero"
const float kOriginX = -13.385803f, kOriginY = 8.092634f, kOriginZ = 32.165672f;

struct Image {
  std::vector<uint8_t> bytes;
  size_t vertexFloats = 0;  // offset of vertex 0's x
};

// The editor's settings ahead of the object: versions, scale, viewports,
// shadows.
void WriteEditorSettings(ChunkWriter& w) {
  w.Begin(chunk_id::kMeshVersion);
  w.U32(3);
  w.End();
  w.Begin(chunk_id::kMasterScale);
  w.F32(1.0f);
  w.End();
  WriteViewportLayout(w, {3, 1, 1, 0, 0, 0, 0},
                      {{{1, 0, 16, 336, 276, 1, 0.550375f, 0, 0},
                        {1, 335, 16, 336, 276, 5, 0.550375f, 0, 0},
                        {1, 0, 291, 336, 276, 3, 0.550375f, 0, 0},
                        {1, 335, 291, 336, 276, 7, 1.10075f, 20, 30},
                        {1, 0, 0, 0, 0, 0, 1, 0, 0}}});
  w.Begin(chunk_id::kLoShadowBias);
  w.F32(1.0f);
  w.End();
  w.Begin(chunk_id::kShadowMapSize);
  w.U16(512);
  w.End();
  w.Begin(chunk_id::kShadowFilter);
  w.F32(3.0f);
  w.End();
  w.Begin(chunk_id::kRayBias);
  w.F32(1.0f);
  w.End();
  w.Begin(chunk_id::kOConsts);
  w.Floats({0, 0, 0});
  w.End();
}

// The scene around the object: ambient light, background, fog, distance
// cue and the default view.
void WriteSurroundings(ChunkWriter& w) {
  w.Begin(chunk_id::kAmbientLight);
  Colour(w, chunk_id::kColourFloat, kAmbient, kAmbient, kAmbient);
  w.End();
  w.Begin(chunk_id::kBackgroundColour);
  Colour(w, chunk_id::kColourFloat, 0, 0, 0);
  Colour(w, chunk_id::kColourFloatGamma, 0, 0, 0);
  w.End();
  w.Begin(chunk_id::kBackgroundBitmap);
  w.Text("");
  w.End();
  w.Begin(chunk_id::kVGradient);
  w.F32(0.5f);
  for (int k = 0; k < 3; ++k) {
    Colour(w, chunk_id::kColourFloat, 0, 0, 0);
    Colour(w, chunk_id::kColourFloatGamma, 0, 0, 0);
  }
  w.End();
  w.Begin(chunk_id::kFog);
  w.Floats({0, 0, 1000, 100});
  Colour(w, chunk_id::kColourFloat, 1, 1, 1);
  Empty(w, chunk_id::kFogBackground);
  w.End();
  w.Begin(chunk_id::kLayeredFog);
  w.Floats({0, 100, 0.5f});
  w.U32(0x10000);
  Colour(w, chunk_id::kColourFloat, 1, 1, 1);
  w.End();
  w.Begin(chunk_id::kDistanceCue);
  w.Floats({0, 0, 1000, 100});
  Empty(w, chunk_id::kDistanceCueBackground);
  w.End();
  w.Begin(chunk_id::kDefaultView);
  w.Begin(chunk_id::kViewFront);
  w.Floats({0, 0, 0, 610.49286f});
  w.End();
  w.End();
}

// The one named object and its mesh; returns the offset of vertex 0's x.
size_t WriteObject(ChunkWriter& w, const Mesh& mesh) {
  w.Begin(chunk_id::kNamedObject);
  w.Text("Object");
  w.Begin(chunk_id::kTriangleMesh);
  w.Begin(chunk_id::kVertexList);
  w.U16(static_cast<uint16_t>(mesh.vertices.size()));
  const size_t vertexFloats = w.Bytes().size();
  for (const Vertex& v : mesh.vertices) w.Floats({v.x, v.y, v.z});
  w.End();
  w.Begin(chunk_id::kVertexFlags);
  w.U16(static_cast<uint16_t>(mesh.vertices.size()));
  for (size_t i = 0; i < mesh.vertices.size(); ++i) w.U16(0);
  w.End();
  w.Begin(chunk_id::kLocalAxis);
  w.Floats({1, 0, 0, 0, 1, -kTilt, 0, kTilt, 1, kOriginX, kOriginY, kOriginZ});
  w.End();
  w.Begin(chunk_id::kMeshColour);
  w.U8(0);
  w.End();
  w.Begin(chunk_id::kFaceList);
  w.U16(static_cast<uint16_t>(mesh.faces.size()));
  for (size_t i = 0; i < mesh.faces.size(); ++i) {
    w.U16(mesh.faces[i].a);
    w.U16(mesh.faces[i].b);
    w.U16(mesh.faces[i].c);
    w.U16(mesh.flags[i]);
  }
  w.Begin(chunk_id::kSmoothingGroups);
  for (uint32_t mask : mesh.smoothing) w.U32(mask);
  w.End();
  w.End();  // face list
  w.End();  // triangle mesh
  w.End();  // named object
  return vertexFloats;
}

// The keyframer's header, viewports, segment and current time.
void WriteKeyframerSettings(ChunkWriter& w) {
  w.Begin(chunk_id::kKeyframeHeader);
  w.U16(5);
  w.Text("");
  w.U32(30);
  w.End();
  WriteViewportLayout(w, {3, 0, 0, 0, 0, 0, 0},
                      {{{1, 0, 0, 0, 0, 1, 1, 0, 0},
                        {1, 0, 0, 0, 0, 5, 1, 0, 0},
                        {1, 0, 0, 0, 0, 3, 1, 0, 0},
                        {1, 0, 0, 0, 0, 7, 1, 20, 30},
                        {0, 0, 0, 0, 0, 0, 0, 0, 0}}});
  w.Begin(chunk_id::kKeyframeSegment);
  w.U32(0);
  w.U32(30);
  w.End();
  w.Begin(chunk_id::kKeyframeCurrentTime);
  w.U32(0);
  w.End();
}

// The object's node: its pivot and one key each of position, rotation, scale.
void WriteObjectNode(ChunkWriter& w) {
  w.Begin(chunk_id::kObjectNode);
  w.Begin(chunk_id::kNodeId);
  w.U16(0);
  w.End();
  w.Begin(chunk_id::kNodeHeader);
  w.Text("Object");
  w.U16(0x4070);
  w.U16(0);
  w.U16(0xFFFF);
  w.End();
  w.Begin(chunk_id::kPivot);
  w.Floats({0, 0, 0});
  w.End();
  WriteTrack(w, chunk_id::kPositionTrack, {kOriginX, kOriginY, kOriginZ});
  WriteTrack(w, chunk_id::kRotationTrack, {kTilt, 1, 0, 0});
  WriteTrack(w, chunk_id::kScaleTrack, {1, 1, 1});
  w.Begin(chunk_id::kMorphSmooth);
  w.F32(0.41887903f);
  w.End();
  w.End();  // object node
}

void WriteAmbientNode(ChunkWriter& w) {
  w.Begin(chunk_id::kAmbientNode);
  w.Begin(chunk_id::kNodeId);
  w.U16(0xFFFF);
  w.End();
  w.Begin(chunk_id::kNodeHeader);
  w.Text("$AMBIENT$");
  w.U16(0x0010);
  w.U16(0);
  w.U16(0xFFFF);
  w.End();
  WriteTrack(w, chunk_id::kColourTrack, {kAmbient, kAmbient, kAmbient});
  w.End();  // ambient node
}

Image WriteImage(const Mesh& mesh) {
  ChunkWriter w;
  w.Begin(chunk_id::kMain);
  w.Begin(chunk_id::kFileVersion);
  w.U32(3);
  w.End();

  w.Begin(chunk_id::kEditor);
  WriteEditorSettings(w);
  WriteSurroundings(w);
  const size_t vertexFloats = WriteObject(w, mesh);
  w.End();  // 3D editor

  w.Begin(chunk_id::kKeyframer);
  WriteKeyframerSettings(w);
  WriteObjectNode(w);
  WriteAmbientNode(w);
  w.End();  // keyframer
  w.End();  // main
  if (w.Bytes().size() != kImageSize)
    Fail("image is " + std::to_string(w.Bytes().size()) + " bytes, expected " +
         std::to_string(kImageSize));
  return {w.Bytes(), vertexFloats};
}

// Sets the two low bytes of the unpinned lower-cap y values (noise below
// a hundredth of their size) so that the image holds each listed byte
// value exactly as often as listed. The listed bytes are the ones a file
// written or read in text mode would change (00h aside), so a wrong mode
// shows in the count.
void TuneByteCounts(const Outline& outline, Mesh& mesh) {
  if (outline.byteCounts.empty()) return;
  const Image first = WriteImage(mesh);
  std::vector<int> slots;  // point * 2 + byte, in a fixed shuffled order
  std::vector<bool> isSlot(first.bytes.size(), false);
  for (int i = 0; i < kCapPoints; ++i) {
    if (outline.points[i].bottomPinned) continue;
    for (int b = 0; b < 2; ++b) {
      slots.push_back(i * 2 + b);
      isSlot[first.vertexFloats + 12 * static_cast<size_t>(i) + 4 + static_cast<size_t>(b)] = true;
    }
  }
  std::stable_sort(slots.begin(), slots.end(), [](int a, int b) {
    return Mix(static_cast<uint32_t>(a) + 0x2545f491U) <
           Mix(static_cast<uint32_t>(b) + 0x2545f491U);
  });
  std::array<int, 256> wanted;
  wanted.fill(-1);
  for (auto [value, count] : outline.byteCounts) wanted[value] = count;
  std::array<int, 256> have{};
  for (size_t k = 0; k < first.bytes.size(); ++k)
    if (!isSlot[k]) ++have[first.bytes[k]];
  std::vector<uint8_t> plant;
  for (auto [value, count] : outline.byteCounts) {
    if (have[value] > count)
      Fail("byte " + std::to_string(value) + " occurs " + std::to_string(have[value]) +
           " times outside the tunable bytes, more than the " + std::to_string(count) + " wanted");
    plant.insert(plant.end(), static_cast<size_t>(count - have[value]), value);
  }
  if (plant.size() > slots.size()) Fail("too few tunable bytes for the wanted byte counts");
  for (size_t k = 0; k < slots.size(); ++k) {
    const int point = slots[k] / 2, shift = 8 * (slots[k] % 2);
    float& y = mesh.vertices[point].y;
    uint32_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    auto byte = static_cast<uint8_t>(bits >> shift);
    if (k < plant.size())
      byte = plant[k];
    else if (wanted[byte] >= 0)
      byte ^= 0x80;  // out of the way of the counted values
    bits = (bits & ~(0xFFu << shift)) | uint32_t{byte} << shift;
    std::memcpy(&y, &bits, sizeof bits);
  }
  // The pinned lower y values stay the extremes.
  float limit = 0;
  for (const OutlinePoint& p : outline.points)
    if (p.bottomPinned) limit = std::max(limit, std::fabs(p.bottomY));
  for (int i = 0; i < kCapPoints; ++i) {
    const float y = mesh.vertices[i].y;
    if (!outline.points[i].bottomPinned &&
        !(std::fabs(y) < limit && QuotientIsSettled(y, kHeightMargin)))
      Fail("tuning moved the y value of point " + std::to_string(i) + " out of range");
  }
  const Image tuned = WriteImage(mesh);
  std::array<int, 256> count{};
  for (uint8_t b : tuned.bytes) ++count[b];
  for (auto [value, wantedCount] : outline.byteCounts)
    if (count[value] != wantedCount) Fail("byte tuning missed byte " + std::to_string(value));
  for (int v = 0; v < 256; ++v)
    if (count[v] == 0) Fail("byte value " + std::to_string(v) + " does not occur in the image");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make-stored-model <outline.txt> <output.3ds>\n";
    return 2;
  }
  try {
    const Outline outline = ReadOutline(argv[1]);
    Mesh mesh = BuildMesh(outline);
    TuneByteCounts(outline, mesh);
    const std::vector<uint8_t> image = WriteImage(mesh).bytes;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "make-stored-model: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
