// The recorder's video (--record FILE.mp4, .webm, .mkv): each picture with
// the emulated moment it reached the screen, or the screen sampled at
// --video-rate, scaled up in whole pixels and encoded on a thread of its own
// while the emulated PC runs on.
#pragma once

#include <memory>
#include <string>

#include "host/core/options.h"
#include "host/recorder/recorded_frame.h"

namespace host {

// Opens the file and starts its writer; false with the reason.
bool StartVideoRecording(const Options& options, std::string& error);

// A picture was on the screen from its own time until endNs; firstNs is
// the recording's first picture's. Queued for the writer, in order.
void VideoShown(const std::shared_ptr<const RecordedFrame>& frame, int64_t firstNs, int64_t endNs);

// Whether the writer failed, and why.
bool VideoFailed(std::string& error);

// After the run: keep puts the whole file in place under its name; else,
// or when writing failed, nothing is left under it but what was there.
// True once the file is in place; false with the reason when writing
// failed, with none when it was not to be kept. frames: those written.
bool FinishVideoRecording(bool keep, std::string& error, long& frames);

}  // namespace host
