// Video exports, read back through libavformat and libavcodec as a player
// reads them: the codec, the size, the frame rate and the frame count of each
// container; every frame of a loop against the program's own frames, and the
// seam; the show's notice, drawing and rotation; and the files themselves
// played by Chromium.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "export/atomic_file.h"
#include "export/export_driver.h"
#include "export/video_driver.h"
#include "export/video_export.h"
#include "export/yuv_planes.h"
#include "fieldengine/field_engine.h"
#include "frontends/headless/headless_pc.h"
#include "live/font_lookup.h"
#include "platform/machine.h"
#include "platform/psf_font.h"
#include "platform/timing.h"
#include "presentation/frame_conversion.h"
#include "presentation/picture_scaler.h"
#include "presentation/screen_composer.h"
#include "program/control/scene_cycle.h"
#include "scratch_directory.h"

namespace zeltran {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// The exports and the reference frames they are compared with are made from this one seed. With
// different seeds the tests would hold two different pictures against each other.
constexpr std::uint32_t kSeed = 0x2A1E0C07;

// A video loop of scene `scene` of kSeed.
ExportRequest LoopRequest(const fs::path& where, int scene, RecordPhase phase,
                          std::optional<PixelSize> size = std::nullopt,
                          VideoColor chroma = VideoColor::kDefault, double seconds = 1,
                          Pace pace = Pace::kOriginal) {
  return {.what = ExportKind::kLoop,
          .where = where,
          .size = size,
          .pace = pace,
          .phase = phase,
          .scene = scene,
          .chroma = chroma,
          .seed = kSeed,
          .loop_seconds = seconds};
}

// The loop of its phase that a video of scene `scene` of kSeed shows.
SceneCapture RetraceLoop(int scene, RecordPhase phase, bool drawn, Pace pace = Pace::kOriginal) {
  return CaptureExportScene({.pace = pace, .phase = phase, .scene = scene, .seed = kSeed}, drawn,
                            LoopCapture::kRetraces);
}

// A decoded video: what the container says, and every frame as RGB.
struct Decoded {
  // The name of the codec's identifier, such as "h264" or "av1", not that of the decoder library
  // that happened to open it, so the tests can compare it with a fixed string.
  std::string codec;
  std::string pixel_format;
  int width = 0;
  int height = 0;
  AVRational time_base{0, 1};
  AVRational frame_rate{0, 1};
  std::vector<std::vector<std::uint8_t>> frames;  // RGB24, row-major
  // Runs parallel to `frames`: entry k is the start of frame k. FrameAt looks a time up here and
  // uses the index found in `frames`.
  std::vector<std::int64_t> pts;                  // in time_base
  std::int64_t end = 0;                           // the last frame's end, in time_base
};

// Each frame as RGB24, row-major, with its time in the stream's time base.
using FrameVisitor = std::function<void(const std::vector<std::uint8_t>&, std::int64_t)>;

// What the container says, and each frame handed to `visit` as it is
// decoded (nothing kept).
Decoded DecodeEach(const fs::path& path, const FrameVisitor& visit) {
  Decoded video;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    return video;
  }
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format_owner(
      format, [](AVFormatContext* f) { avformat_close_input(&f); });
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) {
    ADD_FAILURE() << "no video stream in " << path;
    return video;
  }
  AVStream* stream = format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  decoder->thread_count = 4;
  if (avcodec_open2(decoder.get(), codec, nullptr) != 0) {
    ADD_FAILURE() << "cannot open the decoder";
    return video;
  }
  video.codec = avcodec_get_name(stream->codecpar->codec_id);
  video.width = stream->codecpar->width;
  video.height = stream->codecpar->height;
  video.time_base = stream->time_base;
  video.frame_rate = stream->avg_frame_rate;
  const char* format_name =
      av_get_pix_fmt_name(static_cast<AVPixelFormat>(stream->codecpar->format));
  video.pixel_format = format_name != nullptr ? format_name : "?";

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* scaler = nullptr;
  const auto take_frames = [&] {
    while (avcodec_receive_frame(decoder.get(), frame) == 0) {
      if (scaler == nullptr) {
        scaler = sws_getContext(
            frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
            frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
            nullptr, nullptr, nullptr);
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
      }
      std::vector<std::uint8_t> rgb(static_cast<std::size_t>(frame->width) * frame->height * 3);
      std::uint8_t* planes[1] = {rgb.data()};
      const int strides[1] = {frame->width * 3};
      sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
      visit(rgb, frame->best_effort_timestamp);
      video.pts.push_back(frame->best_effort_timestamp);
      video.end = std::max(video.end, frame->best_effort_timestamp + frame->pkt_duration);
    }
  };
  while (av_read_frame(format, packet) == 0) {
    if (packet->stream_index == index) {
      avcodec_send_packet(decoder.get(), packet);
      take_frames();
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(decoder.get(), nullptr);
  take_frames();
  sws_freeContext(scaler);
  av_frame_free(&frame);
  av_packet_free(&packet);
  return video;
}

Decoded Decode(const fs::path& path) {
  std::vector<std::vector<std::uint8_t>> frames;
  Decoded video = DecodeEach(path, [&frames](const std::vector<std::uint8_t>& rgb, std::int64_t) {
    frames.push_back(rgb);
  });
  video.frames = std::move(frames);
  return video;
}

// RGB PSNR of a decoded frame against 0xFFRRGGBB pixels of the same size.
double Psnr(const std::vector<std::uint8_t>& rgb, std::span<const std::uint32_t> argb) {
  double squared = 0;
  // The reference decides how much is compared: `rgb` must hold at least 3 * argb.size() bytes,
  // and `argb` must not be empty, as the mean divides by its size.
  for (std::size_t i = 0; i < argb.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      // c = 0, 1, 2 shifts by 16, 8 and 0 and so picks red, green and blue, the byte order of
      // RGB24. The alpha byte plays no part.
      const int expected = static_cast<int>((argb[i] >> (16 - 8 * c)) & 0xFF);
      const double d = rgb[3 * i + static_cast<std::size_t>(c)] - expected;
      squared += d * d;
    }
  }
  const double mse = squared / (3.0 * static_cast<double>(argb.size()));
  // Equal images would divide by zero, so they get a finite 99 dB that still compares and prints
  // well. For scale, a mean squared error of 65.025 gives 65025 / 65.025 = 1000, that is 30 dB,
  // and ten times the error gives 20 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Turns container ticks into seconds: with a time base of 1/1000, 3995 ticks are 3.995 s.
double Seconds(const Decoded& video, std::int64_t t) {
  return static_cast<double>(t) * av_q2d(video.time_base);
}

// The frame on show at `seconds`.
const std::vector<std::uint8_t>& FrameAt(const Decoded& video, double seconds) {
  // Keeps the last frame that has started by then, which counts on ascending timestamps. A time
  // before the first frame gives frame 0. The video must have a frame, and the reference returned
  // lives only as long as `video`.
  std::size_t shown = 0;
  for (std::size_t k = 0; k < video.pts.size(); ++k) {
    // The small allowance keeps a time computed to fall exactly on a frame's start from missing
    // that frame through rounding.
    if (Seconds(video, video.pts[k]) <= seconds + 1e-9) shown = k;
  }
  return video.frames[shown];
}

// The mean of the RGB components over rows [first, end) of a frame.
double MeanLevel(const Decoded& video, const std::vector<std::uint8_t>& rgb, int first, int end) {
  double sum = 0;
  // Byte offsets of the band: rows 200 to 240 of a 320 pixel wide frame are bytes 192000 up to
  // 230400. `end` must be greater than `first`, or the mean divides by zero.
  const std::size_t begin = static_cast<std::size_t>(first) * video.width * 3;
  const std::size_t stop = static_cast<std::size_t>(end) * video.width * 3;
  for (std::size_t i = begin; i < stop; ++i) sum += rgb[i];
  return sum / static_cast<double>(stop - begin);
}

// The size is taken from `video`, so `rgb` must be one of its frames. A file that cannot be opened
// fails the test, but the ASSERT returns only from this function and the caller goes on.
void WritePng(const fs::path& path, const Decoded& video, const std::vector<std::uint8_t>& rgb) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(video.width),
               static_cast<png_uint_32>(video.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < video.height; ++y) {
    png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * video.width * 3);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// Where a test may leave the frames it decoded for a person to look at.
std::optional<fs::path> FramesFolder() {
  const char* folder = std::getenv("ZELTRAN_VIDEO_FRAMES");
  // Unset and empty both mean that no frames are wanted. The folder has to exist already, since
  // nothing here creates it.
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return fs::path(folder);
}

// Binary mode and istreambuf_iterator give the bytes untouched; an istream_iterator would skip
// white space. A file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ---------------------------------------------------------------------------
// Loops

struct LoopCase {
  const char* name;
  const char* file;
  RecordPhase phase;
  std::optional<PixelSize> size;  // nullopt: the 320 x 200 screen at the default size
  VideoColor color;
  const char* codec;
  const char* pixel_format;
  double min_psnr;  // dB, RGB, against the program's own frames
  double seconds;   // the loop's length asked for
  Pace pace = Pace::kOriginal;

  // As gtest shows the case in failures and test lists.
  friend void PrintTo(const LoopCase& c, std::ostream* os) {
    const auto colour = [](VideoColor color) {
      switch (color) {
        case VideoColor::kDefault:
          return "default colour";
        case VideoColor::kFull:
          return "full colour";
        case VideoColor::kHalved:
          return "halved colour";
      }
      return "?";
    };
    *os << c.name << " (" << c.file << ", "
        << (c.phase == RecordPhase::kRotating ? "rotating" : "sweeping") << ", ";
    if (c.size) {
      *os << c.size->width << " x " << c.size->height;
    } else {
      *os << "the screen";
    }
    *os << ", " << colour(c.color) << ", " << c.seconds << " s"
        << (c.pace == Pace::kGentle ? " gentle" : "") << ": " << c.codec << " " << c.pixel_format
        << ", above " << c.min_psnr << " dB)";
  }
};

class VideoLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(VideoLoopTest, EveryFrameIsTheProgramsOwnAndEveryPeriodTheSame) {
  LoopCase c = GetParam();
  if (const char* size = std::getenv("ZELTRAN_VIDEO_TEST_SIZE"); size != nullptr && c.size) {
    c.size = PixelSize{std::atoi(size), std::atoi(std::strchr(size, 'x') + 1)};
  }
  ScratchDirectory dir;
  const fs::path path = dir.path() / c.file;
  const ExportResult result =
      ExportVideo(LoopRequest(path, 2, c.phase, c.size, c.color, c.seconds, c.pace));
  EXPECT_EQ(result.seed, kSeed);

  // The program's frames of the same period.
  const SceneCapture loop = RetraceLoop(2, c.phase, !c.size, c.pace);
  const PixelSize size = c.size.value_or(kDefaultLoopVideoSize);
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(size.width) * size.height);
  if (c.size) {
    field_engine::EvaluatePicture(loop.scene, size.width, size.height, indices.data(), nullptr);
  }
  std::vector<std::vector<std::uint32_t>> expected;
  PictureScaler scaler;
  for (const DacArray& dac : loop.loop) {
    const ArgbPalette palette = ArgbPaletteFromDac(dac);
    std::vector<std::uint32_t>& pixels = expected.emplace_back(indices.size());
    if (c.size) {
      for (std::size_t i = 0; i < indices.size(); ++i) pixels[i] = palette[indices[i]];
    } else {
      scaler.ScaleIndexed(loop.framebuffer, palette, kGraphicsPictureSize,
                          {pixels, size, size.width});
    }
  }

  // One period: at the original pace ten frames of rotation, five of the
  // sweep (two steps a retrace); at the gentle pace every retrace of ten
  // steps, fades and all.
  const std::size_t n = loop.loop.size();
  if (c.pace == Pace::kOriginal) {
    ASSERT_EQ(n, c.phase == RecordPhase::kRotating ? 10u : 5u);
  } else {
    ASSERT_GT(n, 100u);
  }
  // The seam: each frame's ten registers are the one before's moved on by
  // the same number of places, the first after the last included.
  const auto shift_between = [&](const DacArray& from, const DacArray& to) {
    for (int shift = 0; shift < 10; ++shift) {
      bool all = true;
      for (int r = 0; r < 10; ++r) all = all && to[1 + (r + shift) % 10] == from[1 + r];
      if (all) return shift;
    }
    return -1;
  };
  if (c.pace == Pace::kOriginal) {
    const int step = shift_between(loop.loop[0], loop.loop[1]);
    EXPECT_GT(step, 0);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(shift_between(loop.loop[k], loop.loop[(k + 1) % n]), step) << "frame " << k;
    }
  } else {
    // The fades: the last frame moves on to the first no further than any
    // frame to the next.
    const auto distance = [](const DacArray& from, const DacArray& to) {
      int most = 0;
      for (int r = 1; r <= 10; ++r) {
        const ColorTriple a = from[static_cast<std::size_t>(r)];
        const ColorTriple b = to[static_cast<std::size_t>(r)];
        most = std::max({most, std::abs(a.red - b.red), std::abs(a.green - b.green),
                         std::abs(a.blue - b.blue)});
      }
      return most;
    };
    int steps = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      steps = std::max(steps, distance(loop.loop[k], loop.loop[k + 1]));
    }
    EXPECT_GT(steps, 0);
    EXPECT_LE(distance(loop.loop[n - 1], loop.loop[0]), steps);
  }
  // A frame a step later (the gentle pace fades a step over many frames).
  const std::size_t step_later = c.pace == Pace::kOriginal ? 1 : n / 10;

  // The whole number of periods nearest to the length asked for, at least one.
  const std::size_t periods = static_cast<std::size_t>(
      std::max(1.0, std::round(c.seconds * timing::kFramesPerSecond / static_cast<double>(n))));
  const std::size_t frames = n * periods;
  EXPECT_EQ(result.vga_frames, static_cast<std::int64_t>(frames));
  std::vector<std::vector<std::uint8_t>> first_period;
  std::size_t k = 0;
  double lowest = 99;
  double lowest_repeat = 99;
  const Decoded video = DecodeEach(path, [&](const std::vector<std::uint8_t>& rgb, std::int64_t) {
    if (k >= frames) {
      ++k;
      return;
    }
    const std::size_t in_period = k % n;
    const double psnr = Psnr(rgb, expected[in_period]);
    lowest = std::min(lowest, psnr);
    EXPECT_GT(psnr, c.min_psnr) << "frame " << k;
    // Every decoded frame is nearer its own frame than one a step later.
    EXPECT_GT(psnr, Psnr(rgb, expected[(in_period + step_later) % n]) + 3) << "frame " << k;
    // Each later period shows what the first did, as a player shows it at
    // each wrap: the same colours (a frame of another phase is under 20 dB
    // from it), to within what the encoder refines in a later period.
    if (k < n) {
      first_period.push_back(rgb);
    } else {
      std::vector<std::uint32_t> first(rgb.size() / 3);
      const std::vector<std::uint8_t>& shown = first_period[in_period];
      for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = 0xFF000000u | shown[3 * i] << 16 | shown[3 * i + 1] << 8 | shown[3 * i + 2];
      }
      const double repeat = Psnr(rgb, first);
      lowest_repeat = std::min(lowest_repeat, repeat);
      EXPECT_GT(repeat, 26) << "frame " << k;
    }
    if (const auto folder = FramesFolder(); folder && (k == 0 || k == frames - 1)) {
      Decoded shape;
      shape.width = size.width;
      shape.height = size.height;
      WritePng(*folder / (std::string(c.name) + "_" + std::to_string(k) + ".png"), shape, rgb);
    }
    ++k;
  });
  EXPECT_EQ(video.codec, c.codec);
  EXPECT_EQ(video.pixel_format, c.pixel_format);
  EXPECT_EQ(video.width, size.width);
  EXPECT_EQ(video.height, size.height);
  EXPECT_NEAR(av_q2d(video.frame_rate), timing::kFramesPerSecond, 1e-3);
  EXPECT_EQ(k, frames);
  // The whole loop lasts its frames at the VGA's pace, to the container's
  // precision (MP4 exactly, Matroska to the millisecond).
  EXPECT_NEAR(Seconds(video, video.end), static_cast<double>(frames) / timing::kFramesPerSecond,
              1e-3);
  std::printf(
      "%s: %d x %d, %zu periods of %zu frames, %ju bytes, lowest PSNR %.1f dB, "
      "against the first period %.1f dB\n",
      c.name, size.width, size.height, periods, n, static_cast<std::uintmax_t>(fs::file_size(path)),
      lowest, lowest_repeat);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, VideoLoopTest,
    ::testing::Values(LoopCase{"Mp4", "loop.mp4", RecordPhase::kRotating, PixelSize{640, 480},
                               VideoColor::kDefault, "h264", "yuv420p", 17, 4},
                      LoopCase{"Mp4FullColour", "loop.mp4", RecordPhase::kSweeping,
                               PixelSize{640, 480}, VideoColor::kFull, "h264", "yuv444p", 28, 1},
                      LoopCase{"Mp4Screen", "loop.mp4", RecordPhase::kRotating, std::nullopt,
                               VideoColor::kDefault, "h264", "yuv420p", 21, 0.5},
                      LoopCase{"Mp4Gentle", "loop.mp4", RecordPhase::kRotating, PixelSize{640, 480},
                               VideoColor::kDefault, "h264", "yuv420p", 17, 0.5, Pace::kGentle},
                      LoopCase{"Webm", "loop.webm", RecordPhase::kRotating, PixelSize{640, 480},
                               VideoColor::kDefault, "av1", "yuv420p", 17, 1},
                      LoopCase{"Mkv", "loop.mkv", RecordPhase::kRotating, PixelSize{640, 480},
                               VideoColor::kDefault, "h264", "yuv444p", 24, 1}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The show

// The notice as the window's text screen shows it, composed at `size`.
std::vector<std::uint32_t> NoticeAsShown(PixelSize size) {
  HeadlessPc<> pc(MachineOptions{kSeed}, std::vector<ScriptedInput>{},
                  std::optional<Nanoseconds>(std::chrono::seconds(1)));
  pc.Run(ZeltranMain);
  const BitmapFont font = LoadFont(ChooseFont(FontRole::kText, {}));
  ScreenComposer composer(size, font);
  composer.Compose(pc.frontend.last_shown(), 0);
  return {composer.pixels().begin(), composer.pixels().end()};
}

TEST(VideoShowTest, TheNoticeThenTheDrawingThenTheRotationAtTheVgasPace) {
  ScratchDirectory dir;
  const fs::path path = dir.path() / "show.mp4";
  ExportRequest options{.what = ExportKind::kShow,
                        .where = path,
                        .size = PixelSize{320, 240},
                        .seed = kSeed,
                        .seconds = 7.5,
                        .advance = AdvanceTimes{std::chrono::seconds(3), std::chrono::seconds(1),
                                                std::chrono::seconds(1)}};
  const ExportResult result = ExportVideo(options);
  EXPECT_EQ(result.seed, kSeed);
  EXPECT_EQ(result.vga_frames, VgaFramesIn(7.5));

  const Decoded video = Decode(path);
  EXPECT_EQ(video.codec, "h264");
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.height, 240);
  ASSERT_FALSE(video.frames.empty());
  // 7.5 s at 70.086 Hz; the notice's frames between cursor blinks merged.
  EXPECT_NEAR(Seconds(video, video.end), 7.5, 1.0 / 70);
  EXPECT_EQ(static_cast<int>(video.frames.size()), result.frames);
  EXPECT_LT(result.frames, result.vga_frames);

  // The first frame is the notice as the window shows it, cursor included.
  EXPECT_GT(Psnr(video.frames[0], NoticeAsShown({320, 240})), 28);
  // Drawing from 3 s on, a row a retrace: at 4.5 s the top is drawn, the
  // bottom still black.
  const auto& drawing = FrameAt(video, 4.5);
  EXPECT_GT(MeanLevel(video, drawing, 0, 60), 20);
  EXPECT_LT(MeanLevel(video, drawing, 200, 240), 3);
  // At 6.5 s the picture is complete and its colours rotate: ten retraces
  // later they are back.
  const auto& rotating = FrameAt(video, 6.5);
  EXPECT_GT(MeanLevel(video, rotating, 200, 240), 20);
  const double period = 10 / timing::kFramesPerSecond;
  const auto& later = FrameAt(video, 6.5 + 3 / timing::kFramesPerSecond);
  const auto& period_later = FrameAt(video, 6.5 + period);
  const auto as_argb = [](const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint32_t> argb(rgb.size() / 3);
    for (std::size_t i = 0; i < argb.size(); ++i) {
      argb[i] = 0xFF000000u | rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    }
    return argb;
  };
  EXPECT_LT(Psnr(later, as_argb(rotating)), 20);
  EXPECT_GT(Psnr(period_later, as_argb(rotating)), 35);

  if (const auto folder = FramesFolder()) {
    WritePng(*folder / "show_notice.png", video, video.frames[0]);
    WritePng(*folder / "show_drawing.png", video, drawing);
    WritePng(*folder / "show_rotating.png", video, rotating);
  }

  // The same arguments give the same file.
  options.where = dir.path() / "again.mp4";
  ExportVideo(options);
  EXPECT_EQ(ReadAll(path), ReadAll(options.where));
}

