#include "export/export_driver.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "export/gif_export.h"
#include "export/interruption.h"
#include "export/png_export.h"
#include "export/progress_bar.h"
#include "fieldengine/field_engine.h"
#include "fieldengine/scene_capture.h"
#include "frontends/headless/headless_pc.h"
#include "platform/services.h"
#include "platform/timing.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#include "program/palette/palette_animation.h"
#include "program/synthesis/field.h"
#include "program/synthesis/scene_setup.h"

namespace zeltran {

namespace {

// The rows of one complete drawing, each followed by its rotation step.
constexpr int kRowsPerDrawing = 200;

// Tells on a terminal how far a long export has come, once it has taken a second.
class Progress {
 public:
  explicit Progress(int scenes) : scenes_(scenes), enabled_(isatty(STDERR_FILENO) == 1) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() {
    if (shown_) std::fputc('\n', stderr);
  }

  void Report(int scene) {
    if (!enabled_ || (scene & 1023) != 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
      return;
    last_ = now;
    shown_ = true;
    std::fprintf(stderr, "\rzeltran: scene %d of %d", scene, scenes_);
    std::fflush(stderr);
  }

 private:
  int scenes_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

// The colour registers of each frame the monitor shows, by frame number: a
// frame presented again (a mode set, a wait) holds what it shows last.
class RetraceRegisters {
 public:
  void Present(const AdapterSnapshot& snapshot) { frames_[snapshot.frame_number] = snapshot.dac; }
  bool Has(std::uint64_t frame) const { return frames_.contains(frame); }
  const DacArray& At(std::uint64_t frame) const {
    const auto found = frames_.find(frame);
    if (found == frames_.end()) throw std::logic_error("a retrace that was not shown");
    return found->second;
  }

 private:
  std::map<std::uint64_t, DacArray> frames_;
};

// What an export shows: nothing while it runs; the exporters read the
// adapter directly. It keeps the seed that the program chose.
class SeedRecorder final : public Frontend {
 public:
  void Present(const AdapterSnapshot& snapshot) override {
    if (retraces_) retraces_->Present(snapshot);
  }
  void SeedChosen(std::uint32_t seed) override { seed_ = seed; }
  std::optional<std::uint32_t> seed() const { return seed_; }
  // Keeps the registers of every frame shown from now on.
  void KeepRetraces(RetraceRegisters* retraces) { retraces_ = retraces; }

 private:
  std::optional<std::uint32_t> seed_;
  RetraceRegisters* retraces_ = nullptr;
};

// A PC without a display or a keyboard: the clock starts at the time of day,
// which seeds the generator unless a seed is given.
class ExportPc : public HeadlessPc<SeedRecorder> {
 public:
  explicit ExportPc(std::optional<std::uint32_t> seed, Pace pace = Pace::kOriginal)
      : HeadlessPc<SeedRecorder>(RealClock().LocalTime(),
                                 MachineOptions{.seed = seed, .pace = pace}) {}

  // The seed that the generator started from.
  std::uint32_t seed() const { return frontend.seed().value_or(0); }

  // The start-up of the program without its notice, then scenes 1..scene-1
  // set up with the phase moved by their rows, then scene `scene` drawn.
  // Drawing makes no draws and covers every pixel, so only the last image
  // needs computing.
  void DrawUpToScene(int scene) {
    Progress progress(scene);
    StartScenes();
    for (int k = 1; k < scene; ++k) {
      ChooseScene();
      for (int row = 0; row < kRowsPerDrawing; ++row) StepPhase();
      progress.Report(k);
    }
    ChooseScene();
    DrawScene();
  }

  // As DrawUpToScene, but scene `scene` is only set up: its phase moves by
  // all its rows and the last row's rotation loads the registers, as
  // DrawScene would leave them, without drawing the 320 x 200 picture that
  // the field engine replaces.
  void SetUpScene(int scene) {
    Progress progress(scene);
    StartScenes();
    for (int k = 1; k <= scene; ++k) {
      ChooseScene();
      for (int row = 0; row < kRowsPerDrawing - 1; ++row) StepPhase();
      if (k == scene) {
        RotatePalette();
      } else {
        StepPhase();
      }
      progress.Report(k);
    }
  }

 private:
  ActiveMachineScope scope_{machine};
};

// The scene just set up, drawn by the field engine at `size`; the caller's
// progress bar counts its rows.
std::unique_ptr<std::uint8_t[]> DrawPicture(PictureSize size, ProgressBar& progress) {
  auto indices = std::make_unique_for_overwrite<std::uint8_t[]>(
      static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
  field_engine::EvaluatePicture(CaptureScene(), size.width, size.height, indices.get(),
                                [&progress](int rows) { progress.Advance(rows); });
  return indices;
}

// One period of `phase` as the monitor shows it, from the scene that `pc`
// has drawn or set up: the registers of every retrace. The phase runs as the
// cycle runs it, a look at the keyboard before each step. Its timing settles
// within the first steps, so one period runs first; then the frames from the
// one that shows step k to the one before that showing step k + ColorCount
// are one period (the sweep, whose steps take less than a frame, shows every
// second one; at the gentle pace each step's frames fade into the next). The
// frame after them must close the loop.
std::vector<DacArray> CapturePeriod(ExportPc& pc, RecordPhase phase) {
  RetraceRegisters retraces;
  pc.frontend.KeepRetraces(&retraces);
  const auto step = [&] {
    KeyWaiting();
    phase == RecordPhase::kRotating ? RotatePalette() : SweepHighlight();
    return Machine::RetracesEndedBy(pc.clock.Now()) + 1;  // the frame that shows it
  };
  std::vector<std::uint64_t> shown_at;
  for (int k = 0; k <= 2 * ColorCount; ++k) shown_at.push_back(step());
  const std::uint64_t first = shown_at[ColorCount];
  const std::uint64_t end = shown_at[2 * ColorCount];
  while (!retraces.Has(end)) step();
  std::vector<DacArray> frames;
  for (std::uint64_t frame = first; frame < end; ++frame) frames.push_back(retraces.At(frame));
  if (frames.empty() || retraces.At(end) != frames.front()) {
    throw std::logic_error("the phase's frames do not close into a loop");
  }
  pc.frontend.KeepRetraces(nullptr);
  return frames;
}

// A GIF's frames of `phase` and their delay. At the original pace, the
// registers after each of ColorCount steps, at the steps' own pace (which
// browsers show at 2 centiseconds, the shortest they honour). At the gentle
// pace every third retrace of one period, 42.8 ms, so that the fades show:
// 4 centiseconds.
struct GifLoop {
  std::vector<DacArray> frames;
  int delay_cs = 0;
};

GifLoop GifLoopOf(ExportPc& pc, RecordPhase phase, Pace pace) {
  GifLoop loop;
  if (pace == Pace::kGentle) {
    constexpr int kRetracesAFrame = 3;
    const std::vector<DacArray> period = CapturePeriod(pc, phase);
    for (std::size_t i = 0; i < period.size(); i += kRetracesAFrame)
      loop.frames.push_back(period[i]);
    loop.delay_cs = GifDelayCentiseconds(timing::kFramesPerSecond / kRetracesAFrame);
    return loop;
  }
  const VgaAdapter& vga = pc.machine.adapter();
  const Nanoseconds start = pc.clock.Now();
  for (int step = 0; step < ColorCount; ++step) {
    phase == RecordPhase::kRotating ? RotatePalette() : SweepHighlight();
    loop.frames.push_back(vga.dac());
  }
  const double seconds = std::chrono::duration<double>(pc.clock.Now() - start).count();
  loop.delay_cs = GifDelayCentiseconds(ColorCount / seconds);
  return loop;
}

}  // namespace

RetraceLoop CaptureRetraceLoop(std::optional<std::uint32_t> seed, int scene, RecordPhase phase,
                               bool drawn, Pace pace) {
  ExportPc pc(seed, pace);
  drawn ? pc.DrawUpToScene(scene) : pc.SetUpScene(scene);
  RetraceLoop loop;
  loop.scene = CaptureScene();
  loop.framebuffer = pc.machine.adapter().framebuffer();
  loop.frames = CapturePeriod(pc, phase);
  loop.seed = pc.seed();
  return loop;
}

std::uint32_t RenderStill(const std::filesystem::path& path, std::optional<std::uint32_t> seed,
                          int scene) {
  const InterruptionGuard interruption;
  ExportPc pc(seed);
  pc.DrawUpToScene(scene);
  const VgaAdapter& vga = pc.machine.adapter();
  WriteIndexedPng(path, vga.framebuffer(), vga.dac());
  return pc.seed();
}

std::uint32_t RecordLoop(const std::filesystem::path& path, std::optional<std::uint32_t> seed,
                         int scene, RecordPhase phase, Pace pace) {
  const InterruptionGuard interruption;
  ExportPc pc(seed, pace);
  pc.DrawUpToScene(scene);
  const FramebufferArray frames_pixels = pc.machine.adapter().framebuffer();
  const GifLoop loop = GifLoopOf(pc, phase, pace);
  GifRecorder recorder(path, loop.delay_cs);
  for (const DacArray& dac : loop.frames) recorder.AddFrame(frames_pixels, dac);
  recorder.Finish();
  return pc.seed();
}

std::uint32_t RenderStillAtSize(const std::filesystem::path& path,
                                std::optional<std::uint32_t> seed, int scene, PictureSize size) {
  const InterruptionGuard interruption;
  // The file first, so that an unwritable target fails before the work.
  AtomicFile file(path);
  file.CheckReplaceable();
  field_engine::StartWorkers();
  ExportPc pc(seed);
  pc.SetUpScene(scene);
  // Rows drawn, then rows written.
  ProgressBar progress(2L * size.height);
  const auto indices = DrawPicture(size, progress);
  WriteIndexedPng(file, IndexedPicture{size.width, size.height, indices.get()},
                  pc.machine.adapter().dac(), LargePictureCompression(),
                  [&progress](int rows) { progress.Advance(rows); });
  file.Commit();
  return pc.seed();
}

std::uint32_t RecordLoopAtSize(const std::filesystem::path& path, std::optional<std::uint32_t> seed,
                               int scene, RecordPhase phase, PictureSize size, Pace pace) {
  const InterruptionGuard interruption;
  field_engine::StartWorkers();
  ExportPc pc(seed, pace);
  pc.SetUpScene(scene);
  const field_engine::SceneDescription description = CaptureScene();
  const GifLoop loop = GifLoopOf(pc, phase, pace);
  const std::vector<DacArray>& frames = loop.frames;
  GifRecorder recorder(path, loop.delay_cs, size.width, size.height);
  // Rows drawn, then every frame's rows written.
  ProgressBar progress(static_cast<long>(1 + frames.size()) * size.height);
  auto indices = std::make_unique_for_overwrite<std::uint8_t[]>(
      static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
  field_engine::EvaluatePicture(description, size.width, size.height, indices.get(),
                                [&progress](int rows) { progress.Advance(rows); });
  for (const DacArray& dac : frames) {
    recorder.AddFrame(indices.get(), dac);
    progress.Advance(size.height);
  }
  recorder.Finish();
  return pc.seed();
}

}  // namespace zeltran
