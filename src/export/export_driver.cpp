#include "export/export_driver.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "advance/scene_script.h"
#include "export/gif_export.h"
#include "export/interruption.h"
#include "export/png_export.h"
#include "export/progress_bar.h"
#include "fieldengine/scene_capture.h"
#include "frontends/headless/headless_pc.h"
#include "platform/exit_codes.h"
#include "platform/services.h"
#include "platform/timing.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#include "program/palette/palette_animation.h"
#include "program/synthesis/field.h"
#include "program/synthesis/scene_setup.h"

namespace zeltran {

namespace {

// A GIF at the gentle pace shows every third retrace of one period, 42.8 ms
// apart, so that the fades show.
constexpr int kGifRetracesAFrame = 3;

// Tells on a terminal how far a long shortcut has come, once it has taken a second.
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

// One period of a phase as the monitor shows it (LoopCapture::kRetraces),
// from the registers of every frame shown and the frame that shows each
// step. The phase's timing settles within its first steps, so one period
// runs first; then the frames from the one that shows step k to the one
// before that showing step k + ColorCount are one period, and the frame
// after them must close the loop.
class PeriodCapture {
 public:
  // A frame the monitor shows; a frame presented again holds what it shows
  // last, until the period is complete.
  void Present(const AdapterSnapshot& snapshot) {
    if (!complete()) frames_[snapshot.frame_number] = snapshot.dac;
  }
  // A step of the phase has just loaded the registers, at machine time `now`.
  void Stepped(Nanoseconds now) {
    if (!stepped_enough()) shown_at_.push_back(Machine::RetracesEndedBy(now) + 1);
  }
  bool stepped_enough() const {
    return shown_at_.size() > 2 * static_cast<std::size_t>(ColorCount);
  }
  bool complete() const { return stepped_enough() && frames_.contains(shown_at_.back()); }

  std::vector<DacArray> Frames() const {
    const std::uint64_t first = shown_at_[static_cast<std::size_t>(ColorCount)];
    const std::uint64_t end = shown_at_.back();
    std::vector<DacArray> frames;
    for (std::uint64_t frame = first; frame < end; ++frame) frames.push_back(At(frame));
    if (frames.empty() || At(end) != frames.front()) {
      throw std::logic_error("the phase's frames do not close into a loop");
    }
    return frames;
  }

 private:
  const DacArray& At(std::uint64_t frame) const {
    const auto found = frames_.find(frame);
    if (found == frames_.end()) throw std::logic_error("a retrace that was not shown");
    return found->second;
  }

  std::map<std::uint64_t, DacArray> frames_;
  std::vector<std::uint64_t> shown_at_;
};

// What an export shows: nothing while it runs; it reads the adapter
// directly. It keeps the seed that the program chose, and the frames of a
// period while one is captured.
class ExportFrontend final : public Frontend {
 public:
  void Present(const AdapterSnapshot& snapshot) override {
    if (period_ != nullptr) period_->Present(snapshot);
  }
  void SeedChosen(std::uint32_t seed) override { seed_ = seed; }
  std::uint32_t seed() const { return seed_; }
  void KeepFrames(PeriodCapture* period) { period_ = period; }