TEST(VideoShowTest, APictureFillsTheSizeAndTheNoticeKeepsItsShape) {
  // 16:9: the notice at 4:3 between black bars, the picture drawn anew over
  // the whole frame as --render --size draws it.
  const PixelSize size{320, 180};
  ScratchDirectory dir;
  const fs::path path = dir.path() / "show.mp4";
  ExportVideo({.what = ExportKind::kShow,
               .where = path,
               .size = size,
               .seed = kSeed,
               .seconds = 5,
               .advance = AdvanceTimes{std::chrono::seconds(1), std::chrono::seconds(30),
                                       std::chrono::seconds(6)}});
  const Decoded video = Decode(path);
  ASSERT_EQ(video.width, size.width);
  ASSERT_EQ(video.height, size.height);
  // The mean level of columns [first, end) of a frame.
  const auto columns = [&](const std::vector<std::uint8_t>& rgb, int first, int end) {
    double sum = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = first; x < end; ++x) {
        for (int c = 0; c < 3; ++c)
          sum += rgb[(static_cast<std::size_t>(y) * size.width + x) * 3 + c];
      }
    }
    return sum / (3.0 * size.height * (end - first));
  };
  // The notice: 240 x 180 in the middle, 40 black columns either side.
  const auto& notice = video.frames[0];
  EXPECT_LT(columns(notice, 0, 38), 2);
  EXPECT_LT(columns(notice, 282, 320), 2);
  EXPECT_GT(columns(notice, 42, 278), 5);
  // The picture complete and rotating: every column shows it, and it is
  // the scene drawn anew at this size through one of its rotation's
  // registers.
  const auto& picture = FrameAt(video, 4.9);
  EXPECT_GT(columns(picture, 0, 4), 20);
  EXPECT_GT(columns(picture, 316, 320), 20);
  const SceneCapture loop = RetraceLoop(1, RecordPhase::kRotating, false);
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(size.width) * size.height);
  field_engine::EvaluatePicture(loop.scene, size.width, size.height, indices.data(), nullptr);
  double best = 0;
  for (const DacArray& dac : loop.loop) {
    const ArgbPalette palette = ArgbPaletteFromDac(dac);
    std::vector<std::uint32_t> frame(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) frame[i] = palette[indices[i]];
    best = std::max(best, Psnr(picture, frame));
  }
  EXPECT_GT(best, 20);
  if (const auto folder = FramesFolder()) {
    WritePng(*folder / "show_16x9_notice.png", video, notice);
    WritePng(*folder / "show_16x9_picture.png", video, picture);
  }
}

