// The field engine at 3840 x 2160 on one thread, side by side in one run:
// the block fill, the per-pixel engine (every sample evaluated) and the
// afternoon loop, on scenes of 2, 6 and 10 points with thin and wide bands,
// next to the floor of the same number of vector log and exp calls; the
// whole picture on 1, 2, 4, 8 and all cores, both ways; and as many
// independent one-thread pictures at once, the ceiling of that scaling on
// the machine at hand.
#include <benchmark/benchmark.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "fieldengine/field_engine.h"
#include "fieldengine/scene_capture.h"
#include "log_exp_floor.h"
#include "scene_machine.h"
#ifdef ZELTRAN_BENCH_AFTERNOON
#include "afternoon_loop.h"
#endif

namespace {

using zeltran::field_engine::SceneDescription;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr long kPixels = static_cast<long>(kWidth) * kHeight;

// Scenes as ChooseScene makes them: whole-number points, 2, 6 and 10 of
// them, framed and not, with bands from the thinnest the program makes
// (ring width 0.1) to wide ones.
struct BenchScene {
  const char* label;
  SceneDescription scene;
};

BenchScene Scene(int which) {
  static constexpr std::array<double, 10> kX = {-60, 12, 77, 130, 161, 200, 255, 301, 350, 398};
  static constexpr std::array<double, 10> kY = {220, -40, 31, 150, 99, 7, 188, 61, 120, -10};
  static constexpr std::array<double, 8> kFramedX = {10, 50, 90, 150, 190, 230, 270, 310};
  static constexpr std::array<double, 8> kFramedY = {150, 20, 100, 60, 180, 40, 130, 90};
  const auto unframed = [](int points, double ring) {
    SceneDescription scene;
    scene.point_count = points;
    std::copy_n(kX.begin(), points, scene.point_x.begin());
    std::copy_n(kY.begin(), points, scene.point_y.begin());
    scene.ring_width = ring;
    return scene;
  };
  const auto framed = [](int points, double ring) {
    SceneDescription scene;
    scene.framed = true;
    scene.point_count = points;
    std::copy_n(kFramedX.begin(), points, scene.point_x.begin());
    std::copy_n(kFramedY.begin(), points, scene.point_y.begin());
    scene.ring_width = ring;
    return scene;
  };
  SceneDescription two_points;
  two_points.point_count = 2;
  two_points.point_x = {40, 290};
  two_points.point_y = {180, -20};
  two_points.ring_width = 3.5;
  SceneDescription two_wide = two_points;
  two_wide.ring_width = 250;
  switch (which) {
    case 0:
      return {"2 points, ring 3.5", two_points};
    case 1:
      return {"10 points, ring 23.4", unframed(10, 23.4)};
    case 2:
      return {"8 points, framed, ring 1.2", framed(8, 1.2)};
    case 3:
      return {"2 points, ring 250", two_wide};
    case 4:
      return {"6 points, ring 40", unframed(6, 40)};
    case 5:
      return {"6 points, framed, ring 12.5", framed(6, 12.5)};
    case 6:
      return {"2 points, ring 0.1", [&] {
                auto s = two_points;
                s.ring_width = 0.1;
                return s;
              }()};
    case 7:
      return {"6 points, ring 0.1", unframed(6, 0.1)};
    case 8:
      return {"10 points, ring 0.1", unframed(10, 0.1)};
    default:
      return {"8 points, framed, ring 0.1", framed(8, 0.1)};
  }
}
constexpr int kSceneCount = 10;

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

using BandFunction = void (*)(const SceneDescription&, int, int, int, int, std::uint8_t*);

// The pixels of `indices` whose index is not the per-pixel engine's.
long Differing(const SceneDescription& scene, const std::uint8_t* indices) {
  const auto engine = std::make_unique<std::uint8_t[]>(kPixels);
  zeltran::field_engine::EvaluateBandPerPixel(scene, kWidth, kHeight, 0, kHeight, engine.get());
  long differing = 0;
  for (long i = 0; i < kPixels; ++i) differing += indices[i] != engine[i] ? 1 : 0;
  return differing;
}

// One thread, the whole 4K picture as one band. "differing" counts the
// pixels whose index is not the per-pixel engine's.
void OneThread(benchmark::State& state, BandFunction evaluate_band) {
  const BenchScene bench_scene = Scene(static_cast<int>(state.range(0)));
  const auto indices = std::make_unique<std::uint8_t[]>(kPixels);
  for (auto _ : state) {
    evaluate_band(bench_scene.scene, kWidth, kHeight, 0, kHeight, indices.get());
    benchmark::DoNotOptimize(indices[kPixels / 2]);
    benchmark::ClobberMemory();
  }
  SetPerPixel(state);
  state.counters["differing"] = static_cast<double>(Differing(bench_scene.scene, indices.get()));
  state.SetLabel(bench_scene.label);
}

void EngineBlockFillOneThread(benchmark::State& state) {
  OneThread(state, &zeltran::field_engine::EvaluateBand);
}
void EnginePerPixelOneThread(benchmark::State& state) {
  OneThread(state, &zeltran::field_engine::EvaluateBandPerPixel);
}
BENCHMARK(EngineBlockFillOneThread)
    ->DenseRange(0, kSceneCount - 1)
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(EnginePerPixelOneThread)
    ->DenseRange(0, kSceneCount - 1)
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMillisecond);