 private:
  std::uint32_t seed_ = 0;
  PeriodCapture* period_ = nullptr;
};

// A PC without a display or a keyboard: the clock starts at the time of day,
// which seeds the generator unless a seed is given.
class ExportPc : public HeadlessPc<ExportFrontend> {
 public:
  explicit ExportPc(const ExportRequest& request)
      : HeadlessPc<ExportFrontend>(RealClock().LocalTime(),
                                   MachineOptions{.seed = request.seed, .pace = request.pace}) {}
};

// One step of `phase` as the cycle runs it: a look at the keyboard, then the step.
void Step(RecordPhase phase) {
  KeyWaiting();
  phase == RecordPhase::kRotating ? RotatePalette() : SweepHighlight();
}

// The shortcut: the start-up of the program without its notice, then scenes
// 1..scene-1 set up with the phase moved by their rows, then scene `scene`
// drawn (`drawn`), or only set up: its phase moved by all its rows and the
// last row's rotation loading the registers, as DrawScene would leave them,
// without drawing the 320 x 200 picture that the field engine replaces.
void ShortcutTo(int scene, bool drawn) {
  Progress progress(scene);
  StartScenes();
  for (int k = 1; k < scene; ++k) {
    ChooseScene();
    for (int row = 0; row < SceneTracker::kRowsPerDrawing; ++row) StepPhase();
    progress.Report(k);
  }
  ChooseScene();
  if (drawn) {
    DrawScene();
  } else {
    for (int row = 0; row < SceneTracker::kRowsPerDrawing - 1; ++row) StepPhase();
    RotatePalette();
  }
  progress.Report(scene);
}

void TakeScene(const ExportPc& pc, SceneCapture& capture) {
  capture.framebuffer = pc.machine.adapter().framebuffer();
  capture.registers = pc.machine.adapter().dac();
  capture.scene = CaptureScene();
}

SceneCapture CaptureByShortcut(const ExportRequest& request, bool drawn, LoopCapture loop) {
  ExportPc pc(request);
  const ActiveMachineScope scope(pc.machine);
  ShortcutTo(request.scene, drawn);
  SceneCapture capture;
  TakeScene(pc, capture);
  if (loop == LoopCapture::kSteps) {
    const Nanoseconds start = pc.clock.Now();
    for (int step = 0; step < ColorCount; ++step) {
      Step(request.phase);
      capture.loop.push_back(pc.machine.adapter().dac());
    }
    capture.steps_per_second =
        ColorCount / std::chrono::duration<double>(pc.clock.Now() - start).count();
  } else if (loop == LoopCapture::kRetraces) {
    PeriodCapture period;
    pc.frontend.KeepFrames(&period);
    while (!period.complete()) {
      Step(request.phase);
      period.Stepped(pc.clock.Now());
    }
    pc.frontend.KeepFrames(nullptr);
    capture.loop = period.Frames();
  }
  capture.seed = pc.frontend.seed();
  return capture;
}

// The program's own cycle, taken to the scene by SceneScript's keys and
// stopped once the capture is complete.
SceneCapture CaptureByCycle(const ExportRequest& request, LoopCapture loop) {
  ExportPc pc(request);
  // A still needs the drawing complete, which the rotation's start shows.
  const bool sweep = loop != LoopCapture::kNone && request.phase == RecordPhase::kSweeping;
  SceneScript script(request.scene, sweep ? ScenePhase::kSweeping : ScenePhase::kRotating);
  SceneCapture capture;
  PeriodCapture period;
  Nanoseconds start{0};
  bool done = false;
  pc.machine.SetTrace([&](const PlatformEvent& event) {
    script.Observe(event, pc.keyboard);
    if (done || !script.reached()) return;
    if (script.reached_now()) {
      TakeScene(pc, capture);
      start = event.time;
      if (loop == LoopCapture::kRetraces) pc.frontend.KeepFrames(&period);
    } else if (script.tracker().stepped()) {
      if (loop == LoopCapture::kSteps) {
        capture.loop.push_back(pc.machine.adapter().dac());
        if (static_cast<int>(capture.loop.size()) == ColorCount) {
          capture.steps_per_second =
              ColorCount / std::chrono::duration<double>(event.time - start).count();
        }
      } else {
        period.Stepped(event.time);
      }
    }
    done = loop == LoopCapture::kNone ||
           (loop == LoopCapture::kSteps && static_cast<int>(capture.loop.size()) == ColorCount) ||
           (loop == LoopCapture::kRetraces && period.complete());
    if (done) pc.keyboard.RequestStop(StopRequest{kExitOk, {}});
  });
  const ProgramExit exit = pc.Run(ZeltranMain);
  if (!done) {
    throw std::logic_error("the program ended with " + std::to_string(exit.exit_code) +
                           " before its scene was captured");
  }
  pc.frontend.KeepFrames(nullptr);
  if (loop == LoopCapture::kRetraces) capture.loop = period.Frames();
  capture.seed = pc.frontend.seed();
  return capture;
}

// The scene drawn anew by the field engine at `size`; `progress` counts its rows.
std::unique_ptr<std::uint8_t[]> DrawPicture(const field_engine::SceneDescription& scene,
                                            PixelSize size, ProgressBar& progress) {
  auto indices = std::make_unique_for_overwrite<std::uint8_t[]>(
      static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
  field_engine::EvaluatePicture(scene, size.width, size.height, indices.get(),
                                [&progress](int rows) { progress.Advance(rows); });
  return indices;
}

ExportResult WriteStill(const ExportRequest& request) {
  if (!request.size) {
    const SceneCapture capture = CaptureExportScene(request, true, LoopCapture::kNone);
    WriteIndexedPng(request.where, capture.framebuffer, capture.registers);
    return {.seed = capture.seed};
  }
  const PixelSize size = *request.size;
  // The file first, so that an unwritable target fails before the work.
  AtomicFile file(request.where);
  file.CheckReplaceable();
  field_engine::StartWorkers();
  const SceneCapture capture = CaptureExportScene(request, false, LoopCapture::kNone);
  // Rows drawn, then rows written.
  ProgressBar progress(2L * size.height);
  const auto indices = DrawPicture(capture.scene, size, progress);
  WriteIndexedPng(file, IndexedPicture{size.width, size.height, indices.get()}, capture.registers,
                  LargePictureCompression(), [&progress](int rows) { progress.Advance(rows); });
  file.Commit();
  return {.seed = capture.seed};
}

// At the original pace, the registers after each of ColorCount steps at the
// steps' own pace (which browsers show at 2 centiseconds, the shortest they
// honour); at the gentle pace every third retrace of one period, 4
// centiseconds.
ExportResult WriteGifLoop(const ExportRequest& request) {
  if (request.size) field_engine::StartWorkers();
  const bool gentle = request.pace == Pace::kGentle;
  const SceneCapture capture = CaptureExportScene(
      request, !request.size, gentle ? LoopCapture::kRetraces : LoopCapture::kSteps);
  std::vector<DacArray> frames;
  int delay_cs = 0;
  if (gentle) {
    for (std::size_t i = 0; i < capture.loop.size(); i += kGifRetracesAFrame) {
      frames.push_back(capture.loop[i]);
    }
    delay_cs = GifDelayCentiseconds(timing::kFramesPerSecond / kGifRetracesAFrame);
  } else {
    frames = capture.loop;
    delay_cs = GifDelayCentiseconds(capture.steps_per_second);
  }
  if (!request.size) {
    GifRecorder recorder(request.where, delay_cs);
    for (const DacArray& dac : frames) recorder.AddFrame(capture.framebuffer, dac);
    recorder.Finish();
    return {.seed = capture.seed};
  }
  const PixelSize size = *request.size;
  GifRecorder recorder(request.where, delay_cs, size.width, size.height);
  // Rows drawn, then every frame's rows written.
  ProgressBar progress(static_cast<long>(1 + frames.size()) * size.height);
  const auto indices = DrawPicture(capture.scene, size, progress);
  for (const DacArray& dac : frames) {
    recorder.AddFrame(indices.get(), dac);
    progress.Advance(size.height);
  }
  recorder.Finish();
  return {.seed = capture.seed};
}

}  // namespace

SceneCapture CaptureExportScene(const ExportRequest& request, bool drawn, LoopCapture loop,
                                SceneRoute route) {
  return route == SceneRoute::kShortcut ? CaptureByShortcut(request, drawn, loop)
                                        : CaptureByCycle(request, loop);
}

ExportResult ExportPicture(const ExportRequest& request) {
  const InterruptionGuard interruption;
  return request.what == ExportKind::kStill ? WriteStill(request) : WriteGifLoop(request);
}

}  // namespace zeltran
