// The cost of a whole image next to the floor that its arithmetic allows: one
// logl and one expl per pixel over the same field values.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "frontends/headless/headless_frontend.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/services.h"
#include "program/core/globals.h"
#include "program/core/numeric.h"
#include "program/synthesis/field.h"
#include "program/synthesis/scene_setup.h"
#include "scene_machine.h"

namespace {

using namespace zeltran;

constexpr std::uint32_t kSeeds[] = {0x00000001u, 0x2A1E0C07u, 0x0C2D1E17u};

void WholeImage(benchmark::State& state) {
  bench::SceneMachine<> fixture(kSeeds[state.range(0)]);
  for (auto _ : state) {
    for (PixelY = 0; PixelY <= MaxY; ++PixelY) DrawRow();
    benchmark::DoNotOptimize(Framebuffer[12345]);
  }
  state.SetItemsProcessed(state.iterations() * 64000);
  state.SetLabel(std::to_string(PointCount) + (Framed ? " points, framed" : " points"));
}
BENCHMARK(WholeImage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The floor: the products that Power takes, then only its logl and expl.
void LogExpFloor(benchmark::State& state) {
  bench::SceneMachine<> fixture(kSeeds[state.range(0)]);
  std::vector<double> products;
  products.reserve(64000);
  const double exponent = 1.0L / ((PointCount + (Framed ? 4 : 0)) * 2);
  for (PixelY = 0; PixelY <= MaxY; ++PixelY) {
    for (PixelX = 0; PixelX <= MaxX; ++PixelX) {
      // The field's own root undone: the product before Power.
      EvaluateField();
      products.push_back(std::pow(static_cast<long double>(FieldValue), 1.0L / exponent));
    }
  }
  for (auto _ : state) {
    Extended sum = 0;
    for (const double p : products) {
      sum += ExpExtended(LogExtended(static_cast<Extended>(p)) * exponent);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 64000);
}
BENCHMARK(LogExpFloor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
