// --record's format by the file's extension.
#include "host/core/record_format.h"

#include <cctype>

namespace host {

RecordFormat RecordFormatOf(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // "dir.mp4/demo" has no extension, nor has ".mp4" alone: that is a name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1)) {
    return RecordFormat::kUnknown;
  }
  std::string ext;
  for (char c : path.substr(dot + 1))
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "gif") return RecordFormat::kGif;
  if (ext == "mp4") return RecordFormat::kMp4;
  if (ext == "webm") return RecordFormat::kWebm;
  if (ext == "mkv") return RecordFormat::kMkv;
  return RecordFormat::kUnknown;
}

const char* RecordFormatList() { return ".gif, .mp4, .webm or .mkv"; }

}  // namespace host
