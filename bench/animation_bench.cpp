// The cost of one colour-animation step on a headless machine with the
// virtual clock. The 2 ms pause and the retrace wait cost no real time there,
// so a step measures the table work, the ten-register load and the machine's
// bookkeeping around its three or two calls: charging the clock, polling the
// front end, and copying the adapter into a snapshot at the retrace that each
// step crosses. With the headless front end that snapshot is copied once more
// into its last-shown frame; the "NoFrontend" variants leave that copy out.
#include <benchmark/benchmark.h>

#include "core/globals.h"
#include "frontends/headless/headless_frontend.h"
#include "palette/palette_animation.h"
#include "platform/clock.h"
#include "platform/frontend.h"
#include "platform/machine.h"
#include "platform/services.h"
#include "scene_machine.h"
#include "synthesis/scene_setup.h"

namespace {

using namespace zeltran;

// A front end that looks at nothing it is shown.
class DiscardingFrontend final : public Frontend {
 public:
  void Present(const AdapterSnapshot&) override {}
};

template <typename FrontendType, void (*kStep)()>
void AnimationStep(benchmark::State& state) {
  bench::SceneMachine<FrontendType> fixture;
  for (auto _ : state) {
    kStep();
    benchmark::DoNotOptimize(fixture.machine.adapter().dac()[1]);
  }
  state.SetItemsProcessed(state.iterations());
}

void RotationStep(benchmark::State& state) {
  AnimationStep<HeadlessFrontend, RotatePalette>(state);
}
void SweepStep(benchmark::State& state) { AnimationStep<HeadlessFrontend, SweepHighlight>(state); }
void RotationStepNoFrontend(benchmark::State& state) {
  AnimationStep<DiscardingFrontend, RotatePalette>(state);
}
void SweepStepNoFrontend(benchmark::State& state) {
  AnimationStep<DiscardingFrontend, SweepHighlight>(state);
}

BENCHMARK(RotationStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(SweepStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(RotationStepNoFrontend)->Unit(benchmark::kMicrosecond);
BENCHMARK(SweepStepNoFrontend)->Unit(benchmark::kMicrosecond);

}  // namespace
