// The launcher's own exit statuses, each with one meaning, apart from the
// program's: 0, its run-time error numbers (2 to 6, 100, 101, 103, 150, 152)
// and 255 after a break, and from 128 + N after host signal N (a host SIGINT
// ends the process by SIGINT itself). The README and --help give the table.
#pragma once

namespace host {

// The program ended with 0, but an output asked for was not written whole
// (a write failed, or the run ended before there was anything to write).
constexpr int kOutputNotWritten = 1;
// A bad command line: an option or value the launcher does not take, a key
// script it cannot read or parse, an output or --model that is the drive's
// zov.3ds, an output that is the --model file, a --select naming no object.
constexpr int kBadCommandLine = 64;
// --model files refused before the run.
constexpr int kModelSelectsNothing = kBadCommandLine;
constexpr int kModelRefused = 65;     // the loader reads no model from it
constexpr int kModelUnreadable = 66;  // the file cannot be read
constexpr int kModelTooLarge = 67;    // over 16 MiB
// No way to show the demo: no display and no terminal, a terminal whose TERM
// is dumb or unset, a window that does not open, --terminal without a
// terminal.
constexpr int kCannotShow = 69;
constexpr int kInternalError = 70;
// An output, or the DOS drive, cannot be made or opened before the run.
constexpr int kCannotCreate = 73;

}  // namespace host
