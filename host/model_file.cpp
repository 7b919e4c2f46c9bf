// --model: reading the user's 3DS file, what it holds, the checks before the
// run and the driver pointed at its bytes.
#include "host/model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/demo.h"
#include "host/printable.h"
#include "model3ds/lists.h"
#include "summary/fit.h"

namespace host {
namespace {

// The objects with their counts, as unchained-3ds lists the ones it keeps.
std::string Holdings(const summary::FileSummary& s) {
  // The count comes first, then each object in file order, selected or not. One object A of 8
  // vertices and 12 faces gives "1 object: A: 8 vertices, 12 faces", and no objects gives just "0
  // objects".
  const size_t n = s.objects.size();
  std::string text = std::to_string(n) + (n == 1 ? " object" : " objects");
  for (size_t i = 0; i < n; ++i) {
    const summary::ObjectSummary& o = s.objects[i];
    text += i == 0 ? ": " : "; ";
    text += Printable(o.name);
    text += ": " + std::to_string(o.vertices) + " vertices, " + std::to_string(o.faces) + " faces";
  }
  return text;
}

// The loader's selection: the names given, or "*" for every object.
std::vector<std::string> Selection(const ModelRun& run) {
  return run.select.empty() ? std::vector<std::string>{"*"} : run.select;
}

// Rewrites all ten slots, so that names of an earlier, longer selection do not linger. Names past
// the tenth are dropped, and a name is cut at 255 bytes because its length is kept in one byte.
void SetSelection(const std::vector<std::string>& select, ShortString (&slots)[10]) {
  for (ShortString& s : slots) s = ShortString{};
  for (size_t i = 0; i < select.size() && i < 10; ++i) {
    slots[i].length = static_cast<uint8_t>(std::min<size_t>(select[i].size(), 255));
    std::memcpy(slots[i].text, select[i].data(), slots[i].length);
  }
}

}  // namespace

// The cheap checks (size, main chunk, selection) come before the fit, and the dry load comes last
// because it needs the fit's copy and divisor. DemoModel is written only after all of them pass,
// so a refusal leaves the driver pointed where it was.
bool PrepareModelRun(ModelRun& run, std::string& notes, std::string& message, int& exitCode) {
  // A run may be prepared again: results of an earlier pass must go before the first early return,
  // since LimitAdvice and Given() read them from run.
  notes.clear();
  run.limitMessage.clear();
  run.fit = summary::Fit{};
  // Tested here as well as in ReadModelFile, since the bytes need not have come from a file.
  if (run.bytes.size() > kMaxModelBytes) {
    message = run.label + " is over 16 MiB: too large to be a model";
    exitCode = kModelTooLarge;
    return false;
  }
  const std::vector<std::string> selection = Selection(run);
  run.summary = summary::Summarize(run.bytes.data(), run.bytes.size());
  if (!run.summary.mainChunk) {
    message = run.label + " is no 3DS file: it does not begin with a main chunk (4D4Dh)";
    exitCode = kModelRefused;
    return false;
  }
  bool anySelected = false;
  for (const summary::ObjectSummary& o : run.summary.objects)
    anySelected = anySelected || summary::Selects(selection, o.name);
  // Only names the user gave can miss. A file without objects passes on to the dry load, whose
  // refusal below says that it holds none.
  if (!anySelected && !run.select.empty() && !run.summary.objects.empty()) {
    message = "--select names no object of " + run.label + ", which holds " + Holdings(run.summary);
    exitCode = kModelSelectsNothing;
    return false;
  }
  if (run.asIs) {
    if (!run.divisorGiven) run.divisor = DIVFACTOR;
  } else {
    // The fit gets the same selection as the loader, so both judge the same objects.
    run.fit = summary::FitModel(run.bytes, run.summary, selection);
    if (run.fit.exitCode != 0) {
      // Only a break or a termination request (a signal) ends a dry load's
      // process with another code than the loader's 0: the run is not to be.
      message.clear();
      exitCode = run.fit.exitCode;
      return false;
    }
    // A divisor of zero or less from the fit is not usable, and the program's own DIVFACTOR stands
    // in for it.
    if (!run.divisorGiven) run.divisor = run.fit.divisor > 0 ? run.fit.divisor : DIVFACTOR;
    if (run.divisorGiven) {
      notes = summary::FitText(run.fit);
      // The fit's text is cut before its own divisor and the user's is put there instead. If the
      // text has no such part, find gives npos, substr keeps it whole and the given divisor is
      // simply added.
      notes = notes.substr(0, notes.find("; divisor ")) + "; divisor " +
              summary::ShortestDecimal(run.divisor) + " as given\n";
    } else {
      notes = summary::FitText(run.fit) + "\n";
    }
  }

  // Given() must be asked after the fit: it then yields the centred copy, or the user's bytes with
  // --as-is or when the fit made no copy. The check thus loads the same image the driver gets
  // below.
  summary::PrivateCopy copy(run.Given());
  const summary::DryLoad load = copy.Load(selection, run.divisor);
  // The outcomes are told apart in order: an error of the check itself, a process ended with
  // another code, a loader that returned without a model, one that stopped silently, and one that
  // stopped with a line on the console.
  if (!load.error.empty()) {
    message = load.error;
    exitCode = kModelRefused;
    return false;
  }
  if (load.exitCode != 0) {
    message.clear();
    exitCode = load.exitCode;
    return false;
  }
  if (load.returned && !load.result) {
    message =
        "the loader finds no model in " + run.label +
        (run.summary.objects.empty()
             ? ": it holds no object"
             : ": no selected object holds a mesh with vertices and faces that name them; it holds " +
                   Holdings(run.summary));
    exitCode = kModelRefused;
    return false;
  }
  // With nothing on the console there would be no loader line to show after the run, so this stop
  // is refused here.
  if (!load.returned && load.console.empty()) {
    message =
        "the loader stops in " + run.label + ": a list or chunk of a selected object is cut short";
    exitCode = kModelRefused;
    return false;
  }
  // A stop with a console line is no refusal: the run goes ahead, still returning true, and the
  // line is kept without its line ends.
  if (!load.returned) {
    run.limitMessage = load.console;
    while (!run.limitMessage.empty() &&
           (run.limitMessage.back() == '\n' || run.limitMessage.back() == '\r'))
      run.limitMessage.pop_back();
  }

  // The driver gets a pointer into run's own vector, not a copy. From here until the runs are
  // over, run must stay alive and its bytes, fit.copy and asIs must not change.
  DemoModel.image = run.Given().data();
  DemoModel.size = static_cast<uint32_t>(run.Given().size());
  SetSelection(selection, DemoModel.selection);
  DemoModel.divFactor = run.divisor;
  return true;
}

std::vector<std::string> LimitAdvice(const ModelRun& run) {
  const std::vector<std::string> selection = Selection(run);
  // The causes are tried in turn: list sizes, then coordinates that are not finite, and only when
  // neither has anything to say, the world's limit.
  std::vector<std::string> lines = summary::ListAdvice(run.summary, selection);
  if (!lines.empty()) return lines;
  const std::string notFinite = summary::NotFiniteLine(run.summary, selection);
  if (!notFinite.empty()) return {notFinite};
  // The world's limit: only a divisor given (or --as-is) meets it.
  std::string line = "--divisor " + summary::ShortestDecimal(run.divisor) + " takes " +
                     (run.asIs ? std::string("the file's") : std::string("the centred copy's")) +
                     " coordinates past the world's " + std::to_string(kWorldLimit) + " units";
  if (run.fit.fitted)
    line +=
        "; without it, divisor " + summary::ShortestDecimal(run.fit.divisor) + " fits a whole turn";
  else if (run.asIs)
    line += "; without --as-is and --divisor the launcher centres the model and fits it";
  return {line};
}

// Tries the causes in the same order as LimitAdvice, but answers with one short phrase.
std::string NotSpunReason(const ModelRun& run) {
  const std::vector<std::string> selection = Selection(run);
  uint32_t vertices = 0, faces = 0;
  // Vertices and faces are summed over the selected objects, because the limits below are held
  // against the totals and not against each object.
  for (const summary::ObjectSummary& o : run.summary.objects) {
    if (!summary::Selects(selection, o.name)) continue;
    vertices += o.vertices;
    faces += o.faces;
  }
  // The constants are the highest index, so the lists hold one more. With room for 701, a total of
  // 701 passes and 702 is too many.
  const bool tooManyVertices = vertices > ARRAY_MAXCOORDS + 1u,
             tooManyFaces = faces > ARRAY_MAXFACES + 1u;
  // One number speaks for both lists here, so the sentence holds only while ARRAY_MAXCOORDS and
  // ARRAY_MAXFACES are equal.
  if (tooManyVertices && tooManyFaces) {
    return std::to_string(vertices) + " vertices and " + std::to_string(faces) +
           " faces, the program holds " + std::to_string(ARRAY_MAXCOORDS + 1) + " of each";
  }
  if (tooManyVertices) {
    return std::to_string(vertices) + " vertices, the program holds " +
           std::to_string(ARRAY_MAXCOORDS + 1);
  }
  if (tooManyFaces)
    return std::to_string(faces) + " faces, the program holds " +
           std::to_string(ARRAY_MAXFACES + 1);
  const std::string notFinite = summary::NotFiniteLine(run.summary, selection);
  // Only the part before the first colon is kept; a line without one is returned whole.
  if (!notFinite.empty()) return notFinite.substr(0, notFinite.find(':'));
  return "coordinates past the world's " + std::to_string(kWorldLimit) + " units at divisor " +
         summary::ShortestDecimal(run.divisor);
}

bool ReadModelFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& message,
                   int& exitCode) {
  // Preset for the failures below; only the two size refusals replace it. It is still set when the
  // read succeeds, so callers may use it only after false.
  exitCode = kModelUnreadable;
  // The path may name anything, and its kind is known only after the open. O_NONBLOCK keeps a FIFO
  // without a writer from blocking here, and O_NOCTTY keeps a terminal from becoming the
  // controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    message = "cannot read the model file '" + Printable(path) + "': " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Asked of the open descriptor, not of the path, so the file checked is the one read even if the
  // name is changed meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    message = "cannot read the model file '" + Printable(path) + "': " +
              (S_ISDIR(st.st_mode) ? std::string("it is a directory")
                                   : std::string("it is not a regular file"));
    ::close(fd);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxModelBytes) {
    message = "the model file '" + Printable(path) + "' is over 16 MiB: too large to be a model";
    exitCode = kModelTooLarge;
    ::close(fd);
    return false;
  }
  // Blocks are appended, so old contents must go first. After a failed read the vector may hold
  // part of the file.
  bytes.clear();
  uint8_t block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      message = "cannot read the model file '" + Printable(path) + "': " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), block, block + n);
    // Tested after each block, so the vector never passes the limit by more than one block of
    // 65536 bytes.
    if (bytes.size() > kMaxModelBytes) {  // it grew while being read
      message = "the model file '" + Printable(path) + "' is over 16 MiB: too large to be a model";
      exitCode = kModelTooLarge;
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

}  // namespace host
