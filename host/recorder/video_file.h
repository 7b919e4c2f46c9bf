// A video file written through libavformat/libavcodec: H.264 in MP4, VP9 in
// WebM or lossless FFV1 in Matroska, fed whole pictures in 8-bit BGRx with
// the presentation time and duration of each. The file is written under a
// temporary name like every output and takes its name only when whole.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/record_format.h"

namespace host {

struct VideoSettings {
  RecordFormat format = RecordFormat::kMp4;
  int width = 0, height = 0;  // the encoded picture
  // The shape of one encoded pixel on the display (5:6 for 320x200).
  int aspectNum = 1, aspectDen = 1;
  int quality = -1;  // CRF for H.264 and VP9; -1: the format's default
  // The time base: a unit is timeNum / timeDen seconds.
  int timeNum = 1, timeDen = 1;
  // The rate the pictures come at, for the encoders' rate control (a hint:
  // each picture's own time decides when it is shown).
  int rateNum = 1, rateDen = 1;
};

// The CRF a format uses when --video-quality is not given.
int DefaultVideoQuality(RecordFormat format);

struct VideoFile;

// Creates the output, opens the encoder and writes the header; nullptr with
// the reason when the encoder is missing or the file cannot be made.
VideoFile* OpenVideo(const std::string& path, const VideoSettings& settings, std::string& error);

// The picture to fill for the next WriteVideoFrame: settings.width * settings.height
// pixels of 4 bytes (B, G, R, unused), rows packed.
uint8_t* VideoCanvas(VideoFile* video);

// Encodes the canvas as the picture shown at pts for duration units.
bool WriteVideoFrame(VideoFile* video, int64_t pts, int64_t duration, std::string& error);

// keep: drains the encoder, writes the index and puts the file in place
// under its name; otherwise (or when that fails) the file goes and an older
// one under the name stays. Frees the video either way.
bool CloseVideo(VideoFile* video, bool keep, std::string& error);

}  // namespace host
