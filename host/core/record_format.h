// What --record writes, chosen by the file's extension: the animated GIF,
// or a video through libavformat/libavcodec. Shared by the command line
// (which refuses an extension it does not know) and the recorder.
#pragma once

#include <string>

namespace host {

enum class RecordFormat {
  kUnknown,
  kGif,   // .gif: giflib, the 50 Hz camera
  kMp4,   // .mp4: H.264, yuv420p, the index at the front
  kWebm,  // .webm: VP9
  kMkv,   // .mkv: FFV1 in RGB, every picture as the PNGs hold it
};

// By the extension, in any case: "Demo.MP4" is an MP4.
RecordFormat RecordFormatOf(const std::string& path);

// The extensions taken, for the usage line: ".gif, .mp4, .webm or .mkv".
const char* RecordFormatList();

}  // namespace host
