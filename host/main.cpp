// The launcher: reads the command line, picks the front end (a window when a
// display opens, else the terminal, or the recorder when asked), runs the
// demo once and leaves with the demo's own exit code.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "driver/demo.h"
#include "host/front_ends.h"
#include "host/key_script.h"
#include "host/options.h"
#include "host/session.h"
#include "host/signals.h"

namespace {

// Runs the demo through one front end and turns the outcome into the process's exit status. main
// parses the options, fills the session with what the run needs (options, entry point, keys, trace
// descriptor), installs the signal handlers and calls RunChosenFrontEnd. Whatever fails before the
// run returns kLauncherFailure at once; after it, the trace is closed even when the front end
// threw.
int RunChosenFrontEnd(host::Session& session) {
  using host::FrontEnd;
  const host::Options& o = *session.options;
  switch (o.frontEnd) {
    case FrontEnd::kRecorder:
      return host::RunRecorder(session);
    case FrontEnd::kTimeline:
      return host::RunTimeline(session);
    case FrontEnd::kTerminal:
      if (!isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "unchained: --terminal needs standard output to be a terminal\n");
        return host::kLauncherFailure;
      }
      return host::RunTerminalView(session);
    case FrontEnd::kWindow: {
      std::string error;
      // RunWindow is reached only once OpenWindow has succeeded. A window asked for by name does
      // not fall back to the terminal, as kAuto does below.
      if (!host::OpenWindow(error)) {
        std::fprintf(stderr, "unchained: cannot open a window: %s\n", error.c_str());
        return host::kLauncherFailure;
      }
      return host::RunWindow(session);
    }
    case FrontEnd::kAuto:
      break;
  }
  // Kept for the last message: the reason is told only if the terminal cannot serve either.
  std::string windowError;
  if (host::OpenWindow(windowError)) return host::RunWindow(session);
  if (isatty(STDOUT_FILENO)) return host::RunTerminalView(session);
  std::fprintf(stderr,
               "unchained: no display to open a window on (%s), and standard output is not a terminal;\n"
               "  record the demo instead: unchained --record demo.gif (or --png DIR)\n",
               windowError.c_str());
  return host::kLauncherFailure;
}

}  // namespace

int main(int argc, char** argv) {
  host::Options options;
  std::string error;
  if (!host::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "unchained: %s\n\n%s", error.c_str(), host::UsageText(argv[0]).c_str());
    return host::kLauncherFailure;
  }
  // Answered before the key script is read or the trace file created, so asking for help touches
  // neither.
  if (options.help) {
    std::fputs(host::UsageText(argv[0]).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(host::VersionText().c_str(), stdout);
    return 0;
  }

  host::Session session;
  // The session only points at options, which must therefore outlive the run.
  session.options = &options;
  session.entry = DemoMain;
  // Read before the trace is opened, so a bad script does not empty an existing trace file.
  if (!options.keysFile.empty() && !host::ReadKeyScript(options.keysFile, session.keys, error)) {
    std::fprintf(stderr, "unchained: %s\n", error.c_str());
    return host::kLauncherFailure;
  }
  if (!options.traceFile.empty()) {
    session.traceFd = ::open(options.traceFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (session.traceFd < 0) {
      std::fprintf(stderr, "unchained: cannot create the trace file '%s': %s\n", options.traceFile.c_str(),
                   std::strerror(errno));
      return host::kLauncherFailure;
    }
  }

  host::InstallSignalHandlers();
  int exitCode = host::kLauncherFailure;
  // An exception stops here, so the trace below is still closed and the status is 70 instead of an
  // abort.
  try {
    exitCode = RunChosenFrontEnd(session);
  } catch (const std::exception& e) {
    // The front end has given the terminal or window back on its way out.
    std::fprintf(stderr, "unchained: internal error: %s\n", e.what());
    exitCode = 70;
  } catch (...) {
    std::fprintf(stderr, "unchained: internal error\n");
    exitCode = 70;
  }
  // close can be the first call to report a failed write, so its result counts.
  if (session.traceFd >= 0 && ::close(session.traceFd) != 0) {
    std::fprintf(stderr, "unchained: cannot write the trace file '%s': %s\n", options.traceFile.c_str(),
                 std::strerror(errno));
    // A status other than 0 from the run is kept: 3 stays 3, and only 0 becomes 1.
    if (exitCode == 0) exitCode = 1;
  }
  std::fflush(stdout);
  return exitCode;
}
