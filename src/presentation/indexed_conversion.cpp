#include "presentation/indexed_conversion.h"

#ifndef ZELTRAN_WITHOUT_THREADS
#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace zeltran {
namespace {

// floor((target + 1/2) * source_count / target_count)
int SourceUnder(int target, int target_count, int source_count) {
  return static_cast<int>((2LL * target + 1) * source_count / (2LL * target_count));
}

// Pixels per task: enough that a task outweighs waking a worker for it (and
// the worker's spinning afterwards), so a small picture stays on one thread.
constexpr int kPixelsPerTask = 1 << 21;

// The threads a conversion takes by default. It reads a byte and writes four
// per pixel, so it is bound by memory: one thread converts the 2880 x 2160
// picture of a 3840 x 2160 screen in about 1.5 ms, well within a frame, and
// more threads took more CPU time for the same frames (the workers spin and
// yield between frames; docs/performance.md).
[[maybe_unused]] constexpr int kDefaultThreads = 1;

// One row through the palette. The target is written with streaming stores
// that bypass the cache: it is read next by the display, not by us, and
// ordinary stores would first read every line of it from memory.
void ConvertRow(const std::uint8_t* in, std::uint32_t* out, int width,
                const std::uint32_t* palette) {
  int x = 0;
#ifdef __SSE2__
  while (x < width && (reinterpret_cast<std::uintptr_t>(out + x) & 15) != 0) {
    out[x] = palette[in[x]];
    ++x;
  }
  for (; x + 4 <= width; x += 4) {
    const __m128i four =
        _mm_set_epi32(static_cast<int>(palette[in[x + 3]]), static_cast<int>(palette[in[x + 2]]),
                      static_cast<int>(palette[in[x + 1]]), static_cast<int>(palette[in[x]]));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), four);
  }
#endif
  for (; x < width; ++x) out[x] = palette[in[x]];
}

// The streamed rows are in memory before the display reads them.
void FinishRows() {
#ifdef __SSE2__
  _mm_sfence();
#endif
}

}  // namespace

#ifndef ZELTRAN_WITHOUT_THREADS
struct IndexedConverter::Workers {
  explicit Workers(int threads) : arena(threads) {}
  tbb::task_arena arena;
};

IndexedConverter::IndexedConverter(int threads) {
  if (threads <= 0) {
    threads = std::min(kDefaultThreads, std::max(2, tbb::info::default_concurrency()) - 1);
  }
  if (threads > 1) workers_ = std::make_unique<Workers>(threads);
}
#else
// A build without threads (the page) converts on the calling thread.
struct IndexedConverter::Workers {};
IndexedConverter::IndexedConverter(int) {}
#endif

IndexedConverter::~IndexedConverter() = default;

void IndexedConverter::Prepare(PixelSize source_size, PixelSize target_size) {
  if (source_size == source_size_ && target_size == target_size_) return;
  source_size_ = source_size;
  target_size_ = target_size;
  source_column_.resize(static_cast<std::size_t>(target_size.width));
  for (int x = 0; x < target_size.width; ++x) {
    source_column_[static_cast<std::size_t>(x)] =
        SourceUnder(x, target_size.width, source_size.width);
  }
  source_row_.resize(static_cast<std::size_t>(target_size.height));
  for (int y = 0; y < target_size.height; ++y) {
    source_row_[static_cast<std::size_t>(y)] =
        SourceUnder(y, target_size.height, source_size.height);
  }
}

void IndexedConverter::Convert(std::span<const std::uint8_t> source, PixelSize source_size,
                               const ArgbPalette& palette, ArgbTarget target) {
  if (target.size.width <= 0 || target.size.height <= 0 || source_size.width <= 0 ||
      source_size.height <= 0) {
    return;
  }
  assert(source.size() >= static_cast<std::size_t>(source_size.width) *
                              static_cast<std::size_t>(source_size.height));
  Prepare(source_size, target.size);
  const bool same_width = source_size.width == target.size.width;
  const auto convert_rows = [&](int first_row, int end_row) {
    for (int y = first_row; y < end_row; ++y) {
      const std::uint8_t* in =
          source.data() +
          static_cast<std::ptrdiff_t>(source_row_[static_cast<std::size_t>(y)]) * source_size.width;
      std::uint32_t* out = target.pixels + static_cast<std::ptrdiff_t>(y) * target.pitch;
      if (same_width) {
        ConvertRow(in, out, target.size.width, palette.data());
      } else {
        const int* columns = source_column_.data();
        for (int x = 0; x < target.size.width; ++x) out[x] = palette[in[columns[x]]];
      }
    }
    FinishRows();
  };
  const int rows_per_task = std::max(1, kPixelsPerTask / target.size.width);
  if (!workers_ || rows_per_task >= target.size.height) {
    convert_rows(0, target.size.height);
    return;
  }
#ifndef ZELTRAN_WITHOUT_THREADS
  workers_->arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, target.size.height, rows_per_task),
        [&](const tbb::blocked_range<int>& rows) { convert_rows(rows.begin(), rows.end()); },
        tbb::simple_partitioner());
  });
#endif
}

}  // namespace zeltran
