// The whole program on the emulated PC, each run in a child process of its
// own (the system's globals start zeroed in every process, as at a real
// program start) and in a temporary directory of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/demo.h"
#include "driver/stored_model.h"
#include "pc/host.h"
#include "pc/pc.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

constexpr int64_t kMs = 1'000'000;

struct RunResult {
  int exitCode = -1;
  std::string console;  // what the program wrote to standard output
  std::string report;   // what the child observed of the PC afterwards
};

// What a test arranges inside the child before and during the run.
struct Script {
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> keys;  // at ns, bytes
  // Called at every vertical retrace with the picture count so far.
  void (*atRetrace)(uint64_t retraces) = nullptr;
};

int consoleFd = -1;
const Script* activeScript = nullptr;

void ConsoleToPipe(const char* text, size_t length, void*) {
  if (::write(consoleFd, text, length) < 0) {
  }
}

void PresentHook(const pc::Picture& picture, void*) {
  if (activeScript->atRetrace != nullptr) activeScript->atRetrace(picture.retraceCount);
}

class DemoRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

  RunResult Run(const Script& script) {
    int consolePipe[2], reportPipe[2];
    EXPECT_EQ(pipe(consolePipe), 0);
    EXPECT_EQ(pipe(reportPipe), 0);
    pid_t child = fork();
    if (child == 0) {
      close(consolePipe[0]);
      close(reportPipe[0]);
      if (chdir(dir_.c_str()) != 0) _exit(120);
      consoleFd = consolePipe[1];
      activeScript = &script;
      pc::reset(pc::ClockMode::kVirtual);
      pc::HostHooks hooks;
      hooks.console = ConsoleToPipe;
      hooks.present = PresentHook;
      pc::setHostHooks(hooks);
      for (const auto& [at, bytes] : script.keys) pc::queueKeyBytes(bytes.data(), bytes.size(), at);
      pc::IntHandler timerBefore = pc::getIntVec(0x08);
      pc::IntHandler keyboardBefore = pc::getIntVec(0x09);
      int code = pc::runProgram(DemoMain);
      std::string report;
      report +=
          pc::getIntVec(0x08) == timerBefore ? "timer-vector-restored " : "timer-vector-taken ";
      report += pc::getIntVec(0x09) == keyboardBefore ? "keyboard-vector-restored "
                                                      : "keyboard-vector-taken ";
      char line[64];
      std::snprintf(line, sizeof line, "mode=%02X end=%lld", pc::videoMode(),
                    static_cast<long long>(pc::nowNs() / kMs));
      report += line;
      if (::write(reportPipe[1], report.data(), report.size()) < 0) _exit(121);
      _exit(code);
    }
    close(consolePipe[1]);
    close(reportPipe[1]);
    RunResult result;
    result.console = ReadAll(consolePipe[0]);
    result.report = ReadAll(reportPipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  static std::string ReadAll(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(fd);
    return out;
  }

  std::vector<uint8_t> FileBytes(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static long long EndMs(const RunResult& r) {
    size_t at = r.report.find("end=");
    return at == std::string::npos ? -1 : std::atoll(r.report.c_str() + at + 4);
  }

  support::ScratchDir scratch_{"demo", support::ScratchDir::kStayOutside};
  std::string dir_ = scratch_.path();
};

const std::vector<uint8_t> kEscapeTap = {0x01, 0x81};
const std::vector<uint8_t> kCtrlC = {0x1D, 0x2E, 0xAE, 0x9D};

TEST_F(DemoRun, EscapeReleaseEndsTheRunInOrder) {
  Script script;
  script.keys = {{500 * kMs, kEscapeTap}};
  RunResult r = Run(script);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, "");
  EXPECT_FALSE(fs::exists(dir_ + "/zov.3ds"));
  EXPECT_THAT(r.report, HasSubstr("timer-vector-restored keyboard-vector-restored mode=03"));
}

TEST_F(DemoRun, OnlyTheEscapeReleaseEndsTheRun) {
  // Escape held for a second, other keys tapped: the run goes on until the
  // release, within a few frames of it.
  Script script;
  script.keys = {{200 * kMs, {0x01}},                    // Escape pressed and held
                 {300 * kMs, {0x1E, 0x9E, 0x39, 0xB9}},  // A, space
                 {400 * kMs, {0xE0, 0x48, 0xE0, 0xC8}},  // cursor up
                 {1200 * kMs, {0x81}}};
  RunResult r = Run(script);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(fs::exists(dir_ + "/zov.3ds"));
  EXPECT_GE(EndMs(r), 1200);
  EXPECT_LT(EndMs(r), 1300);
}

TEST_F(DemoRun, BreakBeforeTheHandlersEndsWith255AndLeavesTheFile) {
  // Ctrl-C reaches the BIOS keyboard handler at the first instruction
  // boundary, while the display is being switched; the extracted file stays.
  Script script;
  script.keys = {{0, kCtrlC}};
  RunResult r = Run(script);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.console, "");
  std::vector<uint8_t> written = FileBytes("zov.3ds");
  ASSERT_EQ(written.size(), kStoredModelSize);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), StoredModel));
}

TEST_F(DemoRun, ExistingLongerFileIsTruncatedWhateverItsCase) {
  {
    std::ofstream old(dir_ + "/ZOV.3DS", std::ios::binary);
    old << std::string(20000, 'x');
  }
  Script script;
  script.keys = {{0, kCtrlC}};
  RunResult r = Run(script);
  EXPECT_EQ(r.exitCode, 255);
  std::vector<uint8_t> written = FileBytes("ZOV.3DS");
  ASSERT_EQ(written.size(), kStoredModelSize);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), StoredModel));
  EXPECT_FALSE(fs::exists(dir_ + "/zov.3ds") &&
               !fs::equivalent(dir_ + "/zov.3ds", dir_ + "/ZOV.3DS"));
}

TEST_F(DemoRun, FileThatCannotBeCreatedEndsWithRuntimeError5) {
  // A directory in the file's place refuses the create even for root.
  fs::create_directory(dir_ + "/zov.3ds");
  RunResult r = Run(Script{});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.console, "Runtime error 005 at 0000:0031.\r\n");
  EXPECT_THAT(
      r.report,
      HasSubstr("timer-vector-restored keyboard-vector-restored mode=03"));  // never switched
  EXPECT_TRUE(fs::is_directory(dir_ + "/zov.3ds"));
}

TEST_F(DemoRun, FailedEraseRemovesTheHandlersBeforeTheProcessEnds) {
  // Once frames run, the file is swapped for a directory of the same name,
  // so the erase after Escape fails.
  static std::string* dir;
  dir = &dir_;
  Script script;
  script.keys = {{800 * kMs, kEscapeTap}};
  script.atRetrace = [](uint64_t retraces) {
    if (retraces == 40) {
      fs::remove(*dir + "/zov.3ds");
      fs::create_directory(*dir + "/zov.3ds");
    }
  };
  RunResult r = Run(script);
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.console, "Runtime error 005 at 0000:00E4.\r\n");
  EXPECT_THAT(r.report, HasSubstr("timer-vector-restored keyboard-vector-restored mode=03"));
}

}  // namespace
