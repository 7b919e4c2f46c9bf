// The launcher's outputs (a GIF, each PNG frame, the trace, the timeline):
// written under a temporary name beside their own and renamed to it once
// whole, so that a run that makes nothing leaves an older file of that name
// as it was, nobody ever sees half a file under the name, and of two runs
// writing one name the last to finish wins with all of its file. An output
// that is no regular file (a device such as /dev/null, a FIFO) is written
// as it is.
#pragma once

#include <string>

namespace host {

struct OutputFile {
  std::string path;       // the name asked for (a link followed to its target)
  std::string temporary;  // where it is written until committed; empty: path itself
  int fd = -1;            // open for writing
  int slot = -1;          // its entry among the temporaries a signal removes
  bool exclusive = false;
};

// Where a write to path lands: the name, or what a chain of symbolic links
// under it names (a dangling one included, as a create through it would
// make its target).
std::string FollowLinks(std::string path);

// Opens the output for writing. exclusive: a new file or nothing (a PNG
// frame): anything under the name already, a link included, is an error,
// then and when it is put in place. False with the reason (errno's text).
bool CreateOutput(const std::string& path, bool exclusive, OutputFile& out, std::string& error);
// Closes it if still open and puts it in place under its name. False with
// the reason, the temporary removed.
bool CommitOutput(OutputFile& out, std::string& error);
// Closes it and removes what was written: the old file under the name stays.
void DiscardOutput(OutputFile& out);
// Async-signal-safe, for an ending that cannot wait (a repeated signal):
// removes every temporary not yet committed or discarded.
void RemoveTemporaryOutputsNow();

}  // namespace host
