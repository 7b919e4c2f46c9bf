// The emulated PC's own costs: one port access in virtual time with the
// trace off, in memory and written to a file; and the host CPU a program
// costs in real time while it does nothing but poll the retrace bit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "pc/host.h"
#include "pc/pc.h"

namespace {

enum TraceSetting { kTraceOff, kTraceMemory, kTraceFile };

void setTrace(int setting, int& fd) {
  fd = -1;
  if (setting == kTraceMemory) pc::traceToMemory(true);
  if (setting == kTraceFile) {
    fd = ::open("/dev/null", O_WRONLY);
    pc::traceToFd(fd);
  }
}

void endTrace(int fd) {
  pc::traceToMemory(false);
  pc::traceClear();
  pc::traceToFd(-1);
  if (fd >= 0) ::close(fd);
}

// A read of input status 1, the port a retrace wait polls.
void BM_PortReadVirtual(benchmark::State& state) {
  pc::reset(pc::ClockMode::kVirtual);
  pc::setVideoMode(0x13);
  int fd;
  setTrace(static_cast<int>(state.range(0)), fd);
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pc::inb(0x3DA));
    if ((++n & 0xFFFFF) == 0) pc::traceClear();
  }
  endTrace(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortReadVirtual)->Arg(kTraceOff)->Arg(kTraceMemory)->Arg(kTraceFile);

// A DAC write, the port of palette set-up.
void BM_PortWriteVirtual(benchmark::State& state) {
  pc::reset(pc::ClockMode::kVirtual);
  pc::setVideoMode(0x13);
  int fd;
  setTrace(static_cast<int>(state.range(0)), fd);
  int64_t n = 0;
  uint8_t value = 0;
  for (auto _ : state) {
    pc::outb(0x3C9, value++);
    if ((++n & 0xFFFFF) == 0) pc::traceClear();
  }
  endTrace(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PortWriteVirtual)->Arg(kTraceOff)->Arg(kTraceMemory)->Arg(kTraceFile);

int64_t cpuNs() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  auto ns = [](const timeval& tv) {
    return int64_t{tv.tv_sec} * 1'000'000'000 + tv.tv_usec * 1000;
  };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

int64_t wallNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

constexpr int kRetraces = 701;  // 10.0 s of mode 13h at 70.086 Hz

// Waits for 701 retrace starts by polling 3DAh, as a frame-locked program
// does: paced, the clock sleeps once a retrace, and the reads in between
// cost the host only their own work (none is ever missed: the elapsed time
// would grow by whole frames).
void retraceWaits() {
  pc::setVideoMode(0x13);
  for (int i = 0; i < kRetraces; ++i) {
    while ((pc::inb(0x3DA) & 0x08) != 0) {
    }
    while ((pc::inb(0x3DA) & 0x08) == 0) {
    }
  }
}

int retracesScanned = 0;

void BM_PacedClockRetracePoll(benchmark::State& state) {
  for (auto _ : state) {
    pc::reset(pc::ClockMode::kPaced);
    retracesScanned = 0;
    pc::HostHooks hooks;
    hooks.present = [](const pc::Picture&, void*) { ++retracesScanned; };
    pc::setHostHooks(hooks);
    int64_t cpu0 = cpuNs();
    int64_t wall0 = wallNs();
    pc::runProgram(retraceWaits);
    int64_t wall = wallNs() - wall0;
    int64_t cpu = cpuNs() - cpu0;
    state.counters["cpu_percent"] = 100.0 * static_cast<double>(cpu) / static_cast<double>(wall);
    pc::setHostHooks(pc::HostHooks{});
    state.counters["emulated_s"] = static_cast<double>(pc::nowNs()) / 1e9;
    // 1 when the program saw every retrace the adapter made.
    state.counters["retraces_per_wait"] = static_cast<double>(retracesScanned) / kRetraces;
  }
}
BENCHMARK(BM_PacedClockRetracePoll)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
