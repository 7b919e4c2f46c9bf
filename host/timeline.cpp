/*
 * Answers every timeline run with kLauncherFailure, leaving the session untouched.
 */
#include "host/front_ends.h"
namespace host {
int RunTimeline(Session&) { return kLauncherFailure; }
}
