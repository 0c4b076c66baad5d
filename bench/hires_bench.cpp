// --hires: the band of one source row at 2880 x 2160 (the 4:3 area of a
// 3840 x 2160 screen), alone and through the picture's workers, the CPU's
// conversion of the whole index image through the colour registers, and what
// the hand-over of the rows' scenes adds to a frame on the program's thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

#include "fieldengine/field_engine.h"
#include "live/mailbox_frontend.h"
#include "presentation/drawn_rows.h"
#include "presentation/hires_picture.h"
#include "presentation/indexed_conversion.h"

namespace {

using namespace zeltran;

constexpr int kWidth = 2880;
constexpr int kHeight = 2160;

field_engine::SceneDescription Scene(int kind) {
  field_engine::SceneDescription scene;
  const double xs[] = {12, 300, 150, -40, 380, 77, 201, 260, 5, 160};
  const double ys[] = {10, 190, 100, -30, 240, 150, 20, 60, 180, 99};
  scene.point_count = kind == 0 ? 2 : kind == 1 ? 10 : 8;
  scene.framed = kind == 2;
  for (int k = 0; k < scene.point_count; ++k) {
    scene.point_x[static_cast<std::size_t>(k)] = scene.framed ? (xs[k] < 0     ? 3
                                                                 : xs[k] > 318 ? 318
                                                                               : xs[k])
                                                              : xs[k];
    scene.point_y[static_cast<std::size_t>(k)] = scene.framed ? (ys[k] < 0     ? 3
                                                                 : ys[k] > 198 ? 198
                                                                               : ys[k])
                                                              : ys[k];
  }
  scene.ring_width = 7.5;
  return scene;
}

// One source row's band on one thread: the engine's share of a row drawn.
void HiresBand(benchmark::State& state) {
  const field_engine::SceneDescription scene = Scene(static_cast<int>(state.range(0)));
  const field_engine::RowRange band = field_engine::OutputRowsOfSourceRow(100, kWidth, kHeight);
  std::vector<std::uint8_t> indices(static_cast<std::size_t>((band.end - band.first) * kWidth));
  for (auto _ : state) {
    field_engine::EvaluateBand(scene, kWidth, kHeight, band.first, band.end - band.first,
                               indices.data());
    benchmark::DoNotOptimize(indices.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(indices.size()));
  state.counters["rows"] = band.end - band.first;
}
BENCHMARK(HiresBand)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A row drawn as the window sees it: the frame's rows name a new scene for
// one more source row, Update starts its band on a worker, and the band is
// in the picture once the worker is done.
void HiresRowThroughWorkers(benchmark::State& state) {
  HiresPicture picture(HiresPicture::Execution::kBackground);
  picture.Resize({kWidth, kHeight});
  DrawnRows rows;
  std::uint32_t serial = 0;
  const field_engine::SceneDescription scene = Scene(1);
  for (auto _ : state) {
    rows.scene_serial[100] = ++serial;
    rows.scene[100] = scene;
    picture.Update(rows);
    picture.WaitForBands();
    picture.Update(rows);
  }
}
BENCHMARK(HiresRowThroughWorkers)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The whole picture through the registers into 32-bit pixels, as the CPU's
// path does at every frame the colours change.
void HiresConversion(benchmark::State& state) {
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(kWidth * kHeight));
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<std::uint8_t>(1 + i / 977 % 9);
  std::vector<std::uint32_t> pixels(indices.size());
  ArgbPalette palette{};
  for (int i = 0; i < kDacRegisterCount; ++i)
    palette[static_cast<std::size_t>(i)] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x030507);
  IndexedConverter converter(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    converter.Convert(indices, {kWidth, kHeight}, palette,
                      {pixels.data(), {kWidth, kHeight}, kWidth});
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(indices.size()));
}
BENCHMARK(HiresConversion)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Present on the program's thread, as the window's front end does it: the
// adapter's state into the mailbox, with (1) or without (0) the scene behind
// each row.
void HiresHandOver(benchmark::State& state) {
  const ProgramProbe probe{[] { return Scene(1); }, [] { return 100; }};
  std::optional<MailboxFrontend> frontend;
  if (state.range(0) != 0) {
    frontend.emplace(probe);
  } else {
    frontend.emplace();
  }
  auto snapshot = std::make_unique<AdapterSnapshot>();
  snapshot->mode = VideoMode::kGraphics320x200;
  for (auto _ : state) {
    frontend->Present(*snapshot);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(HiresHandOver)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
