// The launcher: reads the command line, mounts the emulated DOS's drive (a
// private directory unless one is named), picks the front end (a window
// when a display opens, else the terminal, or the recorder when asked),
// runs the demo once and leaves with the demo's own exit code.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "driver/demo.h"
#include "host/core/key_script.h"
#include "host/core/options.h"
#include "host/core/session.h"
#include "host/launcher/dos_drive.h"
#include "host/model_file.h"
#include "host/native/output_file.h"
#include "host/native/pacing.h"
#include "host/native/signals.h"
#include "host/printable.h"
#include "host/recorder/recorder.h"
#include "host/terminal/terminal.h"
#include "host/timeline/timeline.h"
#include "host/window/window.h"
#include "pc/host.h"
#include "render/frame.h"

namespace {

// A terminal that cannot place its cursor or colour a cell (TERM unset or
// dumb: an editor's shell buffer, a log) would show megabytes of escape
// sequences as text; it gets one line that says so instead.
bool TerminalIsDumb() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0;
}

int RefuseDumbTerminal() {
  const char* term = std::getenv("TERM");
  std::fprintf(
      stderr,
      "unchained: this terminal (TERM %s) shows no pictures; run it in one that does, or record the demo:\n"
      "  unchained --record demo.gif (or --png DIR)\n",
      term == nullptr || *term == '\0' ? "unset" : "=dumb");
  return host::kCannotShow;
}

// The inside view's roles of the three pages: the program's own ring.
bool ProgramPageRing(host::PageRoles& roles) {
  roles = host::PageRoles{PageRing.drawPage, PageRing.shownPage, PageRing.sparePage};
  return true;
}

int RunChosenFrontEnd(host::Session& session) {
  using host::FrontEnd;
  const host::Options& o = *session.options;
  switch (o.frontEnd) {
    case FrontEnd::kRecorder:
      return host::RunRecorder(session);
    case FrontEnd::kTimeline:
      return host::RunTimeline(session);
    case FrontEnd::kTerminal:
      // In virtual time (a benchmark's floor) the picture may go anywhere.
      if (!isatty(STDOUT_FILENO) && host::FrontEndClock() == pc::ClockMode::kPaced) {
        std::fprintf(stderr, "unchained: --terminal needs standard output to be a terminal\n");
        return host::kCannotShow;
      }
      if (TerminalIsDumb() && host::FrontEndClock() == pc::ClockMode::kPaced)
        return RefuseDumbTerminal();
      return host::RunTerminalView(session);
    case FrontEnd::kWindow: {
      std::string error;
      if (!host::OpenWindow(error)) {
        std::fprintf(stderr, "unchained: cannot open a window: %s\n", error.c_str());
        return host::kCannotShow;
      }
      return host::RunWindow(session);
    }
    case FrontEnd::kAuto:
      break;
  }
  std::string windowError;
  if (host::OpenWindow(windowError)) return host::RunWindow(session);
  if (o.inspect) {
    std::fprintf(stderr,
                 "unchained: no display to open a window on (%s) for the inside view;\n"
                 "  record it instead: unchained --inspect --png DIR\n",
                 windowError.c_str());
    return host::kCannotShow;
  }
  if (isatty(STDOUT_FILENO))
    return TerminalIsDumb() ? RefuseDumbTerminal() : host::RunTerminalView(session);
  std::fprintf(
      stderr,
      "unchained: no display to open a window on (%s), and standard output is not a terminal;\n"
      "  record the demo instead: unchained --record demo.gif (or --png DIR)\n",
      windowError.c_str());
  return host::kCannotShow;
}

// The outputs the launcher writes, by option, for the check against the
// program's own file.
bool OutputIsProgramFile(const host::Options& o, const host::DosDrive& drive, std::string& error) {
  const std::pair<const char*, const std::string*> outputs[] = {{"--record", &o.recordGif},
                                                                {"--record", &o.recordVideo},
                                                                {"--png", &o.pngDir},
                                                                {"--trace", &o.traceFile},
                                                                {"--timeline", &o.timelineSvg}};
  for (const auto& [option, path] : outputs) {
    if (!path->empty() && host::IsProgramFile(drive, *path)) {
      error = std::string(option) + " '" + host::Printable(*path) + "' is the program's own file " +
              host::kProgramFileName + " on its DOS drive";
      return true;
    }
  }
  return false;
}

