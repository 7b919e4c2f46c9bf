// The video file through libavformat/libavcodec. The muxer writes through an
// AVIO context of our own onto the output's descriptor, so the reason of a
// failed write (a full disk) is errno's, not a guess; the MP4's index is
// moved to the front at the end (+faststart), which reads the file back
// under its temporary name.
#include "host/recorder/video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "host/core/session.h"
#include "host/native/output_file.h"
#include "host/printable.h"

namespace host {

struct VideoFile {
  std::string path;
  VideoSettings settings;
  OutputFile out;
  int writeError = 0;  // errno of the first failed write
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  SwsContext* convert = nullptr;  // BGRx to the encoder's YUV; none for FFV1
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool headerWritten = false;
  std::vector<uint8_t> canvas;
  // Each picture's duration by its pts, until its packet leaves the
  // encoder (which may hold a few and reorder them).
  std::map<int64_t, int64_t> durations;
};

namespace {

constexpr int kIoBufferSize = 64 * 1024;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

int WritePacket(void* opaque, uint8_t* data, int size) {
  VideoFile& v = *static_cast<VideoFile*>(opaque);
  if (v.writeError != 0) return AVERROR(v.writeError);
  errno = 0;
  if (!WriteAll(v.out.fd, reinterpret_cast<const char*>(data), static_cast<size_t>(size))) {
    v.writeError = errno != 0 ? errno : EIO;
    return AVERROR(v.writeError);
  }
  return size;
}

int64_t Seek(void* opaque, int64_t offset, int whence) {
  VideoFile& v = *static_cast<VideoFile*>(opaque);
  if (whence == AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(v.out.fd, &st) == 0 ? st.st_size : AVERROR(errno);
  }
  off_t at = ::lseek(v.out.fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

struct Codec {
  const char* encoder;
  const char* muxer;
  AVPixelFormat pixels;
};

Codec CodecOf(RecordFormat format) {
  switch (format) {
    case RecordFormat::kWebm:
      return {"libvpx-vp9", "webm", AV_PIX_FMT_YUV420P};
    case RecordFormat::kMkv:
      // FFV1 codes RGB losslessly (a reversible colour transform inside).
      return {"ffv1", "matroska", AV_PIX_FMT_BGR0};
    default:
      return {"libx264", "mp4", AV_PIX_FMT_YUV420P};
  }
}

void Free(VideoFile* v) {
  sws_freeContext(v->convert);
  av_frame_free(&v->frame);
  av_packet_free(&v->packet);
  avcodec_free_context(&v->codec);
  if (v->format != nullptr) avformat_free_context(v->format);
  if (v->io != nullptr) av_freep(&v->io->buffer);
  avio_context_free(&v->io);
  delete v;
}

// The reason a step failed: the disk's when a write failed, else FFmpeg's.
std::string Failure(const VideoFile& v, const char* what, int code) {
  return "cannot write '" + Printable(v.path) + "' (" + what +
         "): " + (v.writeError != 0 ? std::strerror(v.writeError) : AvError(code));
}

bool OpenEncoder(VideoFile& v, std::string& error) {
  const VideoSettings& s = v.settings;
  const Codec c = CodecOf(s.format);
  const AVCodec* encoder = avcodec_find_encoder_by_name(c.encoder);
  if (encoder == nullptr) {
    error =
        "cannot write '" + Printable(v.path) + "': this FFmpeg has no " + c.encoder + " encoder";
    return false;
  }
  v.codec = avcodec_alloc_context3(encoder);
  if (v.codec == nullptr) {
    error = "out of memory for the video encoder";
    return false;
  }
  AVCodecContext& e = *v.codec;
  e.width = s.width;
  e.height = s.height;
  e.pix_fmt = c.pixels;
  e.time_base = AVRational{s.timeNum, s.timeDen};
  e.framerate = AVRational{s.rateNum, s.rateDen};
  e.sample_aspect_ratio = AVRational{s.aspectNum, s.aspectDen};
  e.thread_count = 0;  // as many as the machine has
  if (c.pixels == AV_PIX_FMT_YUV420P) {
    // The DAC's colours are sRGB; their YUV is BT.709 in the video range,
    // and says so, so that players turn it back the same way.
    e.color_range = AVCOL_RANGE_MPEG;
    e.colorspace = AVCOL_SPC_BT709;
    e.color_primaries = AVCOL_PRI_BT709;
    e.color_trc = AVCOL_TRC_IEC61966_2_1;
  }
  if ((v.format->oformat->flags & AVFMT_GLOBALHEADER) != 0) e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* options = nullptr;
  const std::string crf =
      std::to_string(s.quality >= 0 ? s.quality : DefaultVideoQuality(s.format));
  if (s.format == RecordFormat::kMp4) {
    av_dict_set(&options, "crf", crf.c_str(), 0);
  } else if (s.format == RecordFormat::kWebm) {
    // Constant quality (no bitrate target), at libvpx's speed for
    // recordings rather than its slowest search.
    e.bit_rate = 0;
    av_dict_set(&options, "crf", crf.c_str(), 0);
    av_dict_set(&options, "deadline", "good", 0);
    av_dict_set(&options, "cpu-used", "4", 0);
    av_dict_set(&options, "row-mt", "1", 0);
  } else {
    // Version 3 codes slices in parallel and checks each with a CRC.
    av_dict_set(&options, "level", "3", 0);
    av_dict_set(&options, "slicecrc", "1", 0);
    e.gop_size = 1;
  }
  int r = avcodec_open2(v.codec, encoder, &options);
  av_dict_free(&options);
  if (r < 0) {
    error = "cannot write '" + Printable(v.path) + "': the " + c.encoder +
            " encoder does not open: " + AvError(r);
    return false;
  }

  v.frame = av_frame_alloc();
  v.packet = av_packet_alloc();
  if (v.frame == nullptr || v.packet == nullptr) {
    error = "out of memory for the video encoder";
    return false;
  }
  v.frame->format = c.pixels;
  v.frame->width = s.width;
  v.frame->height = s.height;
  if (av_frame_get_buffer(v.frame, 0) < 0) {
    error = "out of memory for a video picture";
    return false;
  }
  if (c.pixels == AV_PIX_FMT_YUV420P) {
    // The same size: the conversion only changes the colours, and each 2x2
    // block's chroma is the mean of its four pixels (an area filter), which
    // keeps colour edges closest.
    v.convert =
        sws_getContext(s.width, s.height, AV_PIX_FMT_BGR0, s.width, s.height, AV_PIX_FMT_YUV420P,
                       SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    if (v.convert == nullptr) {
      error = "cannot convert the pictures for the video encoder";
      return false;
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(v.convert, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  }
  v.canvas.assign(static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 4, 0);
  return true;
}

bool OpenMuxer(VideoFile& v, std::string& error) {
  v.stream = avformat_new_stream(v.format, nullptr);
  if (v.stream == nullptr) {
    error = "out of memory for the video stream";
    return false;
  }
  v.stream->time_base = v.codec->time_base;
  v.stream->sample_aspect_ratio = v.codec->sample_aspect_ratio;
  int r = avcodec_parameters_from_context(v.stream->codecpar, v.codec);
  if (r < 0) {
    error = Failure(v, "stream", r);
    return false;
  }

  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  v.io = buffer != nullptr
             ? avio_alloc_context(buffer, kIoBufferSize, 1, &v, nullptr, WritePacket, Seek)
             : nullptr;
  if (v.io == nullptr) {
    av_free(buffer);
    error = "out of memory for the video output";
    return false;
  }
  // A device or a pipe is written front to back: no index at the front
  // then, and an MP4 in fragments, each with its own.
  const bool seekable = !v.out.temporary.empty();
  v.io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  v.format->pb = v.io;
  v.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // +faststart reads the file back by this name to move the index.
  av_freep(&v.format->url);
  v.format->url = av_strdup(("file:" + (seekable ? v.out.temporary : v.out.path)).c_str());

  AVDictionary* options = nullptr;
  if (v.settings.format == RecordFormat::kMp4) {
    av_dict_set(&options, "movflags",
                seekable ? "+faststart" : "+frag_keyframe+empty_moov+default_base_moof", 0);
    // The file's length and its edit list in the track's own unit, not
    // the muxer's default milliseconds.
    av_dict_set(&options, "movie_timescale", std::to_string(v.settings.timeDen).c_str(), 0);
  }
  r = avformat_write_header(v.format, &options);
  av_dict_free(&options);
  if (r < 0) {
    error = Failure(v, "header", r);
    return false;
  }
  v.headerWritten = true;
  return true;
}

// Every packet the encoder has ready, into the file.
bool Drain(VideoFile& v, std::string& error) {
  for (;;) {
    int r = avcodec_receive_packet(v.codec, v.packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      error = Failure(v, "encoding", r);
      return false;
    }
    auto d = v.durations.find(v.packet->pts);
    if (d != v.durations.end()) {
      v.packet->duration = d->second;
      v.durations.erase(d);
    }
    av_packet_rescale_ts(v.packet, v.codec->time_base, v.stream->time_base);
    v.packet->stream_index = v.stream->index;
    r = av_interleaved_write_frame(v.format, v.packet);
    if (r < 0) {
      error = Failure(v, "picture", r);
      return false;
    }
  }
}

}  // namespace

// Coded without loss, 4:2:0 chroma keeps these pictures at about 41 dB
// PSNR; these CRFs are the highest that stay above 40 dB from the first
// picture on, at 1280x960.
int DefaultVideoQuality(RecordFormat format) { return format == RecordFormat::kWebm ? 20 : 12; }

VideoFile* OpenVideo(const std::string& path, const VideoSettings& settings, std::string& error) {
  av_log_set_level(AV_LOG_ERROR);
  VideoFile* v = new VideoFile;
  v->path = path;
  v->settings = settings;
  const Codec c = CodecOf(settings.format);
  if (avformat_alloc_output_context2(&v->format, nullptr, c.muxer, nullptr) < 0) {
    error = "cannot write '" + Printable(path) + "': this FFmpeg has no " + c.muxer + " muxer";
    Free(v);
    return nullptr;
  }
  if (!OpenEncoder(*v, error)) {
    Free(v);
    return nullptr;
  }
  std::string why;
  if (!CreateOutput(path, false, v->out, why)) {
    error = "cannot create '" + Printable(path) + "': " + why;
    Free(v);
    return nullptr;
  }
  if (!OpenMuxer(*v, error)) {
    DiscardOutput(v->out);
    Free(v);
    return nullptr;
  }
  return v;
}

uint8_t* VideoCanvas(VideoFile* video) { return video->canvas.data(); }

bool WriteVideoFrame(VideoFile* video, int64_t pts, int64_t duration, std::string& error) {
  VideoFile& v = *video;
  int r = av_frame_make_writable(v.frame);
  if (r < 0) {
    error = Failure(v, "picture", r);
    return false;
  }
  const uint8_t* source[1] = {v.canvas.data()};
  const int stride[1] = {v.settings.width * 4};
  if (v.convert != nullptr) {
    sws_scale(v.convert, source, stride, 0, v.settings.height, v.frame->data, v.frame->linesize);
  } else {
    for (int y = 0; y < v.settings.height; ++y) {
      std::memcpy(v.frame->data[0] + static_cast<ptrdiff_t>(y) * v.frame->linesize[0],
                  v.canvas.data() + static_cast<size_t>(y) * static_cast<size_t>(stride[0]),
                  static_cast<size_t>(stride[0]));
    }
  }
  v.frame->pts = pts;
  v.durations[pts] = duration;
  r = avcodec_send_frame(v.codec, v.frame);
  if (r < 0) {
    error = Failure(v, "encoding", r);
    return false;
  }
  return Drain(v, error);
}

bool CloseVideo(VideoFile* video, bool keep, std::string& error) {
  VideoFile& v = *video;
  bool ok = keep;
  if (ok) {
    int r = avcodec_send_frame(v.codec, nullptr);
    if (r < 0) {
      error = Failure(v, "encoding", r);
      ok = false;
    }
  }
  ok = ok && Drain(v, error);
  if (ok) {
    int r = av_write_trailer(v.format);
    if (r >= 0) {
      avio_flush(v.io);
      r = v.io->error;
    }
    if (r < 0 || v.writeError != 0) {
      error = Failure(v, "index", r);
      ok = false;
    }
  }
  if (ok) {
    std::string why;
    if (!CommitOutput(v.out, why)) {
      error = "cannot write '" + Printable(v.path) + "': " + why;
      ok = false;
    }
  } else {
    DiscardOutput(v.out);
  }
  Free(video);
  return ok;
}

}  // namespace host
