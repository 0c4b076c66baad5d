// libavformat writes through an AVIOContext into the atomic file, so that an
// interrupted export leaves nothing. The 32-bit pixels become the encoder's
// planes here (BT.709, limited range, as players expect), and the encoder
// runs on the cores the process may use, fewer for large frames.
#include "export/video_export.h"

#include <sched.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "export/atomic_file.h"
#include "export/yuv_planes.h"
#include "platform/timing.h"

namespace zeltran {
namespace {

constexpr int kIoBufferBytes = 1 << 16;

// The rotation's period is ten frames and the sweep's five: with eleven
// reference frames, a frame that repeats one of a period ago costs next to
// nothing. Eleven 3840 x 2160 frames need H.264 level 6 (six fit in 5.2);
// x264 signals the level the stream needs.
constexpr int kReferenceFrames = 11;

std::string AvErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

struct FormatContextFreer {
  void operator()(AVFormatContext* context) const noexcept { avformat_free_context(context); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct IoFreer {
  void operator()(AVIOContext* io) const noexcept {
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// The atomic file as libavformat's output. The MP4 muxer reads its own
// output back to move the index in front of the frames.
// (libavformat 59 declares the data without const.)
int WritePacket(void* opaque, std::uint8_t* data, int size) {
  auto* file = static_cast<AtomicFile*>(opaque);
  return file->Write(data, static_cast<std::size_t>(size)) ? size : AVERROR(EIO);
}

int ReadPacket(void* opaque, std::uint8_t* data, int size) {
  std::FILE* stream = static_cast<AtomicFile*>(opaque)->Stream();
  const std::size_t read = std::fread(data, 1, static_cast<std::size_t>(size), stream);
  if (read == 0) return std::ferror(stream) != 0 ? AVERROR(EIO) : AVERROR_EOF;
  return static_cast<int>(read);
}

std::int64_t SeekStream(void* opaque, std::int64_t offset, int whence) {
  std::FILE* stream = static_cast<AtomicFile*>(opaque)->Stream();
  if (whence & AVSEEK_SIZE) {
    if (std::fflush(stream) != 0) return AVERROR(errno);
    struct stat status {};
    if (::fstat(::fileno(stream), &status) != 0) return AVERROR(errno);
    return status.st_size;
  }
  if (::fseeko(stream, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
  return ::ftello(stream);
}

AVPixelFormat PixelFormatFor(VideoColor color) {
  return color == VideoColor::kFull ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
}

// The cores this process may run on (its affinity mask, as taskset and
// cgroups set it), not every core of the machine: an encoder asked for more
// threads than it can run holds a frame's worth of memory for each.
int CoreCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return std::max(1, CPU_COUNT(&allowed));
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void SetOption(void* object, const char* name, const char* value) {
  const int error = av_opt_set(object, name, value, 0);
  if (error < 0) {
    throw std::logic_error(std::string("encoder option ") + name + "=" + value + ": " +
                           AvErrorText(error));
  }
}

// The most threads an encoder gets for frames of `size`. Each thread keeps
// frames of its own in flight, so that memory grows with threads times
// pixels, while past a few threads a large frame is encoded no sooner: 16
// over the square root of the megapixels (11 at 1080p, 6 at 4K, 3 at 8K),
// never fewer than two, so that memory grows as the frames' side rather
// than their area.
int MostEncoderThreads(PixelSize size) {
  const double megapixels = static_cast<double>(size.width) * size.height / 1e6;
  return std::max(2, static_cast<int>(std::lround(16 / std::sqrt(megapixels))));
}

// What x264's reference frames may take: each holds the picture and its
// three half-pixel planes, four times a plane's bytes for each plane. At
// 4K that is 21 frames of 4:2:0 or 10 of 4:4:4, at 8K 5 or 2.
constexpr std::int64_t kReferenceBytes = std::int64_t{1} << 30;

int ReferenceFramesThatFit(const VideoFormat& video) {
  const std::int64_t pixels = static_cast<std::int64_t>(video.size.width) * video.size.height;
  const std::int64_t frame_bytes = pixels * (video.color == VideoColor::kFull ? 12 : 6);
  return static_cast<int>(std::clamp<std::int64_t>(kReferenceBytes / frame_bytes, 1, 16));
}

// SVT-AV1 takes no preset below 8 for frames of more than 21,000,000 pixels.
constexpr std::int64_t kSvtSlowPresetMostPixels = 21'000'000;

// The encoder's own settings, chosen for what a person can wait for at 4K.
void ConfigureEncoder(AVCodecContext* context, const VideoFormat& video) {
  void* options = context->priv_data;
  const bool loop = video.use == VideoUse::kLoop;
  const int threads = std::min(context->thread_count, MostEncoderThreads(video.size));
  std::string params;
  const auto add = [&params](const std::string& param) {
    params += (params.empty() ? "" : ":") + param;
  };
  if (video.container == VideoContainer::kWebm) {
    // SVT-AV1's messages stay quiet, as libav's do: a level below all of
    // them, fatal ones included (our line says what went wrong).
    ::setenv("SVT_LOG", "-2", 0);
    // A loop's one period is encoded once and written again for each
    // period after it, so it gets a slower preset; the show's frames are
    // many.
    // Screen content coding (palettes, intra block copy) suits the
    // program's flat bands: at 1080p a show takes 18 % fewer bytes for a
    // 2 dB better picture, in twice the time. CRF 38 gives the luma of
    // x264's CRF 18 within half a decibel (docs/performance.md).
    const bool slow = loop && static_cast<std::int64_t>(video.size.width) * video.size.height <=
                                  kSvtSlowPresetMostPixels;
    SetOption(options, "preset", slow ? "6" : "8");
    SetOption(options, "crf", "38");
    add("scm=1");
    // Its threads, and the frames each mini-GOP and the lookahead keep in
    // flight, bound its memory: mini-GOPs of 8, no lookahead.
    add("lp=" + std::to_string(threads));
    add("hierarchical-levels=3");
    add("lookahead=0");
    SetOption(options, "svtav1-params", params.c_str());
    return;
  }
  context->thread_count = threads;
  SetOption(options, "preset", "veryfast");
  SetOption(options, "crf", "18");
  // Its threads, its references, its lookahead and the B frames it holds
  // back are the frames it keeps in flight: the lookahead and the B frames
  // stay within what the references may take (an 8K 4:4:4 show: 3.4 GB
  // instead of 5.5), and the lookahead runs on the threads that encode,
  // without frames of its own (the same stream, 0.6 GB less at 8K).
  const int references = ReferenceFramesThatFit(video);
  add("rc-lookahead=" + std::to_string(std::min(10, references)));
  add("sync-lookahead=0");
  if (loop) {
    // Every frame after the first period repeats the one a period before:
    // with that frame among its references and no B frames (which are no
    // references), x264 codes it in a few bits a block. No key frame and
    // no scene cut within the loop. (At 8K a period is more frames than
    // fit: each is then coded from the last few.)
    add("ref=" + std::to_string(std::clamp(video.period_frames, 1, references)));
    add("bframes=0");
    add("scenecut=0");
  } else {
    add("ref=" + std::to_string(std::min(kReferenceFrames, references)));
    add("bframes=" + std::to_string(std::clamp(references - 1, 0, 3)));
  }
  SetOption(options, "x264-params", params.c_str());
}

}  // namespace

const char* VideoEncoderName(VideoContainer container) {
  return container == VideoContainer::kWebm ? "libsvtav1" : "libx264";
}

FrameTimeBase VgaFrameTimeBase() {
  int numerator = 0;
  int denominator = 0;
  av_reduce(&numerator, &denominator, timing::kDotsPerLine * timing::kLinesPerFrame,
            timing::kDotClockHz, 1 << 30);
  return {numerator, denominator};
}

std::int64_t VgaFramesIn(double seconds) {
  return std::llround(seconds * static_cast<double>(timing::kDotClockHz) /
                      static_cast<double>(timing::kDotsPerLine * timing::kLinesPerFrame));
}

struct VideoWriter::Codec {
  explicit Codec(const std::filesystem::path& path) : file(path) {}

  void Open(const VideoFormat& format);
  void Convert(std::span<const std::uint32_t> argb, int pitch);
  void Send(AVFrame* picture);
  void Drain();
  void Write(AVPacket* encoded);
  void RepeatPeriod(std::int64_t offset);
  void CheckOutput();
  [[noreturn]] void Fail(const std::string& reason);

  AtomicFile file;  // first: the muxer writes into it until it is freed
  std::unique_ptr<AVIOContext, IoFreer> io;
  std::unique_ptr<AVFormatContext, FormatContextFreer> format;
  std::unique_ptr<AVCodecContext, CodecContextFreer> encoder;
  std::unique_ptr<AVFrame, FrameFreer> planes;
  VideoColor color = VideoColor::kDefault;
  std::unique_ptr<AVPacket, PacketFreer> packet;
  AVStream* stream = nullptr;
  // Each frame's duration by its timestamp, for the packets the encoder
  // hands back later and out of order.
  std::map<std::int64_t, std::int64_t> durations;
  std::optional<std::int64_t> pending_frame;  // the last frame added, until its end is known
  std::function<void(std::int64_t)> encoded;
  std::int64_t encoded_until = 0;  // the end of the latest frame the encoder handed back
  // A loop whose later periods repeat the first one's packets: those
  // packets, in the encoder's time base.
  bool repeats_period = false;
  std::vector<std::unique_ptr<AVPacket, PacketFreer>> period;
  bool header_written = false;
  bool failed = false;
};

void VideoWriter::Codec::Fail(const std::string& reason) {
  failed = true;
  file.Fail(reason);
}

void VideoWriter::Codec::CheckOutput() {
  if (format->pb != nullptr && format->pb->error < 0) Fail(AvErrorText(format->pb->error));
}

void VideoWriter::Codec::Open(const VideoFormat& video) {
  // The libraries' own messages would be many lines; their errors reach the
  // user through ours.
  av_log_set_level(AV_LOG_QUIET);
  // libavformat buffers; the stream's own buffer would hide the data from
  // the MP4 muxer's second look at the file.
  std::setvbuf(file.Stream(), nullptr, _IONBF, 0);
  static constexpr const char* kMuxers[] = {"mp4", "webm", "matroska"};
  AVFormatContext* raw_format = nullptr;
  const char* muxer = kMuxers[static_cast<int>(video.container)];
  if (avformat_alloc_output_context2(&raw_format, nullptr, muxer, nullptr) < 0) {
    Fail(std::string("no ") + muxer + " muxer in libavformat");
  }
  format.reset(raw_format);

  const char* encoder_name = VideoEncoderName(video.container);
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name);
  if (codec == nullptr) Fail(std::string("no ") + encoder_name + " encoder in libavcodec");
  encoder.reset(avcodec_alloc_context3(codec));
  if (!encoder) throw std::bad_alloc();
  const FrameTimeBase base = VgaFrameTimeBase();
  const AVRational time_base{static_cast<int>(base.numerator), static_cast<int>(base.denominator)};
  AVCodecContext* context = encoder.get();
  context->width = video.size.width;
  context->height = video.size.height;
  context->pix_fmt = PixelFormatFor(video.color);
  context->time_base = time_base;
  context->framerate = av_inv_q(time_base);
  context->sample_aspect_ratio = AVRational{1, 1};
  context->color_range = AVCOL_RANGE_MPEG;
  context->colorspace = AVCOL_SPC_BT709;
  context->color_primaries = AVCOL_PRI_BT709;
  context->color_trc = AVCOL_TRC_BT709;
  context->thread_count = CoreCount();
  // A key frame every ten seconds, so that a player can seek in a show; a
  // loop has one.
  context->gop_size =
      video.use == VideoUse::kLoop
          ? static_cast<int>(std::clamp<std::int64_t>(video.loop_frames, 1, 1 << 20))
          : 701;
  if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  ConfigureEncoder(context, video);
  if (const int error = avcodec_open2(context, codec, nullptr); error < 0) {
    Fail(std::string("cannot open the ") + encoder_name + " encoder: " + AvErrorText(error));
  }

  stream = avformat_new_stream(format.get(), nullptr);
  if (stream == nullptr) throw std::bad_alloc();
  if (avcodec_parameters_from_context(stream->codecpar, context) < 0) throw std::bad_alloc();
  stream->time_base = time_base;
  stream->avg_frame_rate = context->framerate;
  stream->r_frame_rate = context->framerate;

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) throw std::bad_alloc();
  io.reset(
      avio_alloc_context(buffer, kIoBufferBytes, 1, &file, ReadPacket, WritePacket, SeekStream));
  if (!io) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  format->pb = io.get();
  // The MP4 muxer opens the file again by name to move its index to the
  // front; an unnamed file has one under /proc.
  const std::string url = file.TemporaryPath().empty()
                              ? "/proc/self/fd/" + std::to_string(::fileno(file.Stream()))
                              : file.TemporaryPath().string();
  format->url = av_strdup(url.c_str());
  if (format->url == nullptr) throw std::bad_alloc();
  format->flags |= AVFMT_FLAG_BITEXACT;  // no library version in the file: same frames, same bytes
  AVDictionary* options = nullptr;
  // The index in front of the frames, so that a browser can start before the end arrives.
  if (video.container == VideoContainer::kMp4) av_dict_set(&options, "movflags", "+faststart", 0);
  const int error = avformat_write_header(format.get(), &options);
  av_dict_free(&options);
  CheckOutput();
  if (error < 0) Fail("cannot start the file: " + AvErrorText(error));
  header_written = true;

  planes.reset(av_frame_alloc());
  packet.reset(av_packet_alloc());
  if (!planes || !packet) throw std::bad_alloc();
  color = video.color;
  planes->format = context->pix_fmt;
  planes->width = video.size.width;
  planes->height = video.size.height;
  planes->color_range = AVCOL_RANGE_MPEG;
  planes->colorspace = AVCOL_SPC_BT709;
  if (av_frame_get_buffer(planes.get(), 0) < 0) throw std::bad_alloc();
}

void VideoWriter::Codec::Convert(std::span<const std::uint32_t> argb, int pitch) {
  // The encoder may still hold the last planes: write into planes of its own then.
  if (av_frame_make_writable(planes.get()) < 0) throw std::bad_alloc();
  ConvertToYuv(argb, pitch, {planes->width, planes->height},
               color == VideoColor::kFull ? ChromaSampling::k444 : ChromaSampling::k420,
               {planes->data[0], planes->data[1], planes->data[2], planes->linesize[0],
                planes->linesize[1]});
}

void VideoWriter::Codec::Send(AVFrame* picture) {
  if (const int error = avcodec_send_frame(encoder.get(), picture); error < 0) {
    Fail("encoder: " + AvErrorText(error));
  }
  Drain();
}

void VideoWriter::Codec::Drain() {
  for (;;) {
    const int error = avcodec_receive_packet(encoder.get(), packet.get());
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
    if (error < 0) Fail("encoder: " + AvErrorText(error));
    if (const auto found = durations.find(packet->pts); found != durations.end()) {
      packet->duration = found->second;
      durations.erase(found);
    }
    if (repeats_period) {
      period.emplace_back(av_packet_clone(packet.get()));
      if (!period.back()) throw std::bad_alloc();
    }
    Write(packet.get());
  }
}

void VideoWriter::Codec::Write(AVPacket* encoded_packet) {
  if (encoded_packet->pts + encoded_packet->duration > encoded_until) {
    encoded_until = encoded_packet->pts + encoded_packet->duration;
    if (encoded) encoded(encoded_until);
  }
  av_packet_rescale_ts(encoded_packet, encoder->time_base, stream->time_base);
  encoded_packet->stream_index = stream->index;
  const int written = av_interleaved_write_frame(format.get(), encoded_packet);
  CheckOutput();
  if (written < 0) Fail("cannot write a frame: " + AvErrorText(written));
}

void VideoWriter::Codec::RepeatPeriod(std::int64_t offset) {
  for (const auto& kept : period) {
    if (av_packet_ref(packet.get(), kept.get()) < 0) throw std::bad_alloc();
    packet->pts += offset;
    packet->dts += offset;
    Write(packet.get());
  }
}

VideoWriter::VideoWriter(const std::filesystem::path& path)
    : codec_(std::make_unique<Codec>(path)) {
  codec_->file.CheckReplaceable();
}

VideoWriter::VideoWriter(const std::filesystem::path& path, VideoFormat format)
    : VideoWriter(path) {
  Start(format);
}

void VideoWriter::Start(VideoFormat format) {
  if (codec_->encoder) throw std::logic_error("a video writer started twice");
  const PixelSize size = format.size;
  if (size.width < 16 || size.height < 16 || size.width > 16384 || size.height > 16384 ||
      size.width % 2 != 0 || size.height % 2 != 0) {
    throw std::invalid_argument("video frames need even sides from 16 to 16384, not " +
                                std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  if (const auto error = VideoSizeError(format.container, size)) {
    throw std::invalid_argument(*error);
  }
  if (format.color == VideoColor::kDefault) format.color = VideoDefaultColor(format.container);
  if (!VideoColorAvailable(format.container, format.color)) {
    throw std::invalid_argument("WebM's AV1 encoder stores colour at 4:2:0 only");
  }
  format_ = format;
  // AV1 keeps eight frames to refer to, too few to reach a period back: a
  // loop is one period encoded, its packets written again for each period
  // after it, from a key frame at each period's start.
  codec_->repeats_period = format.use == VideoUse::kLoop &&
                           format.container == VideoContainer::kWebm && format.period_frames > 0 &&
                           format.loop_frames > format.period_frames;
  codec_->Open(format_);
}

std::int64_t VideoWriter::LoopFramesNeeded() const {
  return codec_->repeats_period ? format_.period_frames : format_.loop_frames;
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::OnEncoded(std::function<void(std::int64_t)> encoded) {
  codec_->encoded = std::move(encoded);
}

void VideoWriter::AddFrame(std::span<const std::uint32_t> argb, int pitch, std::int64_t frame) {
  Codec& c = *codec_;
  if (!c.encoder) throw std::logic_error("a video frame before the writer started");
  if (c.failed) c.file.Fail("recording abandoned after an earlier error");
  if (c.pending_frame && frame <= *c.pending_frame) {
    throw std::invalid_argument("video frames out of order");
  }
  if (pitch < format_.size.width || argb.size() < PitchedSpan(format_.size, pitch)) {
    throw std::invalid_argument("a video frame smaller than the recording");
  }
  using Clock = std::chrono::steady_clock;
  try {
    // The frame before goes to the encoder now that its end is known: its
    // duration goes with the packet, which may come back at once.
    const auto start = Clock::now();
    if (c.pending_frame) {
      c.durations[*c.pending_frame] = frame - *c.pending_frame;
      c.Send(c.planes.get());
    }
    const auto sent = Clock::now();
    c.Convert(argb, pitch);
    c.planes->pts = frame;
    c.pending_frame = frame;
    encode_seconds_ += std::chrono::duration<double>(sent - start).count();
    convert_seconds_ += std::chrono::duration<double>(Clock::now() - sent).count();
  } catch (...) {
    c.failed = true;
    throw;
  }
  ++frames_;
}

void VideoWriter::Finish(std::int64_t end_frame) {
  Codec& c = *codec_;
  if (!c.encoder) c.Fail("no frames were recorded");
  if (c.failed) c.file.Fail("recording abandoned after an earlier error");
  if (frames_ == 0) c.Fail("no frames were recorded");
  if (end_frame <= *c.pending_frame) {
    throw std::invalid_argument("a video that ends before its last frame");
  }
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t period = format_.period_frames;
  if (c.repeats_period && (end_frame % period != 0 || *c.pending_frame != period - 1)) {
    throw std::invalid_argument("a repeated period that ends within a period");
  }
  c.durations[*c.pending_frame] = (c.repeats_period ? period : end_frame) - *c.pending_frame;
  c.Send(c.planes.get());
  c.Send(nullptr);
  if (c.repeats_period) {
    for (std::int64_t offset = period; offset < end_frame; offset += period) c.RepeatPeriod(offset);
  }
  if (const int error = av_write_trailer(c.format.get()); error < 0) {
    c.CheckOutput();
    c.Fail("cannot finish the file: " + AvErrorText(error));
  }
  avio_flush(c.format->pb);
  c.CheckOutput();
  encode_seconds_ +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  c.failed = true;  // no more frames
  c.file.Commit();
}

}  // namespace zeltran
