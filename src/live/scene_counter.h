// Counts the program's scenes from its platform calls: every scene's set-up
// draws all its random numbers in one run of RandomBelow calls, and nothing
// else draws, so a scene starts at each RandomBelow that follows any other
// call. Used on the program's thread only.
#pragma once

#include <optional>

#include "platform/machine.h"

namespace zeltran {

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

}  // namespace zeltran