TEST(VideoShowTest, EachContainerHoldsTheWholeTime) {
  for (const char* name : {"show.webm", "show.mkv"}) {
    ScratchDirectory dir;
    const fs::path path = dir.path() / name;
    ExportVideo({.what = ExportKind::kShow,
                 .where = path,
                 .size = PixelSize{160, 120},
                 .seed = kSeed,
                 .seconds = 4});
    const Decoded video = Decode(path);
    EXPECT_EQ(video.width, 160) << name;
    // 280 frames: the 4 s to the nearest frame, to Matroska's millisecond.
    EXPECT_NEAR(Seconds(video, video.end),
                static_cast<double>(VgaFramesIn(4)) / timing::kFramesPerSecond, 0.001)
        << name;
    ASSERT_FALSE(video.frames.empty()) << name;
    EXPECT_GT(Psnr(video.frames[0], NoticeAsShown({160, 120})), 24) << name;
  }
}

// ---------------------------------------------------------------------------
// Failures

TEST(VideoWriterTest, AnUnwritableTargetFailsAtOnceAndLeavesNothing) {
  ScratchDirectory dir;
  EXPECT_THROW(ExportVideo(LoopRequest(dir.path() / "no/such/folder/loop.mp4", 1,
                                       RecordPhase::kRotating, PixelSize{64, 48})),
               ExportError);
  fs::create_directory(dir.path() / "folder.mp4");
  EXPECT_THROW(ExportVideo(LoopRequest(dir.path() / "folder.mp4", 1, RecordPhase::kRotating,
                                       PixelSize{64, 48})),
               ExportError);
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder.mp4"));
}