int UsageError(const std::string& error) {
  std::fprintf(stderr, "unchained: %s (see --help)\n", error.c_str());
  return host::kBadCommandLine;
}

// What an ending that cannot wait (a repeated signal) removes: the private
// drive and the outputs not yet in place.
void RemoveEverythingNow() {
  host::RemoveDosDriveNow();
  host::RemoveTemporaryOutputsNow();
}

// --model: the file is read and checked whole before anything runs, so a
// refusal leaves no zov.3ds behind and the file itself is only read. 0, or
// the exit status of a refusal, with the drive closed.
int ReadModel(const host::Options& options, host::DosDrive& drive, host::ModelRun& model) {
  if (drive.fd >= 0 && host::IsProgramFile(drive, options.modelFile)) {
    host::CloseDosDrive(drive);
    return UsageError("--model '" + host::Printable(options.modelFile) +
                      "' is the program's own file " + host::kProgramFileName +
                      " on its DOS drive, which the run overwrites and erases");
  }
  // An output written over the model would lose the user's file.
  struct stat modelStat {};
  const bool modelExists = ::stat(options.modelFile.c_str(), &modelStat) == 0;
  for (const auto& [option, path] :
       {std::pair<const char*, const std::string*>{"--record", &options.recordGif},
        {"--record", &options.recordVideo},
        {"--trace", &options.traceFile},
        {"--timeline", &options.timelineSvg}}) {
    struct stat outputStat {};
    if (modelExists && !path->empty() && ::stat(path->c_str(), &outputStat) == 0 &&
        outputStat.st_dev == modelStat.st_dev && outputStat.st_ino == modelStat.st_ino) {
      host::CloseDosDrive(drive);
      return UsageError(std::string(option) + " '" + host::Printable(*path) +
                        "' is the --model file");
    }
  }
  model.select = options.select;
  model.divisorGiven = options.divisorGiven;
  model.divisor = options.divisor;
  model.asIs = options.asIs;
  model.label = host::Printable(options.modelFile);
  int refusal = host::kModelUnreadable;
  std::string error;
  if (!host::ReadModelFile(options.modelFile, model.bytes, error, refusal)) {
    std::fprintf(stderr, "unchained: %s\n", error.c_str());
    host::CloseDosDrive(drive);
    return refusal;
  }
  return 0;
}

