// The run-time's untyped file channels over the DOS handle services, carried
// out on the host file system in the drive's directory (the host's working
// directory unless the host mounts another). Names are
// matched the DOS way, whatever their letter case; errors come back as DOS
// error numbers, never as exceptions.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/dos_files_internal.h"
#include "pc/pc.h"
#include "pc/runtime_internal.h"

namespace pc {
namespace detail {
FileCallCounters fileCallCounters;
uint64_t windowUses = 0;
ReadWindow* latestWindow = nullptr;
}  // namespace detail

namespace {

// The handle table of the running process, so that its end can close what it
// left open. Far more room than the system ever uses (one file at a time);
// when it is full, an open fails as DOS fails it, with error 4. Each entry
// knows its channel, so a channel left over from an ended process (its
// handle closed by the process end, the number perhaps reused since) is not
// open.
constexpr int kMaxOpenFiles = 64;
struct OpenFile {
  int hostFd;
  const FileChannel* channel;
};
OpenFile openFiles[kMaxOpenFiles] = {};
int openFileCount = 0;

bool isOpen(FileChannel& f) {
  if (f.hostFd < 0) return false;
  for (int i = 0; i < openFileCount; ++i) {
    if (openFiles[i].hostFd == f.hostFd && openFiles[i].channel == &f) return true;
  }
  f.hostFd = -1;
  f.writing = false;
  f.bufferUsed = 0;
  f.position = 0;
  f.window = nullptr;
  return false;
}

void forgetOpenFile(int hostFd) {
  for (int i = 0; i < openFileCount; ++i) {
    if (openFiles[i].hostFd == hostFd) {
      openFiles[i] = openFiles[--openFileCount];
      return;
    }
  }
}

// Host errno to DOS error number:
//   ENOENT                          2  file not found
//   ENOTDIR (a directory part)      3  path not found (also found by the lookup)
//   EMFILE, ENFILE                  4  too many open files
//   EACCES, EPERM, EISDIR, ELOOP,
//   ETXTBSY                         5  access denied
//   EBADF                           6  invalid handle
//   ENOSPC, EDQUOT, EFBIG         101  disk write error (disk full)
//   EROFS                         150  write-protected medium (critical error 0)
//   EIO, ENXIO, ENODEV            152  drive not ready (critical error 2)
//   anything else                     the caller's fallback for its operation
// A write that stores fewer bytes than it was given is 101 as well, and a
// read that delivers fewer bytes than asked is 100.
uint16_t dosError(int hostErrno, uint16_t fallback) {
  switch (hostErrno) {
    case ENOENT:
      return err::kFileNotFound;
    case ENOTDIR:
      return err::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return err::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case ETXTBSY:
      return err::kAccessDenied;
    case EBADF:
      return err::kInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return err::kDiskWriteError;
    case EROFS:
      return err::kWriteProtected;
    case EIO:
    case ENXIO:
    case ENODEV:
      return err::kDriveNotReady;
    default:
      return fallback;
  }
}

// DOS folds only the letters a to z; every other byte must match exactly.
bool sameNameIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a);
    unsigned char cb = static_cast<unsigned char>(*b);
    if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 0x20);
    if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 0x20);
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

// The drive: the host directory that relative names are resolved in.
int dosDirectoryFd = AT_FDCWD;

std::string joinPath(const std::string& dir, const std::string& entry) {
  if (dir.empty()) return entry;
  if (dir.back() == '/') return dir + entry;
  return dir + "/" + entry;
}

enum class Match { kFound, kMissing, kNoDirectory };

// The drive's directory held open for listing it, its read position rewound
// before each listing: a name in the drive is then found without opening the
// directory again. Only a drive given as a descriptor gets one (the working
// directory can change under a held descriptor).
int driveListFd = -1;

void dropDriveListing() {
  if (driveListFd >= 0) ::close(driveListFd);
  driveListFd = -1;
}

