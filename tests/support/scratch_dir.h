// A scratch directory of a test's own, on /dev/shm when there is one (the
// loader tests make many small reads and seeks), removed with what is in it;
// ctest runs test processes in parallel, so no two share one.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace support {

// A new directory "unchained-<label>-XXXXXX" in base (by default /dev/shm
// when there is one, else /tmp); empty when none can be made.
inline std::string MakeScratchDir(const char* label, const char* base = nullptr) {
  struct stat st;
  std::string parent =
      base != nullptr ? base
      : ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0
          ? "/dev/shm"
          : "/tmp";
  std::string pattern = parent + "/unchained-" + label + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// A fresh scratch directory for its lifetime, left removed with what is in
// it. By default the process works in it meanwhile; kStayOutside leaves the
// current directory alone (for a test that hands the path to a child process
// or a tool). A benchmark that reads files names its base, so that its
// figures stay on one file system.
class ScratchDir {
 public:
  enum Where { kEnter, kStayOutside };

  explicit ScratchDir(const char* label, Where where = kEnter, const char* base = nullptr)
      : path_(MakeScratchDir(label, base)), entered_(where == kEnter && !path_.empty()) {
    if (entered_) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~ScratchDir() {
    if (entered_) std::filesystem::current_path(previous_);
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
  bool entered_;
  std::filesystem::path previous_;
};

// A scratch directory handed to child processes, some of them run as another
// user: on /tmp, open to everyone (mode 0777), and made writable again
// throughout before it is removed, since a test may have taken that away.
class OpenScratchDir {
 public:
  explicit OpenScratchDir(const char* label) : dir_(label, ScratchDir::kStayOutside, "/tmp") {
    if (dir_.ok()) ::chmod(dir_.path().c_str(), 0777);
  }
  ~OpenScratchDir() {
    if (!dir_.ok()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_.path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0777);
    }
    ::chmod(dir_.path().c_str(), 0777);
  }  // dir_ removes it, with everything in it
  OpenScratchDir(const OpenScratchDir&) = delete;
  OpenScratchDir& operator=(const OpenScratchDir&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_.path() + "/" + name; }

 private:
  ScratchDir dir_;
};

// The bytes as the whole of a file (in the scratch directory, for a relative
// path).
inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace support
