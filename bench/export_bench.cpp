// What it costs an export to reach its scene: by the shortcut the exports
// take (the scenes before it set up, not drawn), and through the program's
// own cycle (every scene before it drawn in full, as SceneScript's keys have
// it), side by side for a near and a far scene. The still of scene K, drawn.
#include <benchmark/benchmark.h>

#include "export/export_driver.h"

namespace {

using namespace zeltran;

template <SceneRoute kRoute>
void ReachScene(benchmark::State& state) {
  ExportRequest request;
  request.seed = 0x2A1E0C07u;
  request.scene = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const SceneCapture capture = CaptureExportScene(request, true, LoopCapture::kNone, kRoute);
    benchmark::DoNotOptimize(capture.framebuffer[12345]);
  }
  state.SetLabel("scene " + std::to_string(request.scene));
}

void ReachSceneByShortcut(benchmark::State& state) { ReachScene<SceneRoute::kShortcut>(state); }
void ReachSceneThroughTheCycle(benchmark::State& state) {
  ReachScene<SceneRoute::kProgramCycle>(state);
}
BENCHMARK(ReachSceneByShortcut)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(ReachSceneThroughTheCycle)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
