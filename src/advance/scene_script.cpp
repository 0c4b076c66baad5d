/*
 * Feeds each call to the tracker and answers a phase that is not wanted with one key, until the
 * wanted phase is reached.
 */
#include "advance/scene_script.h"

namespace zeltran {

void SceneScript::Observe(const PlatformEvent& event, Keyboard& keyboard) {
  const SceneTracker::Stage before = tracker_.stage();
  tracker_.Observe(event);
  reached_now_ = false;
  // Returns only after the tracker has seen the call, so tracker() keeps following the program for
  // callers that read stepped() later.
  if (reached_) return;
  using Stage = SceneTracker::Stage;
  const Stage stage = tracker_.stage();
  if (before == Stage::kStarting && stage == Stage::kNotice) {
    if (notice_ == Notice::kEndIt) keyboard.Press(kKey);
    return;
  }
  const bool this_scene = tracker_.scene() == scene_;
  if (tracker_.scene_began() && this_scene && phase_ == ScenePhase::kDrawing) {
    reached_ = reached_now_ = true;
  } else if (tracker_.phase_began()) {
    const ScenePhase begun =
        stage == Stage::kRotating ? ScenePhase::kRotating : ScenePhase::kSweeping;
    if (this_scene && begun == phase_) {
      reached_ = reached_now_ = true;
    } else {
      keyboard.Press(kKey);
    }
  }
}

}  // namespace zeltran