TEST(VideoWriterTest, AbandonedWritersLeaveNoFile) {
  ScratchDirectory dir;
  {
    // The inner scope destroys this writer with two frames added and no Finish, so its destructor
    // has to do the clearing up before the directory is checked.
    VideoWriter writer(dir.path() / "a.mkv", {{64, 48}, VideoContainer::kMkv});
    std::vector<std::uint32_t> pixels(64 * 48, 0xFF336699u);
    writer.AddFrame(pixels, 64, 0);
    writer.AddFrame(pixels, 64, 3);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // This writer lives until the end of the test. The last check therefore sees the directory with
  // the writer still alive, and the failed Finish must already have left nothing behind.
  VideoWriter writer(dir.path() / "b.mp4", {{64, 48}, VideoContainer::kMp4});
  EXPECT_THROW(writer.Finish(1), ExportError);  // no frames
  // The width 63 is odd and cannot be halved for 4:2:0 chroma. That is a wrong argument and not a
  // failed write, hence invalid_argument where the other cases expect ExportError.
  EXPECT_THROW(VideoWriter(dir.path() / "c.mp4", {{63, 48}, VideoContainer::kMp4}),
               std::invalid_argument);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The executable: one line and exit 1 for a target that cannot be written,
// and for a disk that fills up on the way, and nothing left behind.
int RunShell(const std::string& command, std::string& output) {
  // The command is passed in single quotes and so must not contain any itself. The inner sh puts
  // the redirection around the whole command, so stderr from every part of it ends up in `output`.
  std::FILE* pipe = popen(("sh -c '" + command + "' 2>&1").c_str(), "r");
  output.clear();
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // pclose waits for the command and gives its wait status. The loop above has read to the end
  // first, so the command is not cut off while still writing.
  const int status = pclose(pipe);
  // A shell that did not exit normally gives -1, which cannot be mistaken for an exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VideoExecutableTest, FailuresEndInOneLineAndLeaveNothing) {
  const std::string zeltran = std::string(ZELTRAN_BINARY_DIR) + "/src/app/zeltran";
  ScratchDirectory dir;
  std::string output;
  const std::string missing = (dir.path() / "no/such/folder/loop.mp4").string();
  EXPECT_EQ(RunShell(zeltran + " --seed 1 --record " + missing, output), 1);
  EXPECT_EQ(output, "zeltran: cannot write " + missing + ": No such file or directory\n");
  // Files may grow to 200 kB here: with SIGXFSZ ignored, the write that
  // goes past it fails as on a full disk.
  const std::string full = (dir.path() / "show.mkv").string();
  EXPECT_EQ(RunShell("trap \"\" XFSZ; ulimit -f 200; exec " + zeltran + " --seed 1 --show " + full +
                         " --seconds 20 --size 640x480",
                     output),
            1);
  EXPECT_EQ(output, "zeltran: cannot write " + full + ": File too large\n");
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow needs the whole address space
  // An address space too small for the AV1 encoder at 4K: one line, not a
  // signal from within the encoder.
  const std::string cramped = (dir.path() / "loop.webm").string();
  EXPECT_EQ(RunShell("ulimit -v 1000000; exec " + zeltran + " --seed 1 --record " + cramped +
                         " --size 3840x2160",
                     output),
            1);
  EXPECT_EQ(output, "zeltran: cannot write " + cramped +
                        ": cannot open the libsvtav1 encoder: Cannot allocate memory\n");
#endif
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(VideoSizeTest, EachContainerHoldsTheFramesItsFormatTakes) {
  struct Case {
    VideoContainer container;
    PixelSize size;
    const char* refusal;  // part of the reason, or nullptr: taken
  };
  const Case cases[] = {
      {VideoContainer::kMp4, {16, 16}, nullptr},
      {VideoContainer::kMkv, {16, 16}, nullptr},
      {VideoContainer::kMp4, {8192, 4352}, nullptr},
      {VideoContainer::kMp4, {16384, 2176}, nullptr},  // 1024 x 136 blocks, the most
      {VideoContainer::kMkv, {16384, 2178}, "not 16384 x 2178 (140288)"},
      {VideoContainer::kMp4, {8192, 4354}, "139,264 blocks of 16 x 16"},
      {VideoContainer::kMp4, {16384, 16384}, "H.264 in .mp4"},
      {VideoContainer::kWebm, {64, 64}, nullptr},
      {VideoContainer::kWebm, {62, 64}, "at least 64"},
      {VideoContainer::kWebm, {64, 62}, "at least 64"},
      {VideoContainer::kWebm, {32, 32}, "at least 64"},
      {VideoContainer::kWebm, {8192, 4352}, nullptr},
      {VideoContainer::kWebm, {16384, 2176}, nullptr},
      {VideoContainer::kWebm, {4096, 8704}, nullptr},
      {VideoContainer::kWebm, {4096, 8706}, "at most 8704 pixels tall"},
      {VideoContainer::kWebm, {8192, 4354}, "35,651,584 pixels"},
      {VideoContainer::kWebm, {16384, 16384}, "at most 8704 pixels tall"},
  };
  for (const Case& c : cases) {
    const auto error = VideoSizeError(c.container, c.size);
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + " " +
                 std::to_string(static_cast<int>(c.container)));
    if (c.refusal == nullptr) {
      EXPECT_FALSE(error.has_value()) << *error;
    } else {
      ASSERT_TRUE(error.has_value());
      EXPECT_NE(error->find(c.refusal), std::string::npos) << *error;
    }
  }
}

// The command line refuses what a container cannot hold at once, in one
// line with exit code 2, before any encoder has a word to say; what it
// takes is written without a line from the encoders.
TEST(VideoExecutableTest, SizesTheContainersRefuseAreOneLineAtOnce) {
  const std::string zeltran = std::string(ZELTRAN_BINARY_DIR) + "/src/app/zeltran";
  struct Case {
    std::string arguments;
    int exit_code;
    std::string says;  // the whole of stderr and stdout
  };
  const Case cases[] = {
      {"--record F.webm --size 32x32", 2,
       "zeltran: --size: '32x32': AV1 in .webm needs sides of at least 64 pixels\n"},
      {"--show F.webm --size 640x62", 2,
       "zeltran: --size: '640x62': AV1 in .webm needs sides of at least 64 pixels\n"},
      {"--record F.webm --size 2048x8706", 2,
       "zeltran: --size: '2048x8706': AV1 in .webm holds frames at most 8704 pixels tall\n"},
      {"--record F.webm --size 8192x8192", 2,
       "zeltran: --size: '8192x8192': AV1 in .webm holds frames of at most 35,651,584 pixels "
       "(8192 x 4352), not 8192 x 8192\n"},
      {"--show F.mp4 --size 16384x16384", 2,
       "zeltran: --size: '16384x16384': H.264 in .mp4 holds frames of at most 139,264 blocks of "
       "16 x 16 pixels (8192 x 4352), not 16384 x 16384 (1048576)\n"},
      {"--record F.mkv --size 8192x8192", 2,
       "zeltran: --size: '8192x8192': H.264 in .mkv holds frames of at most 139,264 blocks of "
       "16 x 16 pixels (8192 x 4352), not 8192 x 8192 (262144)\n"},
      {"--record F.webm --size 64x64 --seconds 0.1", 0,
       "zeltran: wrote F.webm (seed 0x00000001, scene 1)\n"},
      {"--record F.mp4 --size 16x16 --seconds 0.1", 0,
       "zeltran: wrote F.mp4 (seed 0x00000001, scene 1)\n"},
      {"--record F.mkv --size 16x16 --seconds 0.1", 0,
       "zeltran: wrote F.mkv (seed 0x00000001, scene 1)\n"},
      {"--record F.gif --size 32x32", 0, "zeltran: wrote F.gif (seed 0x00000001, scene 1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ScratchDirectory dir;
    std::string arguments = c.arguments;
    const std::string file = (dir.path() / "F").string();
    arguments.replace(arguments.find('F'), 1, file);
    std::string says = c.says;
    if (const auto named = says.find("F."); named != std::string::npos)
      says.replace(named, 1, file);
    std::string output;
    EXPECT_EQ(RunShell(zeltran + " --seed 1 " + arguments, output), c.exit_code);
    EXPECT_EQ(output, says);
    if (c.exit_code != 0) {
      EXPECT_TRUE(fs::is_empty(dir.path()));
    }
  }
}

// ---------------------------------------------------------------------------
// The video module as the program finds it next to itself: one that is
// damaged, cut short, not a module of ours or of another build is refused
// in one line with exit code 1, and nothing is written.

TEST(VideoModuleTest, DamagedOrForeignModulesAreRefusedInOneLine) {
  const fs::path program = fs::path(ZELTRAN_BINARY_DIR) / "src/app/zeltran";
  const fs::path module = program.parent_path() / "libzeltran-video.so";
  const fs::path others = ZELTRAN_OTHER_VIDEO_MODULES;
  const auto whole = fs::file_size(module);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;  // the module's place
    std::string says;                           // part of the reason given
  };
  const auto cut = [&](double share) {
    return [&module, whole, share](const fs::path& place) {
      fs::copy_file(module, place);
      fs::resize_file(place, static_cast<std::uintmax_t>(static_cast<double>(whole) * share));
    };
  };
  const std::string cut_short = "the file is cut short or damaged: its segments reach past its end";
  const std::string another_build = "built by another build";
  std::vector<Case> cases = {
      {"empty", [](const fs::path& place) { std::ofstream{place}; }, "file too short"},
      {"a folder", [](const fs::path& place) { fs::create_directory(place); }, ""},
      {"another library",
       [](const fs::path& place) {
         // libpng, which this test links.
         Dl_info info{};
         ASSERT_NE(dladdr(reinterpret_cast<void*>(&png_access_version_number), &info), 0);
         fs::copy_file(info.dli_fname, place);
       },
       "no entry point zeltran_video_module"},
      {"the first 1 %", cut(0.01), cut_short},
      {"the first 10 %", cut(0.10), cut_short},
      {"the first 30 %", cut(0.30), cut_short},
      {"the first 50 %", cut(0.50), cut_short},
      {"the first 70 %", cut(0.70), cut_short},
      {"of this version, compiler and build type, without the code's stamp",
       [&](const fs::path& place) { fs::copy_file(others / "prefix/libzeltran-video.so", place); },
       another_build},
      {"of other code",
       [&](const fs::path& place) { fs::copy_file(others / "code/libzeltran-video.so", place); },
       another_build},
  };
  if (::geteuid() != 0) {
    cases.push_back({"unreadable",
                     [&](const fs::path& place) {
                       fs::copy_file(module, place);
                       fs::permissions(place, fs::perms::none);
                     },
                     "Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDirectory dir;
    fs::copy_file(program, dir.path() / "zeltran");
    const fs::path place = dir.path() / "libzeltran-video.so";
    c.make(place);
    std::string output;
    const fs::path video = dir.path() / "loop.mp4";
    EXPECT_EQ(RunShell((dir.path() / "zeltran").string() + " --seed 1 --size 64x48 --record " +
                           video.string(),
                       output),
              1);
    const std::string start =
        "zeltran: video files need the video module (cannot load " + place.string() + ": ";
    EXPECT_TRUE(output.starts_with(start)) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_FALSE(fs::exists(video));
  }
}

// The stamp follows the code the program and the module share: another
// header gives another stamp, and the program's own says so.
TEST(VideoModuleTest, TheStampChangesWithTheSharedHeaders) {
  const fs::path source = ZELTRAN_SOURCE_DIR;
  const ScratchDirectory dir;
  const auto stamp_of = [&](const fs::path& tree) {
    const fs::path out = dir.path() / "stamp.h";
    std::string output;
    EXPECT_EQ(RunShell(std::string(ZELTRAN_CMAKE) + " -DSOURCE_DIR=" + tree.string() +
                           " -DPREFIX=p -DFLAGS=-O2 -DOUTPUT=" + out.string() + " -P " +
                           (source / "src/export/video_module_stamp.cmake").string(),
                       output),
              0)
        << output;
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The headers of the tree, copied, and then one of them changed.
  const fs::path tree = dir.path() / "tree";
  for (const auto& entry : fs::recursive_directory_iterator(source / "src")) {
    if (entry.path().extension() != ".h") continue;
    const fs::path copy = tree / fs::relative(entry.path(), source);
    fs::create_directories(copy.parent_path());
    fs::copy_file(entry.path(), copy);
  }
  const std::string before = stamp_of(tree);
  EXPECT_EQ(stamp_of(source), before) << "only the headers count";
  std::ofstream(tree / "src/export/video_module.h", std::ios::app) << "struct Added {};\n";
  const std::string after = stamp_of(tree);
  EXPECT_NE(after, before);
  EXPECT_NE(before.find("#define ZELTRAN_VIDEO_MODULE_STAMP \"p code "), std::string::npos)
      << before;

  // The program's stamp, as the refusal of another module names it.
  const ScratchDirectory run;
  fs::copy_file(fs::path(ZELTRAN_BINARY_DIR) / "src/app/zeltran", run.path() / "zeltran");
  fs::copy_file(fs::path(ZELTRAN_OTHER_VIDEO_MODULES) / "code/libzeltran-video.so",
                run.path() / "libzeltran-video.so");
  std::string output;
  RunShell((run.path() / "zeltran").string() + " --seed 1 --record " +
               (run.path() / "loop.mp4").string(),
           output);
  const auto named = output.find(", this program is ");
  ASSERT_NE(named, std::string::npos) << output;
  const std::string own = output.substr(named + 18, output.size() - named - 18 - 3);
  EXPECT_TRUE(own.size() > 22 && own.substr(own.size() - 22, 6) == " code ") << own;
}

// ---------------------------------------------------------------------------
// A real browser: Debian's Chromium, headless, plays each container's loop
// in a looping muted autoplaying <video>, and its screenshot shows the scene.

std::optional<std::vector<std::uint32_t>> ReadPng(const fs::path& path, PixelSize& size) {
  png_image image{};
  // libpng's simplified reader requires the version set and the rest of the structure zeroed
  // before the first call.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  image.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB in memory order on little-endian
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.width) * image.height);
  // The 0 is the row stride and stands for tightly packed rows, which is how the caller indexes
  // the pixels.
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return std::nullopt;
  // Set only on success; on failure the caller's size is left as it was.
  size = {static_cast<int>(image.width), static_cast<int>(image.height)};
  return pixels;
}

TEST(VideoBrowserTest, ChromiumPlaysEachContainersLoop) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "no chromium";
  const PixelSize size{320, 240};
  const SceneCapture loop = RetraceLoop(1, RecordPhase::kRotating, false);
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(size.width) * size.height);
  field_engine::EvaluatePicture(loop.scene, size.width, size.height, indices.data(), nullptr);
  for (const char* name : {"loop.mp4", "loop.webm", "loop.mkv"}) {
    ScratchDirectory dir;
    ExportVideo(LoopRequest(dir.path() / name, 1, RecordPhase::kRotating, size));
    std::ofstream(dir.path() / "page.html")
        << "<!doctype html><html><body style=\"margin:0;background:#808080\">"
           "<video src=\""
        << name << "\" loop muted autoplay width=320 height=240></video></body></html>";
    const fs::path shot = dir.path() / "shot.png";
    const std::string command =
        std::string(
            "chromium --headless --disable-gpu --disable-quic --no-first-run "
            "--disable-background-networking --disable-component-update --disable-sync "
            "--user-data-dir=") +
        (dir.path() / "profile").string() + (geteuid() == 0 ? " --no-sandbox" : "") +
        " --window-size=400,300 --virtual-time-budget=3000 --screenshot=" + shot.string() +
        " file://" + (dir.path() / "page.html").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << name;
    PixelSize shot_size;
    const auto pixels = ReadPng(shot, shot_size);
    ASSERT_TRUE(pixels.has_value()) << name;
    ASSERT_GE(shot_size.width, size.width);
    ASSERT_GE(shot_size.height, size.height);
    // The video's area shows one of the loop's frames, the page's grey the rest.
    std::vector<std::uint32_t> area(indices.size());
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        area[static_cast<std::size_t>(y) * size.width + x] =
            (*pixels)[static_cast<std::size_t>(y) * shot_size.width + x];
      }
    }
    std::vector<std::uint8_t> rgb(area.size() * 3);
    for (std::size_t i = 0; i < area.size(); ++i) {
      rgb[3 * i] = static_cast<std::uint8_t>(area[i] >> 16);
      rgb[3 * i + 1] = static_cast<std::uint8_t>(area[i] >> 8);
      rgb[3 * i + 2] = static_cast<std::uint8_t>(area[i]);
    }
    double best = 0;
    for (const DacArray& dac : loop.loop) {
      const ArgbPalette palette = ArgbPaletteFromDac(dac);
      std::vector<std::uint32_t> frame(indices.size());
      for (std::size_t i = 0; i < indices.size(); ++i) frame[i] = palette[indices[i]];
      best = std::max(best, Psnr(rgb, frame));
    }
    EXPECT_GT(best, 15) << name;
    EXPECT_EQ((*pixels)[static_cast<std::size_t>(260) * shot_size.width + 360] & 0xFFFFFF,
              0x808080u)
        << name;
    if (const auto folder = FramesFolder()) {
      fs::copy_file(shot, *folder / (std::string("chromium_") + name + ".png"),
                    fs::copy_options::overwrite_existing);
    }
  }
}

