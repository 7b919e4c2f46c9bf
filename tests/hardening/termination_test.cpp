// What a host's break or termination request leaves of the emulated PC: the
// whole program in a child process of its own (its globals start zeroed, as
// at a real program start), the request made at a chosen picture. The port
// trace and the exit code are checked end to end on the launcher; here the
// state no trace shows is checked too: the video mode and the vectors.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "driver/demo.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/console.h"
#include "tests/support/scratch_dir.h"

namespace {

enum class Request { kBreak, kTerminate143, kTerminate129 };

struct Case {
  const char* name;
  Request request;
  long atPicture;  // 0: before the program starts
  int exitCode;
};

Request activeRequest;
long requestAtPicture = 0;
long pictures = 0;

void Ask() {
  switch (activeRequest) {
    case Request::kBreak:
      pc::requestBreak();
      break;
    case Request::kTerminate143:
      pc::requestTermination(143);
      break;
    case Request::kTerminate129:
      pc::requestTermination(129);
      break;
  }
}

void OnPresent(const pc::Picture&, void*) {
  if (++pictures == requestAtPicture) Ask();
}

// Runs the program in a child; returns its exit code and what it saw after.
int RunInChild(const Case& c, const std::string& dir, std::string& report) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    pc::reset(pc::ClockMode::kVirtual);
    pc::HostHooks hooks = support::consoleDropped();
    hooks.present = OnPresent;
    pc::setHostHooks(hooks);
    activeRequest = c.request;
    requestAtPicture = c.atPicture;
    pc::IntHandler timer = pc::getIntVec(0x08), keyboard = pc::getIntVec(0x09);
    if (c.atPicture == 0) Ask();
    int code = pc::runProgram(DemoMain);
    char line[96];
    std::snprintf(line, sizeof line, "mode=%02X timer=%s keyboard=%s", pc::videoMode(),
                  pc::getIntVec(0x08) == timer ? "back" : "taken",
                  pc::getIntVec(0x09) == keyboard ? "back" : "taken");
    if (::write(pipeFds[1], line, std::char_traits<char>::length(line)) < 0) ::_exit(121);
    ::_exit(code);
  }
  ::close(pipeFds[1]);
  char buffer[256];
  ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
  ::close(pipeFds[0]);
  report.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostRequests, EndTheRunWithTheirCodeInTextModeWithTheVectorsBack) {
  const Case cases[] = {
      // Before the program's first DOS call: nothing is created, the display
      // is as the PC started (text mode).
      {"break before the start", Request::kBreak, 0, 255},
      {"termination before the start", Request::kTerminate143, 0, 143},
      // In the frame loop, handlers installed.
      {"break while running", Request::kBreak, 40, 255},
      {"termination 143 while running", Request::kTerminate143, 40, 143},
      {"termination 129 while running", Request::kTerminate129, 40, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::ScratchDir dir("requests");
    ASSERT_TRUE(dir.ok());
    std::string report;
    EXPECT_EQ(RunInChild(c, dir.path(), report), c.exitCode);
    EXPECT_EQ(report, "mode=03 timer=back keyboard=back");
    // Only the orderly path erases the file; a run ended before it leaves it.
    EXPECT_EQ(std::filesystem::exists(dir.path() + "/zov.3ds"), c.atPicture != 0);
  }
}

}  // namespace
