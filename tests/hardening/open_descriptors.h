// The file descriptors this process holds: a run that ends inside the loader
// must leave none of its own open, or later runs in the same process (the
// fuzzer's inputs, in-process tests) would start failing for want of them.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <set>

inline std::set<int> OpenDescriptors() {
  std::set<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return fds;
  int own = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) fds.insert(fd);
  }
  ::closedir(d);
  return fds;
}