// ---------------------------------------------------------------------------
// The conversion into the encoder's planes

struct Planes {
  PixelSize size;
  ChromaSampling sampling;
  // `y` holds one byte a pixel; `cb` and `cr` hold chroma_width() bytes a row. No plane has
  // padding.
  std::vector<std::uint8_t> y, cb, cr;
  int chroma_width() const {
    return sampling == ChromaSampling::k444 ? size.width : size.width / 2;
  }
  // Takes picture coordinates, so the tests can ask for the chroma of any pixel without regard to
  // the sampling.
  std::uint8_t Cb(int x, int y) const { return cb[Chroma(x, y)]; }
  std::uint8_t Cr(int x, int y) const { return cr[Chroma(x, y)]; }
  std::size_t Chroma(int x, int y) const {
    // At 4:2:0 the four pixels of a 2 x 2 block share one entry: in a picture 134 wide, pixel (5,
    // 3) maps to column 2 of row 1, entry 1 * 67 + 2 = 69.
    const int shift = sampling == ChromaSampling::k444 ? 0 : 1;
    return static_cast<std::size_t>(y >> shift) * chroma_width() + (x >> shift);
  }
};

Planes ConvertFrame(std::span<const std::uint32_t> argb, PixelSize size, ChromaSampling sampling) {
  Planes planes{size, sampling, {}, {}, {}};
  // Halving drops a remainder, so 4:2:0 needs an even width and height here.
  const int chroma_height = sampling == ChromaSampling::k444 ? size.height : size.height / 2;
  planes.y.resize(static_cast<std::size_t>(size.width) * size.height);
  planes.cb.resize(static_cast<std::size_t>(planes.chroma_width()) * chroma_height);
  planes.cr.resize(planes.cb.size());
  ConvertToYuv(
      argb, size.width, size, sampling,
      {planes.y.data(), planes.cb.data(), planes.cr.data(), size.width, planes.chroma_width()});
  return planes;
}

