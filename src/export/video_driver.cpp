#include "export/video_driver.h"

#include <chrono>
#include <memory>
#include <vector>

#include "advance/auto_advance.h"
#include "export/atomic_file.h"
#include "export/export_driver.h"
#include "export/interruption.h"
#include "export/progress_bar.h"
#include "export/video_export.h"
#include "fieldengine/field_engine.h"
#include "fieldengine/scene_capture.h"
#include "frontends/headless/headless_pc.h"
#include "live/font_lookup.h"
#include "platform/clock.h"
#include "platform/exit_codes.h"
#include "platform/psf_font.h"
#include "platform/timing.h"
#include "presentation/drawn_rows.h"
#include "presentation/frame_conversion.h"
#include "presentation/indexed_conversion.h"
#include "presentation/picture_scaler.h"
#include "presentation/screen_composer.h"
#include "presentation/text_renderer.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"

namespace zeltran {
namespace {

using SteadyClock = std::chrono::steady_clock;

double SecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

VideoFormat FormatFor(const std::filesystem::path& path, PixelSize size, VideoColor color) {
  const auto container = VideoContainerFor(path);
  if (!container) throw ExportError("cannot write " + path.string() + ": not .mp4, .webm or .mkv");
  return VideoFormat{{size.width, size.height}, *container, color};
}

// The show's front end: every retrace the program lives through becomes a
// video frame, composed as the window composes it. A frame is held back
// until the next one that looks different arrives, so that identical frames
// merge into one that lasts longer; the text screen, whose cursor blinks
// while the program waits without showing anything, becomes one frame for
// each change of its blink state.
class ShowRecorder final : public Frontend {
 public:
  ShowRecorder(VideoWriter& writer, ScreenComposer& composer, const DrawingTracker& tracker,
               std::int64_t frames)
      : writer_(writer), composer_(composer), tracker_(tracker), frames_(frames) {}

  void Present(const AdapterSnapshot& snapshot) override {
    if (!base_) base_ = snapshot.frame_number;
    const std::int64_t frame = static_cast<std::int64_t>(snapshot.frame_number - *base_);
    if (frame >= frames_) return;
    const bool picture_changed = composer_.Follow(snapshot, tracker_.rows());
    if (have_pending_ && frame > pending_frame_) {
      if (!picture_changed && LooksLikePending(snapshot)) return;
      Emit(frame);
    }
    pending_ = snapshot;
    pending_frame_ = frame;
    have_pending_ = true;
    // The picture changes with later frames: compose it now. The text
    // screen is composed when its blink states are known.
    if (snapshot.mode == VideoMode::kGraphics320x200) composer_.Compose(snapshot, 0);
  }

  void Poll(Keyboard& keyboard, Nanoseconds now) override {
    if (base_ && now >= EndTime()) {
      keyboard.RequestStop(StopRequest{kExitTimeLimit, {}});
    }
  }
  std::optional<Nanoseconds> NextInputTime() const override {
    if (!base_) return std::nullopt;
    return EndTime();
  }
  void SeedChosen(std::uint32_t seed) override { seed_ = seed; }

  // Writes the frames still held, up to the end.
  void Finish() {
    if (have_pending_) Emit(frames_);
    writer_.Finish(frames_);
  }
  std::uint32_t seed() const { return seed_; }

 private:
  // The retrace end after which the last frame has been presented.
  Nanoseconds EndTime() const {
    const auto last = static_cast<std::int64_t>(*base_) + frames_ - 1;
    return std::max<std::int64_t>(last, 0) * timing::kFramePeriod + timing::kRetraceDuration;
  }

  bool LooksLikePending(const AdapterSnapshot& snapshot) const {
    if (snapshot.mode != pending_.mode) return false;
    if (snapshot.mode == VideoMode::kGraphics320x200) return snapshot.dac == pending_.dac;
    return snapshot.text == pending_.text && snapshot.cursor_column == pending_.cursor_column &&
           snapshot.cursor_row == pending_.cursor_row;
  }

  // Sends the held frame, which lasts until `until`.
  void Emit(std::int64_t until) {
    const int pitch = composer_.size().width;
    if (pending_.mode == VideoMode::kGraphics320x200) {
      writer_.AddFrame(composer_.pixels(), pitch, pending_frame_);
    } else {
      // One frame for each blink state between the held frame and `until`.
      std::optional<std::pair<bool, bool>> shown;
      for (std::int64_t frame = pending_frame_; frame < until; ++frame) {
        const std::uint64_t blink_frame = *base_ + static_cast<std::uint64_t>(frame);
        const std::pair<bool, bool> state{CursorVisible(blink_frame),
                                          BlinkingTextVisible(blink_frame)};
        if (shown == state) continue;
        shown = state;
        composer_.Compose(pending_, blink_frame);
        writer_.AddFrame(composer_.pixels(), pitch, frame);
      }
    }
  }

