// Long runs of the whole program on the headless PC with the virtual clock:
// scene after scene drawn in full, a few rotation and sweep steps after each,
// and the resident memory measured along the way. Nothing is recorded per
// event or per scene, so the run itself needs no memory that grows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "frontends/headless/headless_frontend.h"
#include "host/memory.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"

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
  VirtualClock clock;
  Keyboard keyboard;
  HeadlessFrontend frontend({ScriptedInput::Key(Nanoseconds{0}, ' ', 0x39)});
  Machine machine(clock, keyboard, frontend, MachineOptions{seed, nullptr});

  SoakResult result;
  PlatformCall previous = PlatformCall::kSetVideoMode;
  PlatformCall before_previous = PlatformCall::kSetVideoMode;
  int rotations = 0;
  int sweeps = 0;
  machine.SetTrace([&](const PlatformEvent& event) {
    if (event.call == PlatformCall::kRandomBelow && previous != PlatformCall::kRandomBelow) {
      if (result.scenes_started == checkpoint) result.resident_at_checkpoint = ResidentBytes();
      ++result.scenes_started;
      rotations = 0;
      sweeps = 0;
      if (on_scene) on_scene(result.scenes_started);
    }
    if (event.call == PlatformCall::kLoadDacBlock && PixelY == 200) {
      if (before_previous == PlatformCall::kPauseMs) {
        ++result.rotation_steps_after_drawing;
        if (++rotations == steps) {
          ++result.scenes_drawn_in_full;
          keyboard.Press(Keystroke{'a', 0x1E});
        }
      } else {
        ++result.sweep_steps;
        if (++sweeps == steps) {
          if (result.scenes_started < scenes) {
            keyboard.Press(Keystroke{'b', 0x30});
          } else {
            result.resident_at_end = ResidentBytes();
            keyboard.Press(Keystroke{27, 0x01});
          }
        }
      }
    }
    before_previous = previous;
    previous = event.call;
  });
  result.exit = RunProgram(machine, ZeltranMain);
  return result;
}

}  // namespace zeltran::soak
