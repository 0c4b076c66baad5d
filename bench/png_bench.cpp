// What a 4K still's PNG costs with each zlib level, filter and strategy, and
// how large it gets: the encoding, not the field, dominates a large still.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "export/atomic_file.h"
#include "export/png_export.h"
#include "fieldengine/field_engine.h"

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

// A framed scene of 6 points with a ring width from each of the program's
// four ranges (0.1-2, 2-20, 20-50, 50-499): from thin bands to broad ones.
constexpr double kRingWidths[] = {0.7, 4.6, 31.0, 180.0};

const std::uint8_t* Picture(int ring) {
  static const auto pictures = [] {
    std::array<std::unique_ptr<std::uint8_t[]>, std::size(kRingWidths)> made;
    for (std::size_t i = 0; i < made.size(); ++i) {
      zeltran::field_engine::SceneDescription scene;
      scene.framed = true;
      scene.point_count = 6;
      scene.point_x = {30, 80, 160, 200, 250, 300};
      scene.point_y = {40, 150, 100, 20, 170, 90};
      scene.ring_width = kRingWidths[i];
      made[i] = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(kWidth) * kHeight);
      zeltran::field_engine::EvaluatePicture(scene, kWidth, kHeight, made[i].get());
    }
    return made;
  }();
  return pictures[static_cast<std::size_t>(ring)].get();
}

// Arguments: zlib level, filter (0 none, 1 up), strategy (0 default, 1 RLE),
// ring width (an index into kRingWidths).
void PngEncode4k(benchmark::State& state) {
  const zeltran::PngCompression compression{static_cast<int>(state.range(0)), state.range(1) == 1,
                                            state.range(2) == 1};
  const int ring = static_cast<int>(state.range(3));
  const zeltran::IndexedPicture picture{kWidth, kHeight, Picture(ring)};
  const zeltran::DacArray dac{};
  const auto target = std::filesystem::temp_directory_path() / "zeltran-png-bench.png";
  long bytes = 0;
  for (auto _ : state) {
    zeltran::AtomicFile file(target);  // never committed: discarded at the end
    zeltran::WriteIndexedPng(file, picture, dac, compression);
    std::fflush(file.Stream());
    struct stat info {};
    fstat(fileno(file.Stream()), &info);
    bytes = info.st_size;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(std::string(state.range(1) == 1 ? "up" : "none") +
                 (state.range(2) == 1 ? ", RLE" : "") + ", ring " +
                 std::to_string(kRingWidths[ring]).substr(0, 5));
}
BENCHMARK(PngEncode4k)
    ->ArgsProduct({{1, 3, 6, 9}, {0, 1}, {0}, {0, 1, 2, 3}})
    ->ArgsProduct({{1}, {0, 1}, {1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
