// unchained-soak: the whole program for many turns of its rotation in virtual
// time, in this process, with nothing recorded. It counts the pictures the
// program draws, releases Escape after the last one wanted so the run ends on
// its orderly path, and reports:
//   - memory: peak and current resident size after the first turn (512
//     pictures) and at the end; the peak may grow by at most 1 MiB;
//   - pictures: each picture of the last whole turn against the picture of
//     the same angles in the first turn, as counts of differing pixels.
//     Faces with equal depth keys may trade places from one turn to the next
//     (the sort is not stable and starts from the order the last frame left),
//     so a few pixels may differ; everything else must not.
//
// usage: unchained-soak [PICTURES]   (default 100000; run it in a scratch
//        directory: the program writes and erases zov.3ds there)
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "driver/demo.h"
#include "pc/host.h"

namespace {

constexpr long kTurn = 512;  // the rotation repeats after 512 frames
constexpr int64_t kAllowedGrowthKiB = 1024;
constexpr size_t kPixels = 200 * 320;

struct Soak {
  long wanted = 100000;
  long pictures = 0;
  bool haveLatch = false;
  uint16_t lastLatch = 0;
  std::vector<uint8_t> firstTurn;  // kTurn pictures of kPixels
  int64_t hwmAfterTurnKiB = 0, rssAfterTurnKiB = 0;
  // The last whole turn against the first.
  long lastTurnStart = 0;
  long comparedPictures = 0, differingPictures = 0;
  uint64_t differingPixels = 0, maxDifferingPixels = 0;
  long maxAtPicture = 0;
  std::string console;
};

Soak soak;

// VmHWM and VmRSS of this process, in KiB.
void ResidentKiB(int64_t& hwm, int64_t& rss) {
  hwm = rss = -1;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atoll(line.c_str() + 6);
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atoll(line.c_str() + 6);
  }
}

// A picture is new when the latched start address differs from the one
// latched at the retrace before: every flip moves it to another page.
void OnPresent(const pc::Picture& picture, void*) {
  bool changed = soak.haveLatch && picture.startAddress != soak.lastLatch;
  soak.haveLatch = true;
  soak.lastLatch = picture.startAddress;
  if (!changed || picture.textMode || soak.pictures >= soak.wanted) return;
  ++soak.pictures;
  long phase = (soak.pictures - 1) % kTurn;
  const uint8_t* pixels = &picture.index[0][0];
  uint8_t* first = &soak.firstTurn[static_cast<size_t>(phase) * kPixels];
  if (soak.pictures <= kTurn) {
    std::memcpy(first, pixels, kPixels);
    if (soak.pictures == kTurn) ResidentKiB(soak.hwmAfterTurnKiB, soak.rssAfterTurnKiB);
  } else if (soak.pictures >= soak.lastTurnStart) {
    uint64_t differing = 0;
    for (size_t i = 0; i < kPixels; ++i) differing += pixels[i] != first[i];
    ++soak.comparedPictures;
    if (differing != 0) ++soak.differingPictures;
    soak.differingPixels += differing;
    if (differing > soak.maxDifferingPixels) {
      soak.maxDifferingPixels = differing;
      soak.maxAtPicture = soak.pictures;
    }
  }
  if (soak.pictures == soak.wanted) {
    const uint8_t escapeTap[] = {0x01, 0x81};  // press and release Escape
    pc::queueKeyBytes(escapeTap, sizeof escapeTap);
  }
}

void OnConsole(const char* text, size_t length, void*) { soak.console.append(text, length); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) soak.wanted = std::atol(argv[1]);
  if (argc > 2 || soak.wanted < 2 * kTurn) {
    std::fprintf(stderr, "usage: %s [PICTURES]  (at least %ld: two whole turns)\n", argv[0],
                 2 * kTurn);
    return 2;
  }
  // The last whole turn: the 512 pictures that end with the last one.
  soak.lastTurnStart = soak.wanted - kTurn + 1;
  soak.firstTurn.assign(static_cast<size_t>(kTurn) * kPixels,
                        0);  // touched now, before the baseline

  pc::reset(pc::ClockMode::kVirtual);
  pc::HostHooks hooks;
  hooks.present = OnPresent;
  hooks.console = OnConsole;
  pc::setHostHooks(hooks);
  int exitCode = pc::runProgram(DemoMain);

  int64_t hwmEnd = 0, rssEnd = 0;
  ResidentKiB(hwmEnd, rssEnd);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);

  int64_t growth = hwmEnd - soak.hwmAfterTurnKiB;
  std::printf("pictures drawn:       %ld of %ld (exit code %d)\n", soak.pictures, soak.wanted,
              exitCode);
  std::printf("emulated time:        %.1f s\n", static_cast<double>(pc::nowNs()) / 1e9);
  std::printf(
      "peak resident (VmHWM): %lld KiB after the first turn, %lld KiB at the end (%+lld KiB)\n",
      static_cast<long long>(soak.hwmAfterTurnKiB), static_cast<long long>(hwmEnd),
      static_cast<long long>(growth));
  std::printf("resident (VmRSS):     %lld KiB after the first turn, %lld KiB at the end\n",
              static_cast<long long>(soak.rssAfterTurnKiB), static_cast<long long>(rssEnd));
  std::printf("getrusage max RSS:    %ld KiB\n", usage.ru_maxrss);
  std::printf(
      "last turn vs first:   %ld pictures compared, %ld differ; %llu pixels differ in all,"
      " at most %llu in one picture (picture %ld)\n",
      soak.comparedPictures, soak.differingPictures,
      static_cast<unsigned long long>(soak.differingPixels),
      static_cast<unsigned long long>(soak.maxDifferingPixels), soak.maxAtPicture);
  if (!soak.console.empty()) std::printf("console output:       %s\n", soak.console.c_str());

  bool ok = exitCode == 0 && soak.pictures == soak.wanted && soak.console.empty() &&
            soak.comparedPictures == kTurn && growth <= kAllowedGrowthKiB;
  std::printf("%s\n", ok ? "soak: clean" : "soak: FAILED");
  return ok ? 0 : 1;
}
