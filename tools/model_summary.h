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
//   std::string advice = summary::FitAdvice(s, {"*"});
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

struct MeshSummary {
  uint32_t offset = 0;    // of the 4100h header
  uint32_t vertices = 0;  // as the loader counts them: a count of 8000h or more reads none
  uint32_t faces = 0;
  uint32_t verticesInFile = 0;  // of those, how many the chunk and the file hold
  uint32_t facesInFile = 0;
  uint32_t notFinite = 0;  // coordinates that are not finite numbers
  Box box;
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

// The divisor (as the single the loader takes) that brings the largest
// coordinate magnitude of the selected objects to 376 units, as the stored
// model's does; 0 when they hold no finite coordinate.
float FittingDivisor(const FileSummary& s, const std::vector<std::string>& selection);

// One or more lines for a person: whether the selection fits the lists'
// 701 vertices and 701 faces and the world's 400 units at this divisor, and
// if not, which --select (single objects that fit) or --divisor would.
std::string FitAdvice(const FileSummary& s, const std::vector<std::string>& selection,
                      float divisor);

// The same in one line each, for a front end that adds one line after a
// loader message: "A: 400 vertices, 300 faces; B: 400 vertices, 500 faces"
// (objects with meshes, in file order), and "--select A or --select B would
// fit" / "--divisor 0.7978723 would fit" / "" when the selection fits or
// nothing would.
std::string HoldsLine(const FileSummary& s);
std::string FitLine(const FileSummary& s, const std::vector<std::string>& selection, float divisor);

// Bytes outside printable ASCII (and the backslash) as \xNN, so that names
// from any code page, and command-line names that are not UTF-8 or hold
// escape sequences, print safely in text and JSON: the launcher's escaping.
using host::Printable;

// A single's shortest decimal that reads back as the same single ("0.7").
std::string ShortestDecimal(float value);

}  // namespace summary
