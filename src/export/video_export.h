// Video files through FFmpeg's libraries: H.264 in MP4, AV1 in WebM, H.264
// with full colour resolution in Matroska. Frames are 32-bit pixels
// (0xFFRRGGBB), each shown from a retrace of the emulated VGA on: the time
// base is exactly one frame of mode 13h (359,200 dots of the 25.175 MHz dot
// clock), and a frame that repeats the one before it is simply not sent, so
// the one before it stays on show longer. Nothing of libav appears here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "export/video_format.h"
#include "presentation/geometry.h"

namespace zeltran {

// The encoder's name, as libavcodec knows it ("libx264", "libsvtav1").
const char* VideoEncoderName(VideoContainer container);

// The time base, in seconds: one VGA frame, 1796 / 125875 s.
struct FrameTimeBase {
  std::int64_t numerator;
  std::int64_t denominator;
};
FrameTimeBase VgaFrameTimeBase();

// Video frames for the program's frame count: round(seconds x 70.086...).
std::int64_t VgaFramesIn(double seconds);

// What a video holds, for the encoder's settings: a loop repeats one period
// of the colours' motion over and over, so every frame after the first
// period was seen a period before; the show is the notice, the drawing and
// the rotation, whose frames each differ from the last.
enum class VideoUse : std::uint8_t { kShow, kLoop };

struct VideoFormat {
  PixelSize size;  // each side even, 16 to 16384, within VideoSizeError's limits
  VideoContainer container = VideoContainer::kMp4;
  VideoColor color = VideoColor::kDefault;
  VideoUse use = VideoUse::kShow;
  // A loop's period and its length, in frames.
  int period_frames = 0;
  std::int64_t loop_frames = 0;
};

class VideoWriter {
 public:
  // Opens the target (nothing appears at `path` until Finish succeeds).
  // Throws ExportError for a target that cannot be written.
  explicit VideoWriter(const std::filesystem::path& path);
  // The same, and Start.
  VideoWriter(const std::filesystem::path& path, VideoFormat format);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Opens the encoder and the muxer for `format`, once, before the first
  // frame. Throws std::invalid_argument for a size the encoder cannot take,
  // ExportError when the encoder or the file cannot start.
  void Start(VideoFormat format);

  // A frame of the writer's size, rows `pitch` pixels apart, shown from VGA
  // frame `frame` on (counted from 0; later than the frame before). Throws
  // ExportError; after that the recording is abandoned.
  void AddFrame(std::span<const std::uint32_t> argb, int pitch, std::int64_t frame);
  // Ends the last frame at VGA frame `end_frame`, finishes the file and gives
  // it its name. Throws ExportError, also when no frame was added.
  void Finish(std::int64_t end_frame);

  // How many of a loop's frames the writer takes after Start: all of them,
  // or where the encoder cannot reach a period back (AV1), the first
  // period, whose packets the writer repeats up to Finish's end.
  std::int64_t LoopFramesNeeded() const;

  // Called on this thread whenever the encoder has handed back more of the
  // video, with the VGA frames it covers so far.
  void OnEncoded(std::function<void(std::int64_t)> encoded);

  int FramesEncoded() const { return frames_; }
  // Seconds spent in the encoder and the muxer (the colour conversion into
  // the encoder's planes not included), on this thread.
  double EncodeSeconds() const { return encode_seconds_; }
  double ConvertSeconds() const { return convert_seconds_; }
  const VideoFormat& format() const { return format_; }

 private:
  struct Codec;

  VideoFormat format_;
  std::unique_ptr<Codec> codec_;
  int frames_ = 0;
  double encode_seconds_ = 0;
  double convert_seconds_ = 0;
};

}  // namespace zeltran
