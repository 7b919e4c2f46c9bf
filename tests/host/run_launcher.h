// Runs the real launcher binary as a child process in a directory of the
// test's own, with its output captured, optionally as an unprivileged user,
// and reads what it leaves behind (files, trace lines, PNG and GIF headers).
#pragma once

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/output_being_written.h"
#include "tests/support/scratch_dir.h"

namespace hosttest {

namespace fs = std::filesystem;

inline const std::string kBinary = UNCHAINED_BINARY_DIR "/host/unchained";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool ToolExists(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool IsRoot() { return geteuid() == 0; }

// A small tmpfs mounted for the test's lifetime (root only), open to every
// user so that a launcher run as nobody may write there.
class SmallMount {
 public:
  SmallMount(const std::string& dir, const char* options, unsigned long flags) : dir_(dir) {
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", flags, options) == 0;
    if (mounted_) chmod(dir.c_str(), 0777);
  }
  ~SmallMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallMount(const SmallMount&) = delete;
  SmallMount& operator=(const SmallMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A directory for a run of the launcher, which may run as an unprivileged
// user and write in it.
using TempDir = support::OpenScratchDir;

struct RunResult {
  int exitCode = -1;  // the exit status, or 128 + signal
  int signal = 0;     // the signal that ended the process, if one did
  bool timedOut = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

struct Launch {
  Launch(std::vector<std::string> options, std::string directory)
      : args(std::move(options)), dir(std::move(directory)) {}
  std::vector<std::string> args;  // options for the launcher
  std::string dir;                // working directory
  std::vector<std::string> env;   // NAME=VALUE to set; "NAME" alone to unset
  bool asNobody = false;          // through setpriv as nobody:nogroup
  std::string binary = kBinary;   // another of the tree's programs in the launcher's place
  int timeoutMs = 120'000;
};

// A started child; Wait collects it.
class Child {
 public:
  Child() = default;
  explicit Child(const Launch& launch) : timeoutMs_(launch.timeoutMs) {
    char outPattern[] = "/tmp/unchained-host-out-XXXXXX";
    char errPattern[] = "/tmp/unchained-host-err-XXXXXX";
    int outFd = mkstemp(outPattern);
    int errFd = mkstemp(errPattern);
    outPath_ = outPattern;
    errPath_ = errPattern;
    std::vector<std::string> argv;
    if (launch.asNobody) {
      argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    }
    argv.push_back(launch.binary);
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      // A test process that dies takes its launcher with it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, 0);
      dup2(outFd, 1);
      dup2(errFd, 2);
      if (!launch.dir.empty() && chdir(launch.dir.c_str()) != 0) _exit(121);
      for (const std::string& e : launch.env) {
        size_t eq = e.find('=');
        if (eq == std::string::npos) {
          unsetenv(e.c_str());
        } else {
          setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
      }
      std::vector<char*> cargv;
      for (std::string& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execvp(cargv[0], cargv.data());
      _exit(127);
    }
    close(outFd);
    close(errFd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!outPath_.empty()) unlink(outPath_.c_str());
    if (!errPath_.empty()) unlink(errPath_.c_str());
  }

  pid_t pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      finished_ = true;
      status_ = status;
      return false;
    }
    return true;
  }
  std::string ErrSoFar() const { return ReadFile(errPath_); }

  RunResult Wait() {
    RunResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    while (!finished_ && Running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        result.timedOut = true;
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        finished_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    if (WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) {
      result.signal = WTERMSIG(status_);
      result.exitCode = 128 + result.signal;
    }
    result.out = ReadFile(outPath_);
    result.err = ReadFile(errPath_);
    return result;
  }

 private:
  pid_t pid_ = -1;
  int timeoutMs_ = 0;
  bool finished_ = false;
  int status_ = 0;
  std::string outPath_, errPath_;
};

inline RunResult RunLauncher(const Launch& launch) {
  Child child(launch);
  return child.Wait();
}

// Waits until check() holds, for at most timeoutMs.
template <typename Check>
bool WaitFor(Check check, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return check();
}

// A file another process is still writing, read a bounded stretch per look:
// a paced run with --trace writes some 6 MB a second, and a reader on a busy
// core may take in less than that, so a look that read to the end might never
// come back to its caller's deadline.
class GrowingFile {
 public:
  static constexpr size_t kStretch = 1 << 20;

  explicit GrowingFile(std::string path) : path_(std::move(path)) {}

  // Reads at most kStretch bytes past what was read before; true once the
  // bytes read so far hold text (which may span two looks).
  bool ContainsAfterLook(const std::string& text) {
    if (found_) return true;
    // An output is written under a temporary name beside its own until
    // it is whole; the same bytes, renamed at the end.
    int fd = open(support::OutputBeingWritten(path_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string added(kStretch, '\0');
    ssize_t n = pread(fd, added.data(), added.size(), offset_);
    close(fd);
    if (n <= 0) return false;
    added.resize(static_cast<size_t>(n));
    offset_ += n;
    tail_ += added;
    found_ = tail_.find(text) != std::string::npos;
    if (tail_.size() > text.size()) tail_.erase(0, tail_.size() - text.size());
    return found_;
  }

 private:
  std::string path_;
  off_t offset_ = 0;
  std::string tail_;  // the last bytes read, a match cut between two looks
  bool found_ = false;
};

// Waits until the file at path holds text, for at most timeoutMs.
inline bool WaitUntilFileHolds(const std::string& path, const std::string& text, int timeoutMs) {
  GrowingFile file(path);
  return WaitFor([&] { return file.ContainsAfterLook(text); }, timeoutMs);
}

// Waits until the trace file shows the keyboard handler installed (the
// running phase).
inline bool WaitUntilHandlersRun(const std::string& tracePath, int timeoutMs) {
  return WaitUntilFileHolds(tracePath, "out 0021 5C", timeoutMs);
}

// "Runtime error NNN at SSSS:OOOO." and CR LF, nothing else (SSSS and
// OOOO upper-case hexadecimal).
inline bool IsRuntimeErrorLine(const std::string& out, int number) {
  char head[32];
  std::snprintf(head, sizeof head, "Runtime error %03d at ", number);
  std::string h = head;
  if (out.size() != h.size() + 12 || out.compare(0, h.size(), h) != 0) return false;
  std::string rest = out.substr(h.size());
  for (size_t i = 0; i < 9; ++i) {
    char c = rest[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == 4 ? c != ':' : !hex) return false;
  }
  return rest.compare(9, 3, ".\r\n") == 0;
}

// ---- The port trace -----------------------------------------------------------

struct TraceLine {
  int64_t timeNs;
  std::string kind;  // in, out, irq
  unsigned port;
  unsigned value;
};

inline std::vector<TraceLine> ReadTrace(const std::string& path) {
  std::vector<TraceLine> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream words(text);
    TraceLine line{};
    std::string port, value;
    if (!(words >> line.timeNs >> line.kind >> port >> value)) continue;
    line.port = static_cast<unsigned>(std::stoul(port, nullptr, 16));
    line.value = static_cast<unsigned>(std::stoul(value, nullptr, 16));
    lines.push_back(line);
  }
  return lines;
}

// The bytes the keyboard handlers read from the controller's data port.
inline std::vector<unsigned> KeyboardBytesRead(const std::vector<TraceLine>& trace) {
  std::vector<unsigned> bytes;
  for (const TraceLine& t : trace) {
    if (t.kind == "in" && t.port == 0x60) bytes.push_back(t.value);
  }
  return bytes;
}

// A sequence of bytes, in order, somewhere in the list (not necessarily
// adjacent: other keys may come between).
inline bool ContainsInOrder(const std::vector<unsigned>& list,
                            const std::vector<unsigned>& wanted) {
  size_t at = 0;
  for (unsigned b : list) {
    if (at < wanted.size() && b == wanted[at]) ++at;
  }
  return at == wanted.size();
}

inline bool ContainsRun(const std::vector<unsigned>& list, const std::vector<unsigned>& wanted) {
  if (wanted.empty()) return true;
  for (size_t i = 0; i + wanted.size() <= list.size(); ++i) {
    if (std::equal(wanted.begin(), wanted.end(), list.begin() + static_cast<std::ptrdiff_t>(i)))
      return true;
  }
  return false;
}

// ---- Paced runs against the recorder -------------------------------------------

// A key script that types a little during the running phase and ends the run
// with its own Escape release.
inline const char kTypingScript[] =
    "600 tap A\n"
    "700 press Up\n"
    "950 release Up\n"
    "1100 press Ctrl\n"
    "1100 tap C\n"
    "1100 release Ctrl\n"
    "1400 press Escape\n"
    "1500 release Escape\n";

// The port trace of the recorder, in virtual time, fed the script at path.
inline std::string RecorderTrace(const std::string& keysPath) {
  TempDir dir("recorder-trace");
  Launch launch({"--record", dir / "run.gif", "--frames", "100000", "--keys", keysPath, "--trace",
                 dir / "trace.txt"},
                dir.path());
  RunResult r = RunLauncher(launch);
  if (r.exitCode != 0) return "recorder exit code " + std::to_string(r.exitCode) + ": " + r.err;
  return ReadFile(dir / "trace.txt");
}

// ---- Indexed pictures ----------------------------------------------------------

// A recorded picture as the adapter scanned it out: the PNG's palette (RGB
// triples) and its 320x200 palette indices row by row, decoded, so that the
// encoder's own choices do not count. False unless the file is an 8-bit
// indexed 320x200 PNG.
struct IndexedPicture {
  std::vector<uint8_t> palette;
  std::vector<uint8_t> index;  // 320 * 200
};

inline bool ReadIndexedPicture(const std::string& path, IndexedPicture& picture) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_info(png, info);
    png_colorp palette = nullptr;
    int entries = 0;
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
        png_get_bit_depth(png, info) == 8 && png_get_image_width(png, info) == 320 &&
        png_get_image_height(png, info) == 200 &&
        png_get_PLTE(png, info, &palette, &entries) != 0) {
      const auto* rgb = reinterpret_cast<const uint8_t*>(palette);
      picture.palette.assign(rgb, rgb + static_cast<size_t>(entries) * 3);
      picture.index.resize(320 * 200);
      for (size_t y = 0; y < 200; ++y) png_read_row(png, picture.index.data() + y * 320, nullptr);
      ok = true;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return ok;
}

// ---- PNG chunks -----------------------------------------------------------------

struct PngInfo {
  bool valid = false;
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  uint32_t paletteEntries = 0;
  bool hasPhys = false;
  uint32_t physX = 0, physY = 0;
  int physUnit = -1;
};

inline uint32_t Be32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
         static_cast<uint8_t>(s[at + 3]);
}

inline PngInfo ReadPngInfo(const std::string& path) {
  PngInfo info;
  std::string s = ReadFile(path);
  if (s.size() < 8 || s.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return info;
  size_t at = 8;
  while (at + 12 <= s.size()) {
    uint32_t length = Be32(s, at);
    std::string type = s.substr(at + 4, 4);
    size_t data = at + 8;
    if (data + length + 4 > s.size()) return info;
    if (type == "IHDR") {
      info.width = Be32(s, data);
      info.height = Be32(s, data + 4);
      info.bitDepth = static_cast<uint8_t>(s[data + 8]);
      info.colourType = static_cast<uint8_t>(s[data + 9]);
    } else if (type == "PLTE") {
      info.paletteEntries = length / 3;
    } else if (type == "pHYs") {
      info.hasPhys = true;
      info.physX = Be32(s, data);
      info.physY = Be32(s, data + 4);
      info.physUnit = static_cast<uint8_t>(s[data + 8]);
    } else if (type == "IEND") {
      info.valid = true;
      return info;
    }
    at = data + length + 4;
  }
  return info;
}

// Distinct colours in a PNG, and its size.
inline size_t ColoursIn(const std::string& path, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return 0;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return 0;
  width = image.width;
  height = image.height;
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
    colours.insert(static_cast<uint32_t>(pixels[i]) << 16 |
                   static_cast<uint32_t>(pixels[i + 1]) << 8 | pixels[i + 2]);
  }
  return colours.size();
}

}  // namespace hosttest
