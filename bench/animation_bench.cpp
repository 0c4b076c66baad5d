// The cost of one colour-animation step on a headless machine with the
// virtual clock. The 2 ms pause and the retrace wait cost no real time there,
// so a step measures the table work, the ten-register load and the machine's
// bookkeeping around its three or two calls: charging the clock, polling the
// front end, and copying the adapter into a snapshot at the retrace that each
// step crosses. With the headless front end that snapshot is copied once more
// into its last-shown frame; the "NoFrontend" variants leave that copy out.
#include <benchmark/benchmark.h>

#include "frontends/headless/headless_frontend.h"
#include "platform/clock.h"
#include "platform/default_palette.h"
#include "platform/frontend.h"
#include "platform/machine.h"
#include "platform/pace.h"
#include "platform/services.h"
#include "platform/timing.h"
#include "program/core/globals.h"
#include "program/palette/palette_animation.h"
#include "program/synthesis/scene_setup.h"
#include "scene_machine.h"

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

// One frame of the gentle pace's crossfade, as the machine adds it to a
// snapshot between two rotation steps: ten registers in linear light.
void CrossfadeFrame(benchmark::State& state) {
  const DacArray from = DefaultDacTable();
  DacArray to = from;
  for (int r = 1; r <= 10; ++r) to[r] = from[r % 10 + 1];
  ColorCrossfade fade;
  DacArray shown{};
  std::uint64_t frame = 0;
  for (auto _ : state) {
    const std::uint64_t step_frame = frame % (timing::kGentleStepRetraces - 1);
    if (step_frame == 0) fade.Start(from, frame, timing::kGentleStepRetraces);
    fade.Show(to, frame + 1, shown);
    benchmark::DoNotOptimize(shown[1]);
    ++frame;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(RotationStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(CrossfadeFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(SweepStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(RotationStepNoFrontend)->Unit(benchmark::kMicrosecond);
BENCHMARK(SweepStepNoFrontend)->Unit(benchmark::kMicrosecond);

}  // namespace
