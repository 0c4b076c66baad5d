#include "analysis/scene_flash.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "advance/scene_script.h"
#include "frontends/headless/headless_pc.h"
#include "platform/exit_codes.h"
#include "platform/timing.h"
#include "program/control/scene_cycle.h"

namespace zeltran::flash {

namespace {

// Hands the frames of the phase under study to the analyser and asks the
// machine to stop once it has them all.
class AnalysingFrontend final : public Frontend {
 public:
  AnalysingFrontend(FlashAnalyser& analyser, int frames) : analyser_(analyser), frames_(frames) {}

  void Start() { recording_ = true; }
  bool done() const { return analyser_.frames() >= frames_; }

  void Present(const AdapterSnapshot& snapshot) override {
    if (!recording_ || done() || snapshot.mode != VideoMode::kGraphics320x200) return;
    // A frame shown again (at a wait for a key) adds no time.
    if (shown_any_ && snapshot.frame_number == last_frame_) return;
    // Frames the machine did not hand over showed what the last one showed.
    if (shown_any_) {
      for (std::uint64_t f = last_frame_ + 1; f < snapshot.frame_number && !done(); ++f) {
        analyser_.AddFrame(last_);
      }
    }
    if (done()) return;
    last_ = snapshot;
    last_frame_ = snapshot.frame_number;
    shown_any_ = true;
    analyser_.AddFrame(snapshot);
  }

  void Poll(Keyboard& keyboard, Nanoseconds now) override {
    (void)now;
    if (done() && !stop_requested_) {
      stop_requested_ = true;
      keyboard.RequestStop(StopRequest{kExitOk, {}});
    }
  }

 private:
  FlashAnalyser& analyser_;
  int frames_;
  bool recording_ = false;
  bool stop_requested_ = false;
  bool shown_any_ = false;
  std::uint64_t last_frame_ = 0;
  AdapterSnapshot last_;
};

}  // namespace

const char* ScenePhaseName(ScenePhase phase) {
  switch (phase) {
    case ScenePhase::kDrawing:
      return "drawing";
    case ScenePhase::kRotating:
      return "rotating";
    case ScenePhase::kSweeping:
      return "sweeping";
  }
  return "?";
}

FlashReport AnalyseScene(const SceneRun& run) {
  if (run.scene < 1 || !(run.seconds > 0) || run.seconds > 600) {
    throw std::invalid_argument("scene from 1, seconds up to 600");
  }
  const int frames = static_cast<int>(std::lround(run.seconds * timing::kFramesPerSecond));
  FlashAnalyser analyser(kFramebufferSize, timing::kFramesPerSecond);
  HeadlessPc<AnalysingFrontend> pc(MachineOptions{.seed = run.seed, .pace = run.pace}, analyser,
                                   frames);
  // The phase is followed from its first colour step on: the drawing's
  // first row, the rotation's or the sweep's first step.
  SceneScript script(run.scene, run.phase);
  pc.machine.SetTrace([&](const PlatformEvent& event) {
    script.Observe(event, pc.keyboard);
    if (script.reached() && script.tracker().stepped()) pc.frontend.Start();
  });
  const ProgramExit exit = pc.Run(ZeltranMain);
  if (!pc.frontend.done()) {
    throw std::runtime_error("the program ended with " + std::to_string(exit.exit_code) +
                             " before the analysis had its frames");
  }
  return analyser.Report();
}

}  // namespace zeltran::flash
