#include "analysis/scene_flash.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/clock.h"
#include "platform/exit_codes.h"
#include "platform/frontend.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/timing.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"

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
  AnalysingFrontend frontend(analyser, frames);
  VirtualClock clock;
  Keyboard keyboard;
  MachineOptions options{run.seed, nullptr};
  options.pace = run.pace;
  Machine machine(clock, keyboard, frontend, options);

  // Where the program stands, from its calls: a scene starts at its first
  // draw; a colour load after the last row that follows a PauseMs is a
  // rotation step, any other a sweep step.
  int scene = 0;
  bool rotation_seen = false;
  bool sweep_seen = false;
  PlatformCall previous = PlatformCall::kSetVideoMode;
  PlatformCall before_previous = PlatformCall::kSetVideoMode;
  machine.SetTrace([&](const PlatformEvent& event) {
    if (event.call == PlatformCall::kRandomBelow && previous != PlatformCall::kRandomBelow) {
      ++scene;
      rotation_seen = sweep_seen = false;
    }
    if (event.call == PlatformCall::kLoadDacBlock) {
      const bool last_row_done = PixelY == 200;
      const bool rotation = before_previous == PlatformCall::kPauseMs;
      if (scene == run.scene && run.phase == ScenePhase::kDrawing && PixelY == 0 && rotation) {
        frontend.Start();
      }
      if (last_row_done && rotation && !rotation_seen) {
        rotation_seen = true;
        if (scene == run.scene && run.phase == ScenePhase::kRotating) {
          frontend.Start();
        } else {
          keyboard.Press(Keystroke{'a', 0x1E});
        }
      } else if (last_row_done && !rotation && !sweep_seen) {
        sweep_seen = true;
        if (scene == run.scene && run.phase == ScenePhase::kSweeping) {
          frontend.Start();
        } else {
          keyboard.Press(Keystroke{'b', 0x30});
        }
      }
    }
    before_previous = previous;
    previous = event.call;
  });
  keyboard.Press(Keystroke{' ', 0x39});  // past the notice
  const ProgramExit exit = RunProgram(machine, ZeltranMain);
  if (!frontend.done()) {
    throw std::runtime_error("the program ended with " + std::to_string(exit.exit_code) +
                             " before the analysis had its frames");
  }
  return analyser.Report();
}

}  // namespace zeltran::flash
