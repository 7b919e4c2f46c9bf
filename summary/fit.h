// The fit the launcher gives a --model file: the copy handed to the program
// has the box of the selected objects centred on the origin, and the divisor
// is the smallest that keeps a whole turn on the screen, found by loading
// the copy with the system's loader and turning it with the system's own
// transform. unchained-3ds prints the same fit.
//
//   summary::Fit fit = summary::FitModel(bytes, summary::Summarize(...), {"*"});
//   if (fit.fitted) run(fit.copy, fit.divisor);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "summary/model_summary.h"

namespace summary {

// Every projected vertex of every frame keeps this many pixels from each
// edge of the 320x200 screen.
constexpr int kFitMargin = 6;

struct Fit {
  bool fitted = false;
  float offset[3] = {0, 0, 0};  // added to every coordinate of the copy: minus the box's centre
  float divisor = 0;
  std::vector<uint8_t> copy;  // the file with its vertex lists moved by offset
  std::string why;            // when not fitted: why not, for a person
  int exitCode = 0;           // not 0: a break or termination request ended a dry load
};

// The selection's names as the loader takes them ("*" for every object).
Fit FitModel(const std::vector<uint8_t>& bytes, const FileSummary& s,
             const std::vector<std::string>& selection);

// "centred: moved by (8.8, -28.7, -1.5); divisor 0.0123 fits a whole turn".
std::string FitText(const Fit& fit);

// Whether a whole turn of the loaded lists at this divisor stays on the
// screen with the margin and inside the renderer's 16-bit ranges. Reads
// VertexList and FaceList; overwrites the rotation state and ViewVertices.
bool WholeTurnFits();

// One load of the image by the system's loader, in a process of its own on
// the emulated PC, from a private copy that has no name on any drive.
struct DryLoad {
  bool opened = false;    // the loader had the file
  bool returned = false;  // Load3DS returned (a limit or a short list ends the run inside it)
  bool result = false;
  int exitCode = 0;     // of the load's process: not 0 when a signal ended it
  std::string console;  // what the loader printed
  std::string error;    // the private copy could not be made
};

// A private copy of bytes, for one or more dry loads; closed when it goes.
class PrivateCopy {
 public:
  explicit PrivateCopy(const std::vector<uint8_t>& bytes);
  ~PrivateCopy();
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  DryLoad Load(const std::vector<std::string>& selection, float divisor);

 private:
  int fd_ = -1;
  std::string name_;  // what to remove, where the host has no anonymous files
  std::string error_;
};

}  // namespace summary
