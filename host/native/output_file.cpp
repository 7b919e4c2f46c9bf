// Outputs written beside their names and renamed into place.
#include "host/native/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace host {
namespace {

// The temporaries in the making, for the removal from a signal handler:
// a slot's name is complete before it is marked in use. A run has a GIF,
// two PNG frames, a trace or a timeline open at once at most.
constexpr int kSlots = 8;
char slotPath[kSlots][PATH_MAX];
std::atomic<bool> slotUsed[kSlots];
std::mutex slotMutex;

int TakeSlot(const std::string& temporary) {
  if (temporary.size() >= PATH_MAX) return -1;
  std::lock_guard<std::mutex> lock(slotMutex);
  for (int i = 0; i < kSlots; ++i) {
    if (slotUsed[i].load()) continue;
    std::memcpy(slotPath[i], temporary.c_str(), temporary.size() + 1);
    slotUsed[i].store(true);
    return i;
  }
  return -1;
}

void GiveSlot(OutputFile& out) {
  if (out.slot >= 0) slotUsed[out.slot].store(false);
  out.slot = -1;
}

// The mode a plain create would give: 0666 less the umask, read once.
mode_t CreateMode() {
  static const mode_t mode = [] {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

std::string FollowLinks(std::string p) {
  for (int depth = 0; depth < 16; ++depth) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char target[PATH_MAX];
    ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
    if (n <= 0) return p;
    target[n] = '\0';
    size_t slash = p.rfind('/');
    p = target[0] == '/' || slash == std::string::npos ? std::string(target)
                                                       : p.substr(0, slash + 1) + target;
  }
  return p;
}

bool CreateOutput(const std::string& path, bool exclusive, OutputFile& out, std::string& error) {
  out = OutputFile{};
  out.exclusive = exclusive;
  out.path = exclusive ? path : FollowLinks(path);
  struct stat st;
  if (exclusive && ::lstat(path.c_str(), &st) == 0) {
    error = std::strerror(EEXIST);
    return false;
  }
  if (!exclusive && ::stat(out.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      error = std::strerror(EISDIR);
      return false;
    }
    out.fd = ::open(out.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (out.fd < 0) {
      error = std::strerror(errno);
      return false;
    }
    return true;
  }
  const size_t slash = out.path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : out.path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? out.path : out.path.substr(slash + 1);
  std::string pattern = dir + "." + base + ".unchained-XXXXXX";
  // The directory must exist and take a file, as a plain create needs.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  out.fd = fd;
  out.temporary = pattern;
  out.slot = TakeSlot(pattern);
  ::fchmod(fd, CreateMode());
  return true;
}

bool CommitOutput(OutputFile& out, std::string& error) {
  const bool noReplace = out.exclusive;
  int closeError = 0;
  if (out.fd >= 0 && ::close(out.fd) != 0) closeError = errno;
  out.fd = -1;
  if (out.temporary.empty()) {
    if (closeError != 0) error = std::strerror(closeError);
    return closeError == 0;
  }
  int renameError = closeError;
  if (renameError == 0) {
    int r = noReplace ? ::renameat2(AT_FDCWD, out.temporary.c_str(), AT_FDCWD, out.path.c_str(),
                                    RENAME_NOREPLACE)
                      : ::rename(out.temporary.c_str(), out.path.c_str());
    if (r != 0 && noReplace && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the exclusive rename: a second name, made
      // only where there is none, then the temporary one removed.
      r = ::link(out.temporary.c_str(), out.path.c_str());
      if (r == 0) ::unlink(out.temporary.c_str());
    }
    if (r != 0) renameError = errno;
  }
  if (renameError != 0) {
    ::unlink(out.temporary.c_str());
    error = std::strerror(renameError);
  }
  GiveSlot(out);
  out.temporary.clear();
  return renameError == 0;
}

void DiscardOutput(OutputFile& out) {
  if (out.fd >= 0) ::close(out.fd);
  out.fd = -1;
  if (!out.temporary.empty()) ::unlink(out.temporary.c_str());
  GiveSlot(out);
  out.temporary.clear();
}

void RemoveTemporaryOutputsNow() {
  for (int i = 0; i < kSlots; ++i) {
    if (slotUsed[i].load()) ::unlink(slotPath[i]);
  }
}

}  // namespace host