// The first scenes of seeds 1 to 32 as the program draws them: the mix of
// points, frames and ring widths that people see (a quarter of them thin
// bands, ring widths below 2).
const std::vector<SceneDescription>& ProgramScenes() {
  static const std::vector<SceneDescription> scenes = [] {
    std::vector<SceneDescription> made;
    for (std::uint32_t seed = 1; seed <= 32; ++seed) {
      const zeltran::bench::SceneMachine<> machine(seed);
      made.push_back(zeltran::CaptureScene());
    }
    return made;
  }();
  return scenes;
}

// All of ProgramScenes at 3840x2160 on one thread, by the block fill (0) or
// every sample evaluated (1); the time is the sum of the 32 pictures.
void EngineProgramScenes(benchmark::State& state) {
  const auto evaluate_band = state.range(0) == 0 ? &zeltran::field_engine::EvaluateBand
                                                 : &zeltran::field_engine::EvaluateBandPerPixel;
  const auto indices = std::make_unique<std::uint8_t[]>(kPixels);
  for (auto _ : state) {
    for (const SceneDescription& scene : ProgramScenes()) {
      evaluate_band(scene, kWidth, kHeight, 0, kHeight, indices.get());
      benchmark::DoNotOptimize(indices[kPixels / 2]);
      benchmark::ClobberMemory();
    }
  }
  long differing = 0;
  for (const SceneDescription& scene : ProgramScenes()) {
    evaluate_band(scene, kWidth, kHeight, 0, kHeight, indices.get());
    differing += Differing(scene, indices.get());
  }
  state.counters["differing"] = static_cast<double>(differing);
  state.SetLabel(state.range(0) == 0 ? "block fill, 32 scenes" : "per pixel, 32 scenes");
}
BENCHMARK(EngineProgramScenes)
    ->Arg(0)
    ->Arg(1)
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

// The whole picture through EvaluatePicture in an arena of n threads (the
// first argument; 0 means every core this process may run on, as oneTBB
// follows its affinity mask), by the block fill (second argument 0) or
// every sample evaluated (1), for the 10-point scene.
void EngineThreads(benchmark::State& state) {
  const SceneDescription scene = Scene(1).scene;
  const auto indices = std::make_unique<std::uint8_t[]>(kPixels);
  const int threads =
      state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
  const auto evaluation = state.range(1) == 0 ? zeltran::field_engine::Evaluation::kBlockFill
                                              : zeltran::field_engine::Evaluation::kPerPixel;
  tbb::task_arena arena(threads);
  for (auto _ : state) {
    arena.execute([&] {
      zeltran::field_engine::EvaluatePicture(scene, kWidth, kHeight, indices.get(), {}, evaluation);
    });
    benchmark::DoNotOptimize(indices[kPixels / 2]);
    benchmark::ClobberMemory();
  }
  SetPerPixel(state);
  state.counters["threads"] = threads;
  state.SetLabel(state.range(1) == 0 ? "block fill" : "per pixel");
}
BENCHMARK(EngineThreads)
    ->ArgsProduct({{1, 2, 4, 8, 0}, {0, 1}})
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
  const SceneDescription scene = Scene(1).scene;
  const auto indices = std::make_unique<std::uint8_t[]>(kPixels);
  for (auto _ : state) {
    zeltran::field_engine::EvaluateBandPerPixel(scene, kWidth, kHeight, 0, kHeight, indices.get());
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
// one.
void AfternoonOneThread(benchmark::State& state) {
  const BenchScene bench_scene = Scene(static_cast<int>(state.range(0)));
  const auto indices = std::make_unique<std::uint8_t[]>(kPixels);
  for (auto _ : state) {
    zeltran::bench::AfternoonPicture(bench_scene.scene, kWidth, kHeight, indices.get(), 1);
    benchmark::DoNotOptimize(indices[kPixels / 2]);
    benchmark::ClobberMemory();
  }
  SetPerPixel(state);
  state.counters["differing"] = static_cast<double>(Differing(bench_scene.scene, indices.get()));
  state.SetLabel(bench_scene.label);
}
BENCHMARK(AfternoonOneThread)
    ->DenseRange(0, kSceneCount - 1)
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMillisecond);

void AfternoonThreads(benchmark::State& state) {
  const SceneDescription scene = Scene(1).scene;
  const auto indices = std::make_unique<std::uint8_t[]>(kPixels);
  const int threads =
      state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
  for (auto _ : state) {
    zeltran::bench::AfternoonPicture(scene, kWidth, kHeight, indices.get(), threads);
    benchmark::DoNotOptimize(indices[kPixels / 2]);
    benchmark::ClobberMemory();
  }
  SetPerPixel(state);
  state.counters["differing"] = static_cast<double>(Differing(scene, indices.get()));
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
