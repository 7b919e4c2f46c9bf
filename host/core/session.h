// What every front end shares: one run of the system on a freshly reset PC
// (trace, scripted keys, exit code) and the figures --stats prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/core/inside_view.h"
#include "host/core/key_script.h"
#include "host/core/options.h"
#include "pc/host.h"

namespace host {

struct Session {
  const Options* options = nullptr;
  void (*entry)() = nullptr;   // the program, passed to pc::runProgram
  std::vector<KeyEvent> keys;  // from --keys, in time order
  size_t nextKey = 0;          // the first scripted event not yet queued
  int traceFd = -1;            // --trace, or -1
  // Called just after the PC's reset, before the program starts: asks it
  // again to end the run for a host signal that came before the reset,
  // which forgets every request.
  void (*renewRequests)() = nullptr;
  // The program's page ring as it stands, for the inside view (the launcher
  // knows the program; the front ends do not); false: not known.
  bool (*pageRoles)(PageRoles& roles) = nullptr;
  // What goes to standard error once the run has ended, given its exit
  // code (the launcher's advice on a model the loader refused): a front end
  // that keeps the PC's text screen up gives it before that screen, which
  // would hold it back until a key; else the launcher gives it after the
  // run. Given once, through GiveEndingNotes.
  std::function<void(int exitCode)> endingNotes;

  // Figures for --stats.
  uint64_t picturesShown = 0;  // pictures the front end put before the person
  // Host monotonic time at which the last Escape release reached the process
  // (the wake-up for its bytes or event), as a person would time it.
  int64_t escapeReleaseHostNs = -1;
  // Paced: for each picture handed over, how long after its retrace's host
  // time it was out (drawn, written, sent).
  std::vector<int64_t> pictureLatenessNs;
  int64_t presentHostNs = 0;        // host time spent putting pictures out
  int64_t firstPictureHostNs = -1;  // when the first picture was put out
  int64_t cpuAtFirstPictureNs = 0;  // process CPU time then
};

// Runs the system once: resets the PC in this clock mode, sets the hooks,
// starts the trace and the scripted keys, and returns the program's exit code.
int RunSystem(Session& session, pc::ClockMode mode, const pc::HostHooks& hooks);

// The session's ending notes, if they have not been given yet.
void GiveEndingNotes(Session& session, int exitCode);

// Hands the keyboard controller the scripted events due before nowNs plus a
// little more than a retrace: front ends call it from their poll hook, which
// runs at every retrace. Queuing them ahead of time keeps their exact times;
// queuing them only shortly ahead keeps a person's keys from waiting behind
// the whole script in the controller's queue.
void FeedScriptedKeys(Session& session, int64_t nowNs);

// Queues Escape pressed and released: the end of a run that the demo takes
// on its own orderly path (a closed window, Ctrl-C, a recording done or
// failed, the end of a timeline's stretch). atNs: the emulated time it is
// typed at (0: now).
void TapEscape(int64_t atNs = 0);

// Host monotonic clock.
int64_t HostNowNs();

// A front end's present hook: present(picture), with its cost and, paced,
// how late after its retrace's host time a new picture was out.
void PresentNoted(Session& session, const pc::Picture& picture,
                  void (*present)(const pc::Picture&));
// CPU time of the process so far (all threads), from getrusage.
int64_t ProcessCpuNs();
// Counts one picture put out, for --stats.
void CountPicture(Session& session);

// The --stats lines on stderr: wall time, host CPU (getrusage), pictures
// shown and their rate, and the latency from the last Escape release.
void PrintStats(const Session& session, int64_t startHostNs, int64_t startCpuNs,
                const char* frontEndName);

// Writes all of text to a file descriptor; false on failure.
bool WriteAll(int fd, const char* text, size_t length);

}  // namespace host