// BT.709 at limited range in doubles, of a colour given by its components.
struct Exact {
  double y, cb, cr;
};
Exact Bt709(double r, double g, double b) {
  // The weights add up to 1, so a grey keeps its own value as luma and both differences below
  // become zero, which gives 128 for the chroma.
  const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring each difference to at most
  // one half. Pure blue has luma 18.4, so y = 31.8, cb = 128 + 112 = 240 and cr = 117.7, in the
  // table below 32, 240 and 118.
  return {16 + 219 * luma / 255, 128 + 224 * (b - luma) / (255 * 1.8556),
          128 + 224 * (r - luma) / (255 * 1.5748)};
}

TEST(YuvConversionTest, PrimariesAndGreysGiveTheirLimitedRangeCodes) {
  struct Colour {
    std::uint32_t argb;
    int y, cb, cr;
  };
  static constexpr Colour kColours[] = {
      {0xFF000000, 16, 128, 128}, {0xFFFFFFFF, 235, 128, 128}, {0xFF808080, 126, 128, 128},
      {0xFFFF0000, 63, 102, 240}, {0xFF00FF00, 173, 42, 26},   {0xFF0000FF, 32, 240, 118},
      {0xFFFFFF00, 219, 16, 138}, {0xFF00FFFF, 188, 154, 16},  {0xFFFF00FF, 78, 214, 230},
  };
  constexpr int kCount = static_cast<int>(std::size(kColours));
  // 70 x 4: wider than two of the widest vectors, with an edge beyond them;
  // at 4:2:0 each colour fills 2 x 2 blocks.
  const PixelSize size{70, 4};
  for (const ChromaSampling sampling : {ChromaSampling::k444, ChromaSampling::k420}) {
    // With blocks of a single colour the mean of a 2 x 2 block is that colour, so the same codes
    // hold for both samplings.
    const int cell = sampling == ChromaSampling::k444 ? 1 : 2;
    const auto colour = [&](int x, int y) {
      // Each row of cells starts three colours further on, so cells above one another differ and a
      // mix-up of rows would show. One row is long enough to go through all nine colours.
      return kColours[(x / cell + 3 * (y / cell)) % kCount];
    };
    std::vector<std::uint32_t> argb(static_cast<std::size_t>(size.width) * size.height);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x)
        argb[static_cast<std::size_t>(y) * size.width + x] = colour(x, y).argb;
    }
    const Planes planes = ConvertFrame(argb, size, sampling);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const Colour& c = colour(x, y);
        ASSERT_EQ(planes.y[static_cast<std::size_t>(y) * size.width + x], c.y) << x << "," << y;
        ASSERT_EQ(planes.Cb(x, y), c.cb) << x << "," << y;
        ASSERT_EQ(planes.Cr(x, y), c.cr) << x << "," << y;
      }
    }
  }
}

