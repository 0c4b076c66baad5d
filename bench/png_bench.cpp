// What a 4K still's PNG costs with each zlib level, filter and strategy, and
// how large it gets: the encoding, not the field, dominates a large still.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "export/atomic_file.h"
#include "export/png_export.h"
#include "fieldengine/field_engine.h"

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

// A framed scene of 6 points and a medium ring width: bands of every width.
const std::uint8_t* Picture() {
  static const std::unique_ptr<std::uint8_t[]> indices = [] {
    zeltran::field_engine::SceneDescription scene;
    scene.framed = true;
    scene.point_count = 6;
    scene.point_x = {30, 80, 160, 200, 250, 300};
    scene.point_y = {40, 150, 100, 20, 170, 90};
    scene.ring_width = 4.6;
    auto buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(kWidth) * kHeight);
    zeltran::field_engine::EvaluatePicture(scene, kWidth, kHeight, buffer.get());
    return buffer;
  }();
  return indices.get();
}

// Arguments: zlib level, filter (0 none, 1 up), strategy (0 default, 1 RLE).
void PngEncode4k(benchmark::State& state) {
  const zeltran::PngCompression compression{static_cast<int>(state.range(0)), state.range(1) == 1,
                                            state.range(2) == 1};
  const zeltran::IndexedPicture picture{kWidth, kHeight, Picture()};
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
                 (state.range(2) == 1 ? ", RLE" : ""));
}
BENCHMARK(PngEncode4k)
    ->ArgsProduct({{1, 3, 6, 9}, {0, 1}, {0}})
    ->Args({1, 1, 1})
    ->Args({1, 0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
