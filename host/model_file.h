// --model: the program run on a 3DS file of the user's instead of the stored
// model. A copy of the file's bytes, its model centred and fitted to the
// screen (or with --as-is the bytes themselves), takes the stored bytes'
// place in the driver; the launcher refuses, before the run, a file the
// program could not show, and explains a loader limit after it. Takes bytes, not a path, so that
// every front end (the browser's too) shares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/exit_status.h"
#include "summary/fit.h"
#include "summary/model_summary.h"

namespace host {

constexpr size_t kMaxModelBytes = 16u << 20;

struct ModelRun {
  std::vector<uint8_t> bytes;       // the user's file image, never changed
  std::vector<std::string> select;  // --select names; empty means "*"
  bool divisorGiven = false;
  float divisor = 0;                // --divisor, or the fitted one once prepared
  bool asIs = false;                // --as-is: the bytes as they are, 0.7 unless --divisor
  std::string label = "the model";  // how messages name the file

  // Filled by PrepareModelRun.
  summary::FileSummary summary;
  summary::Fit fit;          // its copy is what the program loads, unless --as-is
  std::string limitMessage;  // the loader's limit line this run will print, if any

  // The image the program loads: the driver points at it during the run.
  const std::vector<uint8_t>& Given() const { return asIs || fit.copy.empty() ? bytes : fit.copy; }
};

// Checks the image (size, and the loader's own verdict with this selection
// and divisor, from a load of a private copy that has no name on any
// drive), fits it (a centred copy and the divisor that keeps a whole turn on
// the screen) unless --as-is, and points the driver at the image for the
// runs that follow. The line that says what the fit did goes to notes. On a
// refusal: false, with the message and the exit code. A break or
// termination request (a host signal) during the check ends it too: false
// with that request's exit code and no message.
bool PrepareModelRun(ModelRun& run, std::string& notes, std::string& message, int& exitCode);

// The lines added after the loader's limit message: what the file holds,
// object by object, and which --select or --divisor would fit, if any.
std::vector<std::string> LimitAdvice(const ModelRun& run);

// Why a run that met a loader limit showed nothing, in a few words: "1948
// vertices and 2032 faces, the program holds 701 of each".
std::string NotSpunReason(const ModelRun& run);

// Reads a model file whole, refusing what is not a readable regular file of
// at most kMaxModelBytes.
bool ReadModelFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& message,
                   int& exitCode);

}  // namespace host