TEST(YuvConversionTest, EveryValueIsTheNearestToTheExactOne) {
  // Random pixels; at 4:2:0 the chroma of each block's mean colour.
  const PixelSize size{134, 6};
  // The seed is fixed and the generator's output is laid down by the C++ standard, so the pixels
  // are the same on every run and a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::uint32_t> argb(static_cast<std::size_t>(size.width) * size.height);
  for (std::uint32_t& pixel : argb) pixel = 0xFF000000u | (random() & 0xFFFFFFu);
  const auto component = [&](int x, int y, int shift) {
    return static_cast<double>((argb[static_cast<std::size_t>(y) * size.width + x] >> shift) &
                               0xFF);
  };
  for (const ChromaSampling sampling : {ChromaSampling::k444, ChromaSampling::k420}) {
    const Planes planes = ConvertFrame(argb, size, sampling);
    const int cell = sampling == ChromaSampling::k444 ? 1 : 2;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const Exact own = Bt709(component(x, y, 16), component(x, y, 8), component(x, y, 0));
        // Rounding to the nearest integer is off by at most 0.5; the extra 0.001 covers values
        // close to a tie. Luma is taken from the pixel itself at both samplings.
        EXPECT_NEAR(planes.y[static_cast<std::size_t>(y) * size.width + x], own.y, 0.501)
            << x << "," << y;
        double r = 0, g = 0, b = 0;
        // Rounds down to the block's first column: x = 5 gives 4 with cells of 2, and 5 itself
        // with cells of 1.
        const int x0 = x / cell * cell;
        const int y0 = y / cell * cell;
        for (int dy = 0; dy < cell; ++dy) {
          for (int dx = 0; dx < cell; ++dx) {
            r += component(x0 + dx, y0 + dy, 16);
            g += component(x0 + dx, y0 + dy, 8);
            b += component(x0 + dx, y0 + dy, 0);
          }
        }
        const double n = cell * cell;
        // The mean is formed in doubles and not rounded before the conversion. Rounding it first
        // would add an error of its own and break the 0.501 bound.
        const Exact mean = Bt709(r / n, g / n, b / n);
        EXPECT_NEAR(planes.Cb(x, y), mean.cb, 0.501) << x << "," << y;
        EXPECT_NEAR(planes.Cr(x, y), mean.cr, 0.501) << x << "," << y;
      }
    }
  }
}

