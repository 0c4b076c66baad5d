// What a 4K still's PNG costs with each zlib level, filter and strategy, and
// how large it gets: the encoding, not the field, dominates a large still;
// and, where libdeflate is installed, one stream of the same data by zlib
// and by libdeflate on one thread.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#ifdef ZELTRAN_BENCH_LIBDEFLATE
#include <libdeflate.h>
#include <zlib.h>
#endif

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

#ifdef ZELTRAN_BENCH_LIBDEFLATE
namespace {

// The sized stills' image data, filtered as they write it (Up: each row
// less the one above, a filter byte before each), as one buffer.
const std::vector<std::uint8_t>& FilteredUp(int ring) {
  static std::array<std::vector<std::uint8_t>, std::size(kRingWidths)> filtered;
  std::vector<std::uint8_t>& data = filtered[static_cast<std::size_t>(ring)];
  if (data.empty()) {
    const std::uint8_t* indices = Picture(ring);
    data.resize(static_cast<std::size_t>(kWidth + 1) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* out = data.data() + static_cast<std::size_t>(y) * (kWidth + 1);
      const std::uint8_t* row = indices + static_cast<std::size_t>(y) * kWidth;
      out[0] = y > 0 ? 2 : 0;
      for (int x = 0; x < kWidth; ++x) out[1 + x] = y > 0 ? row[x] - row[x - kWidth] : row[x];
    }
  }
  return data;
}

// One zlib stream of the whole filtered picture on one thread: zlib at the
// sized stills' settings (level 1, run-length strategy) against libdeflate
// 1.14 at levels 1 to 12. Arguments: 0 zlib, else libdeflate's level; the
// ring width (an index into kRingWidths).
void PngDeflateOneThread4k(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t>& data = FilteredUp(static_cast<int>(state.range(1)));
  std::vector<std::uint8_t> out(data.size() + data.size() / 100 + 1024);
  std::size_t bytes = 0;
  if (level == 0) {
    for (auto _ : state) {
      z_stream stream{};
      deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_RLE);
      stream.next_in = const_cast<Bytef*>(data.data());
      stream.avail_in = static_cast<uInt>(data.size());
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, Z_FINISH);
      bytes = stream.total_out;
      deflateEnd(&stream);
    }
  } else {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    for (auto _ : state) {
      bytes =
          libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size());
    }
    libdeflate_free_compressor(compressor);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel((level == 0 ? std::string("zlib 1 RLE") : "libdeflate " + std::to_string(level)) +
                 ", ring " + std::to_string(kRingWidths[state.range(1)]).substr(0, 5));
}
BENCHMARK(PngDeflateOneThread4k)
    ->ArgsProduct({{0, 1, 2, 4, 6}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
#endif