// The chosen front end, with an exception reported as an internal error.
int RunGuarded(host::Session& session) {
  try {
    return RunChosenFrontEnd(session);
  } catch (const std::exception& e) {
    // The front end has given the terminal or window back on its way out.
    std::fprintf(stderr, "unchained: internal error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "unchained: internal error\n");
  }
  return host::kInternalError;
}

// A trace cut short is a failure like a lost recording, whatever the run
// did; the program's own exit code stays when it is not 0. A whole one goes
// in place, whatever the run's ending. Returns the run's exit status.
int FinishTrace(const host::Options& options, host::Session& session, host::OutputFile& trace,
                int exitCode) {
  int writeError = pc::traceWriteError();
  session.traceFd = -1;
  std::string commitError;
  if (writeError != 0) {
    host::DiscardOutput(trace);
  } else if (!host::CommitOutput(trace, commitError)) {
    writeError = EIO;
  }
  if (writeError != 0) {
    std::fprintf(stderr, "unchained: cannot write the trace file '%s': %s; not written\n",
                 host::Printable(options.traceFile).c_str(),
                 commitError.empty() ? std::strerror(writeError) : commitError.c_str());
    if (exitCode == 0) exitCode = host::kOutputNotWritten;
  }
  return exitCode;
}

int Launch(int argc, char** argv) {
  host::Options options;
  std::string error;
  if (!host::ParseOptions(argc, argv, options, error)) return UsageError(error);
  if (options.help) {
    std::fputs(host::UsageText(argv[0]).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(host::VersionText().c_str(), stdout);
    return 0;
  }

  host::Session session;
  session.options = &options;
  session.entry = DemoMain;
  session.pageRoles = ProgramPageRing;
  session.renewRequests = host::RenewEndingRequest;
  if (!options.keysFile.empty() && !host::ReadKeyScript(options.keysFile, session.keys, error)) {
    return UsageError(error);
  }
  // A drive the user names is checked before anything is written; a private
  // one is made only once the signals would remove it.
  host::DosDrive drive;
  if (!options.dosDir.empty()) {
    if (!host::OpenDosDrive(options.dosDir, drive, error)) {
      std::fprintf(stderr, "unchained: --dos-dir '%s': %s\n",
                   host::Printable(options.dosDir).c_str(), error.c_str());
      return host::kCannotCreate;
    }
    if (OutputIsProgramFile(options, drive, error)) {
      host::CloseDosDrive(drive);
      return UsageError(error);
    }
  }
  // --model: read and checked before anything runs.
  host::ModelRun model;
  if (!options.modelFile.empty()) {
    if (int refusal = ReadModel(options, drive, model); refusal != 0) return refusal;
  }

  // From here on a signal ends the run on its path and takes back whatever
  // was made for it: the check of the model (which writes nothing with a
  // name), the private drive, the outputs.
  host::InstallSignalHandlers();
  if (!options.modelFile.empty()) {
    int refusal = host::kModelRefused;
    std::string notes;
    if (!host::PrepareModelRun(model, notes, error, refusal)) {
      if (!error.empty()) std::fprintf(stderr, "unchained: %s\n", error.c_str());
      host::CloseDosDrive(drive);
      return refusal;
    }
    if (!notes.empty()) std::fprintf(stderr, "unchained: %s", notes.c_str());
  }
  if (drive.fd < 0) {
    if (!host::OpenDosDrive("", drive, error)) {
      std::fprintf(stderr, "unchained: %s\n", error.c_str());
      return host::kCannotCreate;
    }
  }
  host::SetEmergencyCleanup(RemoveEverythingNow);
  host::OutputFile trace;
  if (!options.traceFile.empty()) {
    if (!host::CreateOutput(options.traceFile, false, trace, error)) {
      std::fprintf(stderr, "unchained: cannot create the trace file '%s': %s\n",
                   host::Printable(options.traceFile).c_str(), error.c_str());
      host::CloseDosDrive(drive);
      return host::kCannotCreate;
    }
    session.traceFd = trace.fd;
  }
  pc::setDosDirectory(drive.fd);

  // The loader's limit line has gone to the screen and standard output; it
  // ended the run with 0 (the recorder's 1 then says it recorded nothing).
  session.endingNotes = [&model](int exitCode) {
    if (model.limitMessage.empty() || (exitCode != 0 && exitCode != host::kOutputNotWritten))
      return;
    for (const std::string& line : host::LimitAdvice(model))
      std::fprintf(stderr, "unchained: %s\n", line.c_str());
  };
  int exitCode = RunGuarded(session);
  host::GiveEndingNotes(session, exitCode);
  pc::setDosDirectory(-1);
  host::CloseDosDrive(drive);

  if (!options.traceFile.empty()) exitCode = FinishTrace(options, session, trace, exitCode);
  host::SetEmergencyCleanup(nullptr);
  return exitCode;
}

// Address and leak checking report from the exit handlers.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kExitHandlersNeeded = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kExitHandlersNeeded = true;
#else
constexpr bool kExitHandlersNeeded = false;
#endif
#else
constexpr bool kExitHandlersNeeded = false;
#endif

}  // namespace

int main(int argc, char** argv) {
  int exitCode = Launch(argc, argv);
  // After a host SIGINT, everything given back: the process ends by that
  // signal, so that a shell running it in a loop stops as well.
  if (host::EndingSignal() == SIGINT) {
    std::fflush(stdout);
    std::fflush(stderr);
    host::EndBySignal(SIGINT);
  }
  if (kExitHandlersNeeded) return exitCode;
  // By now the terminal or window is given back, the DOS drive removed, the
  // trace and any recording closed and checked: what exit() would add is the
  // graphics libraries' exit handlers, some 10 ms between the key that ends
  // the run and the process end, and nothing of ours. Standard streams are
  // all that is still buffered.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(exitCode);
}
