// Where the program stands, read from its calls into the platform alone (the
// machine's trace), without a look at its globals: which scene, which phase,
// how far the drawing has come. Everything that counts scenes or follows the
// phases reads them here: the live front ends (the scene in a screenshot's
// name), the keys that take the program to an export's scene, the flash
// analysis, the long runs and the tests.
//
// The calls show it so. Every scene's set-up draws all its random numbers in
// one run of RandomBelow calls, and nothing else draws, so a scene starts at
// each RandomBelow that follows any other call. The drawing is 200 rows, each
// a look at the keyboard and a colour step (PauseMs, WaitRetrace,
// LoadDacBlock); it ends at a look that finds a key, or at the look after the
// last row. The characters waiting are then drained (looks that find one,
// each followed by its read) up to a look that finds none; that look ends the
// drain, and the phase that waits for a key begins: its own look comes next.
// The rotation's steps are PauseMs, WaitRetrace, LoadDacBlock; the sweep's
// WaitRetrace, LoadDacBlock. A look that finds a key ends either; after the
// rotation the drain again, after the sweep the read of the one character
// that ends the scene.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/machine.h"

namespace zeltran {

// Numbers the scenes: used on the program's thread only.
class SceneCounter {
 public:
  void Observe(PlatformCall call) {
    if (call == PlatformCall::kRandomBelow && previous_ != PlatformCall::kRandomBelow) ++scene_;
    previous_ = call;
  }
  // 0 before the first scene, then 1, 2, ...
  int scene() const { return scene_; }

 private:
  std::optional<PlatformCall> previous_;
  int scene_ = 0;
};

class SceneTracker {
 public:
  enum class Stage : std::uint8_t {
    kStarting,  // before the notice
    kNotice,    // the notice is shown; its key is awaited or read
    kDrawing,   // a scene is being set up and drawn, or its drawing's keys drained
    kRotating,  // the colours rotate; or the rotation's keys are drained
    kSweeping,  // the highlight sweeps; or the scene's last character is read
  };

  // The rows of a drawing that is not cut short.
  static constexpr int kRowsPerDrawing = 200;

  // Every completed call, in order.
  void Observe(const PlatformEvent& event);

  // 0 before the first scene, then 1, 2, ...
  int scene() const { return scenes_.scene(); }
  Stage stage() const { return stage_; }
  // The rows of this scene's drawing so far; kRowsPerDrawing once it is complete.
  int rows() const { return rows_; }
  // The colour steps of the rotation or the sweep so far.
  int steps() const { return steps_; }

  // What the call observed last did:
  // the first draw of a scene (stage() is kDrawing, rows() 0);
  bool scene_began() const { return scene_began_; }
  // ended the drain before the rotation or the sweep (stage() says which),
  // so that the phase's own look at the keyboard comes next: a key pressed
  // now ends the phase before its first step;
  bool phase_began() const { return phase_began_; }
  // a colour load of the drawing, the rotation or the sweep (rows() or
  // steps() counts it).
  bool stepped() const { return stepped_; }

 private:
  SceneCounter scenes_;
  Stage stage_ = Stage::kStarting;
  int rows_ = 0;
  int steps_ = 0;
  // The phase has had its last look at the keyboard; the drain follows.
  bool ending_ = false;
  bool scene_began_ = false;
  bool phase_began_ = false;
  bool stepped_ = false;
};

}  // namespace zeltran
