// --model: the program run on a 3DS file of the user's instead of the stored
// model. The file's bytes take the stored bytes' place in the driver; the
// launcher refuses, before the run, a file the program could not show, and
// explains a loader limit after it. Takes bytes, not a path, so that every
// front end (the browser's too) shares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/exit_status.h"

namespace host {

constexpr size_t kMaxModelBytes = 16u << 20;

// The default divisor maps the largest coordinate magnitude of the selected
// objects to this, as 0.7 does for the stored model (263.49417 to 376).
constexpr double kDefaultLargestConverted = 376.0;

// One named object of the file, as the loader's chunk walk meets it.
struct ObjectSummary {
  std::string name;         // as stored (the loader compares it upper-cased)
  uint32_t vertices = 0;    // in all its meshes
  uint32_t faces = 0;
  double largest = 0;       // largest finite coordinate magnitude
  uint32_t notFinite = 0;   // coordinates that are no finite number
  bool selected = false;    // kept by the selection
};

struct ModelSummary {
  bool mainChunk = false;  // starts with a 3DS main chunk
  std::vector<ObjectSummary> objects;
};

// The objects of a 3DS file image and which of them the selection keeps
// (names as given to --select; empty means "*").
ModelSummary SummariseModel(const std::vector<uint8_t>& bytes, const std::vector<std::string>& select);

struct ModelRun {
  std::vector<uint8_t> bytes;        // the file image; the driver points at it during the run
  std::vector<std::string> select;   // --select names; empty means "*"
  bool divisorGiven = false;
  float divisor = 0;                 // --divisor, or the default once prepared
  std::string label = "the model";   // how messages name the file

  // Filled by PrepareModelRun.
  ModelSummary summary;
  std::string limitMessage;  // the loader's limit line this run will print, if any
};

// Checks the image (size, and the loader's own verdict with this selection
// and divisor, from a load of a private copy that has no name on any
// drive), chooses the default divisor, and points the driver at the image
// for the runs that follow. Notes for standard error (the divisor chosen)
// go to notes. On a refusal: false, with the message and the exit code.
// A break or termination request (a host signal) during the check ends it
// too: false with that request's exit code and no message.
bool PrepareModelRun(ModelRun& run, std::string& notes, std::string& message, int& exitCode);

// The line added after the loader's limit message: what the file holds and
// which --select or --divisor would fit, if any.
std::string LimitAdvice(const ModelRun& run);

// Reads a model file whole, refusing what is not a readable regular file of
// at most kMaxModelBytes.
bool ReadModelFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& message, int& exitCode);

}  // namespace host
