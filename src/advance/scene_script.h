// The keys that take the program's own scene cycle to one phase of one scene,
// as the exports number scenes: a key past the notice (unless someone else
// ends it: the page's visitor), every scene before it drawn in full with its
// rotation and its sweep each ended before their first step, then the scene
// itself drawn in full, and for the sweep its rotation ended before its first
// step too. From there on nothing is pressed, and whoever runs the program
// takes what it needs (the exports stop the run; the page goes on showing).
#pragma once

#include <cstdint>

#include "advance/scene_tracker.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

namespace zeltran {

enum class ScenePhase : std::uint8_t { kDrawing, kRotating, kSweeping };

class SceneScript {
 public:
  // An ordinary key, with a character: it ends any phase, and read at the end
  // of the sweep it starts the next scene.
  static constexpr Keystroke kKey{' ', 0x39};

  enum class Notice : std::uint8_t { kEndIt, kLeaveIt };

  // `scene` from 1.
  SceneScript(int scene, ScenePhase phase, Notice notice = Notice::kEndIt)
      : scene_(scene), phase_(phase), notice_(notice) {}

  // Every completed call, in order (Machine::SetTrace): presses the keys due
  // into `keyboard`.
  void Observe(const PlatformEvent& event, Keyboard& keyboard);

  const SceneTracker& tracker() const { return tracker_; }
  // Whether the phase asked for has begun: the drawing with the scene's first
  // draw; the rotation and the sweep as their own look at the keyboard comes
  // next (SceneTracker::phase_began), before their first step.
  bool reached() const { return reached_; }
  // Whether the call observed last reached it.
  bool reached_now() const { return reached_now_; }

 private:
  int scene_;
  ScenePhase phase_;
  Notice notice_;
  SceneTracker tracker_;
  bool reached_ = false;
  bool reached_now_ = false;
};

}  // namespace zeltran
