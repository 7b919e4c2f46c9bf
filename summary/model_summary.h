// What a 3DS file holds, read by the chunk tree's own nesting (each chunk
// inside its parent) and not by the loader's walk: every object with its
// meshes, true vertex and face counts (what the loader would read with no
// limit), raw bounding boxes (the file's coordinates, before any divisor),
// face materials, lights and cameras; the file's materials and whether it has
// a keyframer section. Front ends call it to tell a person what a file holds
// and which --select or --divisor would make it fit the loader's limits
// (unchained-3ds, and the launcher after a loader limit on --model).
//
//   std::vector<uint8_t> bytes = ...;            // the whole file
//   summary::FileSummary s = summary::Summarize(bytes.data(), bytes.size());
//   std::string advice = summary::FitAdvice(s, {"*"}, 0.7f);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/printable.h"

namespace summary {

// The smallest box around finite coordinates; empty while none is seen.
struct Box {
  bool empty = true;
  float lo[3] = {0, 0, 0};
  float hi[3] = {0, 0, 0};
  void Add(const float xyz[3]);
  void Add(const Box& other);
  // The largest magnitude of any coordinate in the box.
  double LargestMagnitude() const;
};

struct MaterialFaces {
  std::string material;  // raw bytes of the name
  uint32_t faces = 0;
  std::vector<uint16_t> numbers;  // the faces of the mesh that carry it, as listed
};

// Where a vertex list's coordinates lie in the file: count triples of
// singles from at, as many as the chunk and the file hold.
struct PointList {
  uint32_t at = 0;
  uint32_t count = 0;
};

struct MeshSummary {
  uint32_t offset = 0;    // of the 4100h header
  uint32_t vertices = 0;  // as the loader counts them: a count of 8000h or more reads none
  uint32_t faces = 0;
  uint32_t verticesInFile = 0;  // of those, how many the chunk and the file hold
  uint32_t facesInFile = 0;
  uint32_t notFinite = 0;  // coordinates that are not finite numbers
  Box box;
  std::vector<PointList> pointLists;
  std::vector<MaterialFaces> materials;  // from the face list's face-material chunks
};

struct ObjectSummary {
  uint32_t offset = 0;  // of the 4000h header
  std::string name;     // raw bytes, as stored (up to its zero byte)
  std::vector<MeshSummary> meshes;
  uint32_t vertices = 0, faces = 0;  // over all meshes
  Box box;
  bool light = false, camera = false;
  float lightPosition[3] = {0, 0, 0};
  float cameraPosition[3] = {0, 0, 0}, cameraTarget[3] = {0, 0, 0};
  float cameraBank = 0, cameraLens = 0;
};

struct FileSummary {
  size_t bytes = 0;
  bool mainChunk = false;  // the file begins with a 4D4Dh header
  std::vector<ObjectSummary> objects;
  std::vector<std::string> materials;  // names, raw bytes
  bool keyframer = false;
  Box box;  // over every object
  // Where the file ends inside a chunk (its length runs past the end), or
  // "" when every chunk read lies inside the file.
  std::string cutShort;
};

FileSummary Summarize(const uint8_t* data, size_t size);

// Whether the loader's selection (names as given, "*" for every object)
// keeps an object of this name: slot by slot, upper-cased, as the loader
// compares them.
bool Selects(const std::vector<std::string>& selection, const std::string& name);

// One or more lines for a person: whether the selection fits the lists'
// 701 vertices and 701 faces (and if not, the ListAdvice lines), and whether
// its largest coordinate at this divisor stays inside the world's 400 units.
std::string FitAdvice(const FileSummary& s, const std::vector<std::string>& selection,
                      float divisor);

// When the selection is over the lists, the lines that say so: what the
// selection holds, every object of the file one a line (those of one name
// together, as --select takes them), largest first; that the largest alone is
// over, when it is; and the --select that keeps the most of the largest
// objects that fit together. None when the selection fits. The launcher and
// unchained-3ds print the same lines.
std::vector<std::string> ListAdvice(const FileSummary& s,
                                    const std::vector<std::string>& selection);

// "3 coordinates are no finite number: no --divisor fits the selected
// objects", or "" when every coordinate of the selection is a number.
std::string NotFiniteLine(const FileSummary& s, const std::vector<std::string>& selection);

// The names the ListAdvice's --select gives: the file's objects largest
// first, each taken while the lists still hold it, ten names at most (none
// when no object is small enough).
std::vector<std::string> FittingSelection(const FileSummary& s);

// A name as the shell would take it back, quoted where it has to be.
std::string ShellWord(const std::string& name);

// Bytes outside printable ASCII (and the backslash) as \xNN, so that names
// from any code page, and command-line names that are not UTF-8 or hold
// escape sequences, print safely in text and JSON: the launcher's escaping.
using host::Printable;

// A single's shortest decimal that reads back as the same single ("0.7").
std::string ShortestDecimal(float value);

}  // namespace summary
