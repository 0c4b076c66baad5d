#include "presentation/indexed_conversion.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cassert>
#include <thread>

namespace zeltran {
namespace {

// floor((target + 1/2) * source_count / target_count)
int SourceUnder(int target, int target_count, int source_count) {
  return static_cast<int>((2LL * target + 1) * source_count / (2LL * target_count));
}

// Rows per task: large enough that a task outweighs its scheduling.
constexpr int kRowsPerTask = 32;

}  // namespace

struct IndexedConverter::Workers {
  explicit Workers(int threads) : arena(threads) {}
  tbb::task_arena arena;
};

IndexedConverter::IndexedConverter(int threads) {
  if (threads <= 0) {
    threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()) - 1);
  }
  workers_ = std::make_unique<Workers>(threads);
}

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
  const auto convert_rows = [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y < rows.end(); ++y) {
      const std::uint8_t* in =
          source.data() +
          static_cast<std::ptrdiff_t>(source_row_[static_cast<std::size_t>(y)]) * source_size.width;
      std::uint32_t* out = target.pixels + static_cast<std::ptrdiff_t>(y) * target.pitch;
      if (same_width) {
        for (int x = 0; x < target.size.width; ++x) out[x] = palette[in[x]];
      } else {
        const int* columns = source_column_.data();
        for (int x = 0; x < target.size.width; ++x) out[x] = palette[in[columns[x]]];
      }
    }
  };
  workers_->arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<int>(0, target.size.height, kRowsPerTask), convert_rows);
  });
}

}  // namespace zeltran
