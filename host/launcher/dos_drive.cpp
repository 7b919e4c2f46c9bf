// The drive of the emulated DOS: the private directory's making and removal,
// and the check that keeps an output from landing on the program's file.
#include "host/launcher/dos_drive.h"
#include "host/native/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

// The private directory, for the removal from a signal handler: plain data
// set before the run starts and cleared once it is gone.
volatile int privateFd = -1;
char privatePath[PATH_MAX];

bool SameNameIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 0x20);
    if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 0x20);
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

// Unlinks every entry of the directory at fd, with system calls only (no
// allocation), so that a signal handler may do it. The program makes files
// only; anything it cannot unlink stays, and then so does the directory.
void EmptyDirectory(int fd) {
  alignas(8) char buffer[4096];
  for (int pass = 0; pass < 4; ++pass) {
    bool removed = false;
    if (::lseek(fd, 0, SEEK_SET) != 0) return;
    for (;;) {
      ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
        at += e->d_reclen;
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (::unlinkat(fd, name, 0) == 0) removed = true;
      }
    }
    if (!removed) return;
  }
}

}  // namespace

bool OpenDosDrive(const std::string& userDir, DosDrive& drive, std::string& error) {
  drive = DosDrive{};
  if (!userDir.empty()) {
    drive.fd = ::open(userDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (drive.fd < 0) {
      error = std::strerror(errno);
      return false;
    }
    drive.path = userDir;
    return true;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp"));
  if (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/unchained-dos-XXXXXX";
  if (pattern.size() >= sizeof privatePath) {
    error = "the temporary directory's name is too long";
    return false;
  }
  // mkdtemp makes the directory 0700: no one else can plant a file in it.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a private directory in " + pattern.substr(0, pattern.rfind('/')) + ": " +
            std::strerror(errno);
    return false;
  }
  drive.fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (drive.fd < 0) {
    error = "cannot open the private directory " + pattern + ": " + std::strerror(errno);
    ::rmdir(pattern.c_str());
    return false;
  }
  drive.path = pattern;
  drive.owned = true;
  std::memcpy(privatePath, pattern.c_str(), pattern.size() + 1);
  privateFd = drive.fd;
  return true;
}

void RemoveDosDriveNow() {
  int fd = privateFd;
  if (fd < 0) return;
  EmptyDirectory(fd);
  ::rmdir(privatePath);
  privateFd = -1;
}

void CloseDosDrive(DosDrive& drive) {
  if (drive.fd < 0) return;
  if (drive.owned) RemoveDosDriveNow();
  ::close(drive.fd);
  drive = DosDrive{};
}

bool IsProgramFile(const DosDrive& drive, const std::string& path) {
  struct stat driveSt, st;
  if (drive.fd < 0 || path.empty() || ::fstat(drive.fd, &driveSt) != 0) return false;
  std::string p = FollowLinks(path);
  size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  if (SameNameIgnoringCase(base.c_str(), kProgramFileName) && ::stat(parent.c_str(), &st) == 0 &&
      st.st_dev == driveSt.st_dev && st.st_ino == driveSt.st_ino) {
    return true;
  }
  // The program's file under another name (a link to it).
  if (::stat(p.c_str(), &st) != 0) return false;
  int listFd = ::openat(drive.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (d == nullptr) {
    if (listFd >= 0) ::close(listFd);
    return false;
  }
  bool same = false;
  while (const dirent* e = ::readdir(d)) {
    struct stat entrySt;
    if (SameNameIgnoringCase(e->d_name, kProgramFileName) &&
        ::fstatat(drive.fd, e->d_name, &entrySt, 0) == 0 && entrySt.st_dev == st.st_dev &&
        entrySt.st_ino == st.st_ino) {
      same = true;
    }
  }
  ::closedir(d);
  return same;
}

}  // namespace host
