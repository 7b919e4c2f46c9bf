// The launcher writes each output under a temporary name beside its own
// (".NAME.unchained-XXXXXX") until it is whole: a test that watches an
// output grow during the run reads it there.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace support {

// The temporary beside path while there is one and path itself is not
// there yet; otherwise path.
inline std::string OutputBeingWritten(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(path, ec)) return path;
  const fs::path p(path);
  const std::string prefix = "." + p.filename().string() + ".unchained-";
  const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
  for (const auto& e : fs::directory_iterator(parent, ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path().string();
  }
  return path;
}

}  // namespace support
