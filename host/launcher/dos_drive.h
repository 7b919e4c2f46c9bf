// The emulated DOS's drive, as a PC emulator mounts one: by default a
// private directory made for the run (mode 0700) and removed with whatever
// the run left in it at every ending, signals included; or a directory the
// user names (--dos-dir), used as it is and left as the run leaves it.
#pragma once

#include <string>

namespace host {

// The program's own file: its DOS name, in any letter case.
inline constexpr const char* kProgramFileName = "zov.3ds";

struct DosDrive {
  int fd = -1;         // the directory, open for the run
  std::string path;    // as given, or the private directory's absolute path
  bool owned = false;  // made for the run: removed at its end
};

// Opens userDir, or makes a private directory under $TMPDIR (else /tmp)
// when userDir is empty. False with a one-line reason.
bool OpenDosDrive(const std::string& userDir, DosDrive& drive, std::string& error);

// Closes the drive; a private one is removed with everything in it. Also
// async-signal-safe through RemoveDosDriveNow, for an ending that cannot
// wait (a repeated signal).
void CloseDosDrive(DosDrive& drive);
void RemoveDosDriveNow();

// Whether path (an output the launcher would write) names the program's
// own file in the drive: the same directory and a name equal to
// kProgramFileName without regard to case, or the same file under another
// name.
bool IsProgramFile(const DosDrive& drive, const std::string& path);

}  // namespace host
