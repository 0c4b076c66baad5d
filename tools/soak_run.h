// Long runs of the whole program on the headless PC with the virtual clock:
// scene after scene drawn in full, a few rotation and sweep steps after each,
// and the resident memory measured along the way. Nothing is recorded per
// event or per scene, so the run itself needs no memory that grows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "advance/scene_tracker.h"
#include "frontends/headless/headless_pc.h"
#include "host/memory.h"
#include "program/control/scene_cycle.h"

namespace zeltran::soak {

// The process's resident set in bytes; 0 if it cannot be told.
inline std::int64_t ResidentBytes() { return host::ResidentBytes(); }

struct SoakResult {
  ProgramExit exit;
  int scenes_started = 0;
  int scenes_drawn_in_full = 0;  // those that reached PixelY == 200 before their key
  std::int64_t rotation_steps_after_drawing = 0;
  std::int64_t sweep_steps = 0;
  std::int64_t resident_at_checkpoint = 0;  // bytes, when scene `checkpoint` + 1 starts
  std::int64_t resident_at_end = 0;         // bytes, as ESC ends the last scene
};

// Runs the program through `scenes` scenes. Each scene is drawn in full; after
// `steps` rotation steps a key ends the Rotating phase, after `steps` sweep
// steps another key starts the next scene, and after the last scene's sweep
// ESC ends the program. `on_scene(n)` is called as scene n starts.
inline SoakResult RunScenes(int scenes, int checkpoint, std::uint32_t seed = 0x2A1E0C07u,
                            int steps = 3, const std::function<void(int)>& on_scene = {}) {
  HeadlessPc<> pc(MachineOptions{seed},
                  std::vector<ScriptedInput>{ScriptedInput::Key(Nanoseconds{0}, ' ', 0x39)});
  SoakResult result;
  SceneTracker tracker;
  pc.machine.SetTrace([&](const PlatformEvent& event) {
    tracker.Observe(event);
    if (tracker.scene_began()) {
      if (result.scenes_started == checkpoint) result.resident_at_checkpoint = ResidentBytes();
      ++result.scenes_started;
      if (on_scene) on_scene(result.scenes_started);
    }
    if (!tracker.stepped() || tracker.rows() != SceneTracker::kRowsPerDrawing) return;
    if (tracker.stage() == SceneTracker::Stage::kRotating) {
      ++result.rotation_steps_after_drawing;
      if (tracker.steps() == steps) {
        ++result.scenes_drawn_in_full;
        pc.keyboard.Press(Keystroke{'a', 0x1E});
      }
    } else if (tracker.stage() == SceneTracker::Stage::kSweeping) {
      ++result.sweep_steps;
      if (tracker.steps() == steps) {
        if (result.scenes_started < scenes) {
          pc.keyboard.Press(Keystroke{'b', 0x30});
        } else {
          result.resident_at_end = ResidentBytes();
          pc.keyboard.Press(Keystroke{27, 0x01});
        }
      }
    }
  });
  result.exit = pc.Run(ZeltranMain);
  return result;
}

}  // namespace zeltran::soak