// Planes back to RGB as the decoding in these tests does it.
std::vector<std::uint8_t> PlanesToRgb(std::uint8_t* const data[3], const int linesize[3],
                                      PixelSize size, AVPixelFormat format) {
  SwsContext* scaler = sws_getContext(
      size.width, size.height, format, size.width, size.height, AV_PIX_FMT_RGB24,
      SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The same matrix and ranges as in Decode, limited in and full out, so that losses measured here
  // compare with those of the decoded videos.
  sws_setColorspaceDetails(scaler, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size.width) * size.height * 3);
  std::uint8_t* out[1] = {rgb.data()};
  const int strides[1] = {size.width * 3};
  sws_scale(scaler, data, linesize, 0, size.height, out, strides);
  sws_freeContext(scaler);
  return rgb;
}

// libswscale's conversion from 32-bit pixels, as the writer once used it.
std::vector<std::uint8_t> ThroughSwscale(std::span<const std::uint32_t> argb, PixelSize size,
                                         AVPixelFormat format) {
  SwsContext* scaler = sws_getContext(
      size.width, size.height, AV_PIX_FMT_BGRA, size.width, size.height, format,
      SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The ranges are the other way round from PlanesToRgb: full-range pixels in, limited-range
  // planes out.
  sws_setColorspaceDetails(scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  AVFrame* planes = av_frame_alloc();
  planes->format = format;
  planes->width = size.width;
  planes->height = size.height;
  // The format and size must be set before this call, which works the buffer out from them. With
  // alignment 0 libavutil picks one itself and rows may be wider than the picture, so the frame's
  // own linesize is passed on below.
  EXPECT_EQ(av_frame_get_buffer(planes, 0), 0);
  // On a little-endian machine a 0xAARRGGBB pixel lies in memory as B, G, R, A, which is why the
  // source format is BGRA.
  const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(argb.data())};
  const int in_stride[1] = {size.width * 4};
  sws_scale(scaler, in, in_stride, 0, size.height, planes->data, planes->linesize);
  sws_freeContext(scaler);
  // Has to run before the frame is freed, since the planes belong to it.
  std::vector<std::uint8_t> rgb = PlanesToRgb(planes->data, planes->linesize, size, format);
  av_frame_free(&planes);
  return rgb;
}

TEST(YuvConversionTest, LosesNoMoreThanLibswscale) {
  // A frame of the rotation at 640 x 480 and the 320 x 200 screen scaled up:
  // the conversion alone, there and back, against the program's pixels.
  const SceneCapture loop = RetraceLoop(2, RecordPhase::kRotating, true);
  const ArgbPalette palette = ArgbPaletteFromDac(loop.loop[0]);
  const PixelSize sized{640, 480};
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(sized.width) * sized.height);
  field_engine::EvaluatePicture(loop.scene, sized.width, sized.height, indices.data(), nullptr);
  std::vector<std::uint32_t> field(indices.size());
  for (std::size_t i = 0; i < indices.size(); ++i) field[i] = palette[indices[i]];
  const PixelSize screen_size{1600, 1200};
  std::vector<std::uint32_t> screen(static_cast<std::size_t>(screen_size.width) *
                                    screen_size.height);
  PictureScaler().ScaleIndexed(loop.framebuffer, palette, kGraphicsPictureSize,
                               {screen, screen_size, screen_size.width});
  struct Frame {
    const char* name;
    std::span<const std::uint32_t> argb;
    PixelSize size;
  };
  for (const Frame& frame : {Frame{"field", field, sized}, Frame{"screen", screen, screen_size}}) {
    for (const ChromaSampling sampling : {ChromaSampling::k444, ChromaSampling::k420}) {
      const AVPixelFormat format =
          sampling == ChromaSampling::k444 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
      Planes planes = ConvertFrame(frame.argb, frame.size, sampling);
      std::uint8_t* data[3] = {planes.y.data(), planes.cb.data(), planes.cr.data()};
      const int linesize[3] = {frame.size.width, planes.chroma_width(), planes.chroma_width()};
      const double own = Psnr(PlanesToRgb(data, linesize, frame.size, format), frame.argb);
      const double libswscale = Psnr(ThroughSwscale(frame.argb, frame.size, format), frame.argb);
      std::printf("%s %s: %.2f dB, libswscale %.2f dB\n", frame.name,
                  sampling == ChromaSampling::k444 ? "4:4:4" : "4:2:0", own, libswscale);
      EXPECT_GE(own, libswscale - 0.1) << frame.name;
      EXPECT_GT(own, sampling == ChromaSampling::k444 ? 40 : 20) << frame.name;
    }
  }
}

}  // namespace
}  // namespace zeltran