// A directory entry that names a directory: its type says so where the file
// system gives one; a link (or no type) is followed, as a path walk would.
bool isDirectoryEntry(const std::string& dir, const char* name, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_LNK && type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(dosDirectoryFd, joinPath(dir, name).c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Calls each(name, type) for every entry of dir (relative to the drive, or
// absolute); false when the directory cannot be opened for listing. A read
// that fails part way ends the listing with the entries seen so far.
template <typename Each>
bool listDirectory(const std::string& dir, Each&& each) {
#if defined(__linux__)
  // Whole blocks of entries a call, with their types: one call for a small
  // directory and one to see its end.
  int fd = -1;
  bool held = false;
  if (dir.empty() && dosDirectoryFd != AT_FDCWD) {
    if (driveListFd < 0) {
      driveListFd = ::openat(dosDirectoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    held = driveListFd >= 0 && ::lseek(driveListFd, 0, SEEK_SET) == 0;
    if (held) fd = driveListFd;
  }
  if (!held) {
    fd = ::openat(dosDirectoryFd, dir.empty() ? "." : dir.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
  }
  alignas(8) static char block[32768];
  for (;;) {
    ssize_t n = ::getdents64(fd, block, sizeof block);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(block + at);
      each(e->d_name, e->d_type);
      at += e->d_reclen;
    }
  }
  if (!held) ::close(fd);
  return true;
#else
  int listFd =
      ::openat(dosDirectoryFd, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (d == nullptr) {
    if (listFd >= 0) ::close(listFd);
    return false;
  }
  while (const dirent* e = ::readdir(d)) each(e->d_name, e->d_type);
  ::closedir(d);
  return true;
#endif
}

// One component within dir (relative to the drive, or absolute). A DOS name
// is one file whatever its case, so every host name that matches it without
// case counts, and the first of them in byte order is the one (the same one
// for "zov.3ds" and "ZOV.3ds", on every run). A directory that cannot be
// listed still finds the name as written. wantDirectory: only directories
// count. type: the found entry's type (DT_UNKNOWN where not known).
Match findEntry(const std::string& dir, const std::string& entry, bool wantDirectory,
                std::string& found, unsigned char& type) {
  std::string best;
  unsigned char bestType = DT_UNKNOWN;
  const bool listed = listDirectory(dir, [&](const char* name, unsigned char t) {
    if (!sameNameIgnoringCase(name, entry.c_str())) return;
    if (wantDirectory && !isDirectoryEntry(dir, name, t)) return;
    if (best.empty() || std::strcmp(name, best.c_str()) < 0) {
      best = name;
      bestType = t;
    }
  });
  if (!listed) {
    const std::string exact = joinPath(dir, entry);
    struct stat st;
    if (::fstatat(dosDirectoryFd, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? Match::kMissing : Match::kNoDirectory;
    }
    if (wantDirectory &&
        !(::fstatat(dosDirectoryFd, exact.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))) {
      return Match::kNoDirectory;
    }
    found = exact;
    type = DT_UNKNOWN;
    return Match::kFound;
  }
  if (best.empty()) return Match::kMissing;
  found = joinPath(dir, best);
  type = bestType;
  return Match::kFound;
}

// Turns a DOS-style name (either slash) into a host path. exists tells
// whether a file of that name is there; if not, path is where to create it.
// regular: the directory listing showed a regular file under the name.
uint16_t resolveName(const char* name, std::string& path, bool& exists, bool* regular = nullptr) {
  std::string dosName(name);
  for (char& c : dosName) {
    if (c == '\\') c = '/';
  }
  exists = false;
  if (regular != nullptr) *regular = false;
  if (dosName.empty()) return err::kFileNotFound;

  std::string dir = dosName.front() == '/' ? "/" : "";
  size_t start = dosName.front() == '/' ? 1 : 0;
  for (;;) {
    size_t slash = dosName.find('/', start);
    std::string component =
        dosName.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) {
      std::string found;
      unsigned char type = DT_UNKNOWN;
      switch (findEntry(dir, component, false, found, type)) {
        case Match::kFound:
          path = found;
          exists = true;
          if (regular != nullptr) *regular = type == DT_REG;
          return err::kNone;
        case Match::kMissing:
          path = joinPath(dir, component);
          return err::kNone;
        case Match::kNoDirectory:
          return err::kPathNotFound;
      }
    }
    if (component.empty() || component == "." || component == "..") {
      dir = joinPath(dir, component);
    } else {
      std::string found;
      unsigned char type = DT_UNKNOWN;
      if (findEntry(dir, component, true, found, type) != Match::kFound) return err::kPathNotFound;
      dir = found;
    }
    start = slash + 1;
  }
}

// Carries the buffered bytes out. A write that stores fewer bytes than it was
// given (the host gave up part way) is a full disk to the program.
uint16_t flushBuffer(FileChannel& f) {
  uint16_t result = err::kNone;
  size_t done = 0;
  while (done < f.bufferUsed) {
    ++detail::fileCallCounters.writes;
    ssize_t n = ::write(f.hostFd, f.buffer + done, f.bufferUsed - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = dosError(errno, err::kDiskWriteError);
      break;
    }
    if (n == 0) {
      result = err::kDiskWriteError;
      break;
    }
    done += static_cast<size_t>(n);
  }
  f.bufferUsed = 0;
  return result;
}

void forgetHandle(FileChannel& f) {
  f.hostFd = -1;
  f.writing = false;
  f.bufferUsed = 0;
  f.position = 0;
  f.window = nullptr;
}

// The common start of both opens: a pending break, the call count, the
// channel closed if it was open, a free handle, and the name resolved.
uint16_t beginOpen(FileChannel& f, std::string& path, bool& exists, bool& regular) {
  detail::deliverTermination();
  ++detail::fileCallCounters.opens;
  if (isOpen(f)) fileClose(f);
  if (openFileCount == kMaxOpenFiles) return err::kTooManyOpenFiles;
  return resolveName(f.name, path, exists, &regular);
}

uint16_t bindHandle(FileChannel& f, int fd, bool writing) {
  openFiles[openFileCount++] = {fd, &f};
  f.hostFd = fd;
  f.writing = writing;
  f.bufferUsed = 0;
  f.position = 0;
  f.window = nullptr;
  return err::kNone;
}

// ---- Read windows -------------------------------------------------------------
// A file open for reading is read from the host a window at a time: up to
// 64 KiB from where the program stands, with one positioned read. Reads,
// seeks and positions then cost no host call while they stay within it, and
// a small file is read once. A few windows serve every channel; a channel
// that finds none of them holding its file takes the one used longest ago.
// A channel's window is let go when it closes, so a handle number reused by
// a later open never finds the bytes of an earlier file. Bytes another
// channel writes into the file after its window was read are not seen
// through it, nor is its end moved by them.
using detail::kWindowBytes;
using detail::ReadWindow;
constexpr int kReadWindows = 2;

ReadWindow readWindows[kReadWindows];

ReadWindow* windowOf(const FileChannel& f) {
  for (ReadWindow& w : readWindows) {
    if (w.channel == &f && w.hostFd == f.hostFd) return &w;
  }
  return nullptr;
}

void releaseWindowOf(int hostFd) {
  for (ReadWindow& w : readWindows) {
    if (w.hostFd == hostFd) {
      w.channel = nullptr;
      w.hostFd = -1;
      w.length = 0;
      w.toEnd = false;
      w.lastUse = 0;
      if (detail::latestWindow == &w) detail::latestWindow = nullptr;
    }
  }
}

// The window for f filled from offset at, or a DOS error number.
uint16_t fillWindow(FileChannel& f, uint64_t at, ReadWindow*& window) {
  window = windowOf(f);
  if (window == nullptr) {
    window = &readWindows[0];
    for (ReadWindow& w : readWindows) {
      if (w.lastUse < window->lastUse) window = &w;
    }
    window->channel = &f;
    window->hostFd = f.hostFd;
  }
  f.window = window;
  window->start = at;
  window->length = 0;
  for (;;) {
    ++detail::fileCallCounters.hostReads;
    ssize_t n = ::pread(f.hostFd, window->bytes, kWindowBytes, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dosError(errno, err::kDiskReadError);
    window->length = static_cast<uint32_t>(n);
    window->toEnd = window->length < kWindowBytes;
    return err::kNone;
  }
}

// DOS has files and directories only: a FIFO, a device or a socket under
// the name is refused as a directory is, before anything opens it (opening a
// FIFO would wait for its other end). O_NONBLOCK keeps one that appears
// after the check from blocking the open; the fstat afterwards catches it.
bool isRegularFile(int fd, struct stat& st) { return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

// st: the opened file's status.
int openChecked(const std::string& path, int flags, uint16_t& error, struct stat& st) {
  int fd = ::openat(dosDirectoryFd, path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = dosError(errno, err::kAccessDenied);
    return -1;
  }
  if (!isRegularFile(fd, st)) {
    ::close(fd);
    error = err::kAccessDenied;
    return -1;
  }
  // O_NONBLOCK is the only status flag these opens set (F_SETFL leaves the
  // access mode alone), so clearing them all clears just that one.
  ::fcntl(fd, F_SETFL, 0);
  return fd;
}

}  // namespace

void setDosDirectory(int dirFd) {
  dropDriveListing();
  dosDirectoryFd = dirFd < 0 ? AT_FDCWD : dirFd;
}

void fileAssign(FileChannel& f, const char* name) {
  size_t n = std::strlen(name);
  if (n > sizeof f.name - 1) n = sizeof f.name - 1;
  std::memcpy(f.name, name, n);
  f.name[n] = '\0';
  forgetHandle(f);
}

uint16_t fileRewrite(FileChannel& f) {
  std::string path;
  bool exists = false;
  bool regular = false;
  if (uint16_t e = beginOpen(f, path, exists, regular)) return e;
  // A link planted under the name would make the truncate land on whatever it
  // points at, and a FIFO or a device is no file: what the lookup finds must
  // be a regular file, and O_NOFOLLOW refuses a link that appears after it.
  // (A regular file in the listing needs no second look: one that changes
  // since is caught by the open and the check after it.)
  struct stat st;
  if (exists && !regular &&
      ::fstatat(dosDirectoryFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(st.st_mode)) {
    return err::kAccessDenied;
  }
  uint16_t error = err::kNone;
  int fd = openChecked(path, O_WRONLY | O_CREAT | O_NOFOLLOW, error, st);
  if (fd < 0) return error;
  // A DOS file has one name. Truncating a file that has other names (hard
  // links) would empty those too, so this name gets a new file of its own.
  if (st.st_nlink > 1) {
    ::close(fd);
    if (::unlinkat(dosDirectoryFd, path.c_str(), 0) != 0)
      return dosError(errno, err::kAccessDenied);
    fd = openChecked(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, error, st);
    if (fd < 0) return error;
  } else if (::ftruncate(fd, 0) != 0) {
    error = dosError(errno, err::kAccessDenied);
    ::close(fd);
    return error;
  }
  return bindHandle(f, fd, true);
}

uint16_t fileReset(FileChannel& f) {
  std::string path;
  bool exists = false;
  bool regular = false;
  if (uint16_t e = beginOpen(f, path, exists, regular)) return e;
  if (!exists) return err::kFileNotFound;
  struct stat st;
  if (!regular && ::fstatat(dosDirectoryFd, path.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode)) {
    return err::kAccessDenied;  // DOS opens no directory, and no device by a file's name
  }
  uint16_t error = err::kNone;
  int fd = openChecked(path, O_RDONLY, error, st);
  if (fd < 0) return error;
  return bindHandle(f, fd, false);
}

uint16_t fileResetHostFile(FileChannel& f, int hostFd) {
  detail::deliverTermination();
  ++detail::fileCallCounters.opens;
  if (isOpen(f)) fileClose(f);
  if (openFileCount == kMaxOpenFiles) return err::kTooManyOpenFiles;
  int fd = ::fcntl(hostFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) fd = ::dup(hostFd);  // a host without the close-on-exec copy
  if (fd < 0) return dosError(errno, err::kInvalidHandle);
  struct stat st;
  if (!isRegularFile(fd, st)) {
    ::close(fd);
    return err::kAccessDenied;
  }
  return bindHandle(f, fd, false);
}

uint16_t fileWrite(FileChannel& f, const void* data, uint16_t count) {
  detail::deliverTermination();
  if (!isOpen(f)) return err::kFileNotOpen;
  if (!f.writing) return err::kAccessDenied;  // opened for reading only
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (count > 0) {
    uint16_t room = static_cast<uint16_t>(sizeof f.buffer - f.bufferUsed);
    uint16_t n = count < room ? count : room;
    std::memcpy(f.buffer + f.bufferUsed, bytes, n);
    f.bufferUsed = static_cast<uint16_t>(f.bufferUsed + n);
    bytes += n;
    count = static_cast<uint16_t>(count - n);
    if (f.bufferUsed == sizeof f.buffer) {
      if (uint16_t e = flushBuffer(f)) return e;
    }
  }
  return err::kNone;
}

namespace detail {

uint16_t fileReadAnyPath(FileChannel& f, void* data, uint16_t count) {
  detail::deliverTermination();
  ++detail::fileCallCounters.reads;
  if (!isOpen(f)) return err::kFileNotOpen;
  if (f.writing) return err::kAccessDenied;  // opened for writing only
  uint8_t* bytes = static_cast<uint8_t*>(data);
  size_t done = 0;
  ReadWindow* w = windowOf(f);
  while (done < count) {
    const uint64_t at = uint64_t{f.position};
    if (w == nullptr || at < w->start || at >= w->start + w->length) {
      // Past the end of a window that holds the rest of the file.
      if (w != nullptr && w->toEnd && at >= w->start) return err::kDiskReadError;
      if (uint16_t e = fillWindow(f, at, w)) return e;
      if (w->length == 0) return err::kDiskReadError;  // end of file before count bytes
    }
    const size_t offset = static_cast<size_t>(at - w->start);
    const size_t take = std::min<size_t>(count - done, w->length - offset);
    std::memcpy(bytes + done, w->bytes + offset, take);
    // DOS positions are 32 bits.
    f.position = static_cast<uint32_t>(f.position + take);
    done += take;
  }
  if (w != nullptr) stampUse(w);
  return err::kNone;
}

uint16_t filePosAnyPath(FileChannel& f, uint32_t& position) {
  detail::deliverTermination();
  ++detail::fileCallCounters.positions;
  if (!isOpen(f)) return err::kFileNotOpen;
  if (!f.writing) {
    position = f.position;
    return err::kNone;
  }
  off_t at = ::lseek(f.hostFd, 0, SEEK_CUR);
  if (at < 0) return dosError(errno, err::kInvalidHandle);
  // DOS positions are 32 bits. Bytes waiting to be written are part of the
  // file already.
  position = static_cast<uint32_t>(static_cast<int64_t>(at) + f.bufferUsed);
  return err::kNone;
}

uint16_t fileSeekAnyPath(FileChannel& f, uint32_t position) {
  detail::deliverTermination();
  ++detail::fileCallCounters.seeks;
  if (!isOpen(f)) return err::kFileNotOpen;
  if (!f.writing) {
    // Any offset is a position; one at or past the end fails the next read.
    f.position = position;
    return err::kNone;
  }
  if (uint16_t e = flushBuffer(f)) return e;
  if (::lseek(f.hostFd, static_cast<off_t>(position), SEEK_SET) < 0) {
    return dosError(errno, err::kInvalidHandle);
  }
  return err::kNone;
}

}  // namespace detail

uint16_t fileClose(FileChannel& f) {
  detail::deliverTermination();
  ++detail::fileCallCounters.closes;
  if (!isOpen(f)) return err::kFileNotOpen;
  uint16_t result = err::kNone;
  if (f.writing) result = flushBuffer(f);
  forgetOpenFile(f.hostFd);
  releaseWindowOf(f.hostFd);
  if (::close(f.hostFd) != 0 && result == err::kNone) {
    result = dosError(errno, err::kDiskWriteError);
  }
  forgetHandle(f);
  return result;
}

uint16_t fileErase(FileChannel& f) {
  detail::deliverTermination();
  if (isOpen(f)) return err::kAccessDenied;  // an open file is not erased
  std::string path;
  bool exists = false;
  if (uint16_t e = resolveName(f.name, path, exists)) return e;
  if (!exists) return err::kFileNotFound;
  struct stat st;
  if (::fstatat(dosDirectoryFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode)) {
    return err::kAccessDenied;
  }
  if (::unlinkat(dosDirectoryFd, path.c_str(), 0) != 0) return dosError(errno, err::kAccessDenied);
  return err::kNone;
}

namespace detail {

void closeProcessFiles() {
  for (int i = 0; i < openFileCount; ++i) {
    releaseWindowOf(openFiles[i].hostFd);
    ::close(openFiles[i].hostFd);
  }
  openFileCount = 0;
}

}  // namespace detail

}  // namespace pc
