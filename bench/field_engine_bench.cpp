// The field engine at 3840 x 2160: per output pixel on one thread for a
// 2-point, a 10-point and a framed 8-point scene, next to the floor of the
// same number of vector log and exp calls; the whole picture on 1, 2, 4, 8
// and all cores; and as many independent one-thread pictures at once, the
// ceiling of that scaling on the machine at hand.
#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "fieldengine/field_engine.h"
#include "log_exp_floor.h"
#ifdef ZELTRAN_BENCH_AFTERNOON
#include "afternoon_loop.h"
#endif

namespace {

using zeltran::field_engine::SceneDescription;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr long kPixels = static_cast<long>(kWidth) * kHeight;

// Scenes as ChooseScene makes them: whole-number points, one of each kind.
SceneDescription Scene(int which) {
  SceneDescription scene;
  switch (which) {
    case 0:
      scene.point_count = 2;
      scene.point_x = {40, 290};
      scene.point_y = {180, -20};
      scene.ring_width = 3.5;
      break;
    case 1:
      scene.point_count = 10;
      scene.point_x = {-60, 12, 77, 130, 161, 200, 255, 301, 350, 398};
      scene.point_y = {220, -40, 31, 150, 99, 7, 188, 61, 120, -10};
      scene.ring_width = 23.4;
      break;
    default:
      scene.framed = true;
      scene.point_count = 8;
      scene.point_x = {10, 50, 90, 150, 190, 230, 270, 310};
      scene.point_y = {150, 20, 100, 60, 180, 40, 130, 90};
      scene.ring_width = 1.2;
      break;
  }
  return scene;
}

const char* SceneLabel(int which) {
  return which == 0 ? "2 points" : which == 1 ? "10 points" : "8 points, framed";
}

// The fastest repetition, next to the median: on a shared machine the other
// processes only ever add time, so the minimum is the steadiest figure.
double Fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

void SetPerPixel(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kPixels);
  // Seconds per pixel, shown with an SI prefix (e.g. "17.2n").
  state.counters["per_pixel"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPixels),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One thread, the whole 4K picture as one band.
void EngineOneThread(benchmark::State& state) {
  const SceneDescription scene = Scene(static_cast<int>(state.range(0)));
  const auto indices = std::make_unique<std::uint8_t[]>(kPixels);
  for (auto _ : state) {
    zeltran::field_engine::EvaluateBand(scene, kWidth, kHeight, 0, kHeight, indices.get());
    benchmark::DoNotOptimize(indices[kPixels / 2]);
    benchmark::ClobberMemory();
  }
  SetPerPixel(state);
  state.SetLabel(SceneLabel(static_cast<int>(state.range(0))));
}
BENCHMARK(EngineOneThread)
    ->DenseRange(0, 2)
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMillisecond);

void EngineLogExpFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zeltran::bench::LogExpFloor(kPixels));
  SetPerPixel(state);
}
BENCHMARK(EngineLogExpFloor)->ComputeStatistics("min", Fastest)->Unit(benchmark::kMillisecond);

void EngineLogExpThroughputFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zeltran::bench::LogExpThroughputFloor(kPixels));
  SetPerPixel(state);
}
BENCHMARK(EngineLogExpThroughputFloor)
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMillisecond);

// The whole picture through EvaluatePicture in an arena of n threads; n = 0
// means every core this process may run on (oneTBB follows its affinity mask).
void EngineThreads(benchmark::State& state) {
  const SceneDescription scene = Scene(1);
  const auto indices = std::make_unique<std::uint8_t[]>(kPixels);
  const int threads =
      state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
  tbb::task_arena arena(threads);
  for (auto _ : state) {
    arena.execute(
        [&] { zeltran::field_engine::EvaluatePicture(scene, kWidth, kHeight, indices.get()); });
    benchmark::DoNotOptimize(indices[kPixels / 2]);
    benchmark::ClobberMemory();
  }
  SetPerPixel(state);
  state.counters["threads"] = threads;
}
BENCHMARK(EngineThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->ComputeStatistics("min", Fastest)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The machine's own ceiling for EngineThreads: n threads that each draw
// their own picture on one thread, with nothing shared and no hand-off. On a
// machine whose cores slow down as more of them work (a shared host, a lower
// clock), n copies take longer than one, and no division of one picture can
// scale better than they do: the speed-up of n copies is n x (time of 1) /
// (time of n).
void EngineIndependentCopies(benchmark::State& state) {
  const SceneDescription scene = Scene(1);
  const auto indices = std::make_unique<std::uint8_t[]>(kPixels);
  for (auto _ : state) {
    zeltran::field_engine::EvaluateBand(scene, kWidth, kHeight, 0, kHeight, indices.get());
    benchmark::DoNotOptimize(indices[kPixels / 2]);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(EngineIndependentCopies)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->Threads(tbb::info::default_concurrency())
    ->ComputeStatistics("min", Fastest)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

#ifdef ZELTRAN_BENCH_AFTERNOON
// The yardstick: the afternoon loop (bench/afternoon_loop.cpp) on the same
// pictures, on one thread for each scene and on n threads for the 10-point
// one. "differing" counts its pixels whose index is not the engine's.
void SetDiffering(benchmark::State& state, const SceneDescription& scene,
                  const std::uint8_t* indices) {
  const auto engine = std::make_unique<std::uint8_t[]>(kPixels);
  zeltran::field_engine::EvaluatePicture(scene, kWidth, kHeight, engine.get());
  long differing = 0;
  for (long i = 0; i < kPixels; ++i) differing += indices[i] != engine[i] ? 1 : 0;
  state.counters["differing"] = static_cast<double>(differing);
}

void AfternoonOneThread(benchmark::State& state) {
  const SceneDescription scene = Scene(static_cast<int>(state.range(0)));
  const auto indices = std::make_unique<std::uint8_t[]>(kPixels);
  for (auto _ : state) {
    zeltran::bench::AfternoonPicture(scene, kWidth, kHeight, indices.get(), 1);
    benchmark::DoNotOptimize(indices[kPixels / 2]);
    benchmark::ClobberMemory();
  }
  SetPerPixel(state);
  SetDiffering(state, scene, indices.get());
  state.SetLabel(SceneLabel(static_cast<int>(state.range(0))));
}
BENCHMARK(AfternoonOneThread)
    ->DenseRange(0, 2)
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMillisecond);

void AfternoonThreads(benchmark::State& state) {
  const SceneDescription scene = Scene(1);
  const auto indices = std::make_unique<std::uint8_t[]>(kPixels);
  const int threads =
      state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
  for (auto _ : state) {
    zeltran::bench::AfternoonPicture(scene, kWidth, kHeight, indices.get(), threads);
    benchmark::DoNotOptimize(indices[kPixels / 2]);
    benchmark::ClobberMemory();
  }
  SetPerPixel(state);
  SetDiffering(state, scene, indices.get());
  state.counters["threads"] = threads;
}
BENCHMARK(AfternoonThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->ComputeStatistics("min", Fastest)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