  VideoWriter& writer_;
  ScreenComposer& composer_;
  const DrawingTracker& tracker_;
  std::int64_t frames_;
  std::optional<std::uint64_t> base_;  // the machine's number of video frame 0
  AdapterSnapshot pending_;
  std::int64_t pending_frame_ = 0;
  bool have_pending_ = false;
  std::uint32_t seed_ = 0;
};

ExportResult RecordVideoLoop(const ExportRequest& request) {
  const auto start = SteadyClock::now();
  const PixelSize output = request.size.value_or(kDefaultLoopVideoSize);
  VideoFormat format = FormatFor(request.where, output, request.chroma);
  // The file first, so that an unwritable target fails before the work.
  VideoWriter writer(request.where);
  const SceneCapture loop = CaptureExportScene(request, !request.size, LoopCapture::kRetraces);
  // The whole number of periods nearest to the length asked for.
  const auto period = static_cast<std::int64_t>(loop.loop.size());
  const std::int64_t periods =
      std::max<std::int64_t>(1, (VgaFramesIn(request.loop_seconds) + period / 2) / period);
  const std::int64_t frames = period * periods;
  format.use = VideoUse::kLoop;
  format.period_frames = static_cast<int>(period);
  format.loop_frames = frames;
  writer.Start(format);
  ProgressBar progress(frames, "frames");
  writer.OnEncoded([&progress](std::int64_t until) { progress.Reach(until); });

  const PixelSize frame_size{output.width, output.height};
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(output.width) *
                                    static_cast<std::size_t>(output.height));
  std::vector<std::uint8_t> indices;
  if (request.size) {
    indices.resize(pixels.size());
    field_engine::EvaluatePicture(loop.scene, output.width, output.height, indices.data(), nullptr);
  }
  IndexedConverter converter;
  PictureScaler scaler;
  const PixelRect rect = PictureRect(kGraphicsPictureSize, false, frame_size);
  const std::int64_t sent = writer.LoopFramesNeeded();
  for (std::int64_t k = 0; k < sent; ++k) {
    const ArgbPalette palette = ArgbPaletteFromDac(loop.loop[static_cast<std::size_t>(k % period)]);
    if (request.size) {
      converter.Convert(indices, frame_size, palette, {pixels.data(), frame_size, output.width});
    } else {
      const std::size_t offset = static_cast<std::size_t>(rect.y) * output.width + rect.x;
      scaler.ScaleIndexed(loop.framebuffer, palette, kGraphicsPictureSize,
                          {{pixels.data() + offset, pixels.size() - offset},
                           {rect.width, rect.height},
                           output.width});
    }
    writer.AddFrame(pixels, output.width, k);
  }
  writer.Finish(frames);
  const double total = SecondsSince(start);
  return {loop.seed,
          writer.FramesEncoded(),
          frames,
          total - writer.EncodeSeconds(),
          writer.ConvertSeconds(),
          writer.EncodeSeconds()};
}

ExportResult RecordShow(const ExportRequest& request) {
  const auto start = SteadyClock::now();
  const PixelSize size = request.size.value_or(kDefaultShowVideoSize);
  const BitmapFont font = LoadFont(ChooseFont(FontRole::kText, request.text_font));
  VideoWriter writer(request.where, FormatFor(request.where, size, request.chroma));
  const std::int64_t frames = std::max<std::int64_t>(1, VgaFramesIn(request.seconds));
  ProgressBar progress(frames, "frames");
  writer.OnEncoded([&progress](std::int64_t until) { progress.Reach(until); });
  ScreenComposer composer({size.width, size.height}, font);
  DrawingTracker tracker({CaptureScene, [] { return static_cast<int>(PixelY); }});
  ShowRecorder recorder(writer, composer, tracker, frames);

  // The clock starts at the time of day, which seeds the generator unless a
  // seed is given; machine time starts at 0 either way.
  std::optional<AutoAdvance> advance;
  if (request.advance) advance.emplace(*request.advance);
  HeadlessPc<AdvancingFrontend> pc(RealClock().LocalTime(),
                                   MachineOptions{.seed = request.seed, .pace = request.pace},
                                   recorder, advance ? &*advance : nullptr);
  pc.machine.SetTrace([&](const PlatformEvent& event) {
    pc.frontend.Observe(event);
    tracker.Observe(event);
  });
  const ProgramExit exit = pc.Run(ZeltranMain);
  if (exit.exit_code != kExitTimeLimit) {
    throw ExportError("cannot write " + request.where.string() + ": the program ended early (" +
                      exit.message + ")");
  }
  recorder.Finish();
  const double total = SecondsSince(start);
  return {request.seed.value_or(recorder.seed()), writer.FramesEncoded(),  frames,
          total - writer.EncodeSeconds(),         writer.ConvertSeconds(), writer.EncodeSeconds()};
}

}  // namespace

ExportResult ExportVideo(const ExportRequest& request) {
  const InterruptionGuard interruption;
  return request.what == ExportKind::kShow ? RecordShow(request) : RecordVideoLoop(request);
}

}  // namespace zeltran
