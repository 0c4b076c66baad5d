// The flash analysis of one phase of one scene: the whole program, run on the
// headless PC with the virtual clock, taken to the scene and its phase by the
// keys of SceneScript (the scenes before it drawn in full, as the exports
// number scenes), and the analyser following every frame the monitor would
// show for a few seconds of the phase asked for.
#pragma once

#include <cstdint>

#include "advance/scene_script.h"
#include "analysis/flash_analysis.h"
#include "platform/pace.h"

namespace zeltran::flash {

using ::zeltran::ScenePhase;

struct SceneRun {
  std::uint32_t seed = 1;
  int scene = 1;  // 1 for the first scene after the notice
  ScenePhase phase = ScenePhase::kRotating;
  Pace pace = Pace::kOriginal;
  double seconds = 3;  // of the phase; the drawing's from its first row
};

// Throws std::runtime_error when the program ends before the analysis has
// its frames.
FlashReport AnalyseScene(const SceneRun& run);

const char* ScenePhaseName(ScenePhase phase);

}  // namespace zeltran::flash
