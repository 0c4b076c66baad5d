/*
 * Maps target cells back to source cells and writes the result as 32-bit pixels. Both public calls
 * hand ScaleRows their pixels and a function that turns one pixel into its colour; ScaleRows has
 * Prepare bring the column and row maps up to date before it reads them. The maps outlive the
 * call, so frames of unchanged sizes reuse them.
 */
#include "presentation/picture_scaler.h"

#include <cassert>
#include <cstring>

namespace zeltran {

void PictureScaler::Prepare(PixelSize source_size, PixelSize target_size) {
  // The maps depend on the two sizes alone, so new pixels or a new palette never rebuild them.
  if (source_size == source_size_ && target_size == target_size_) return;
  source_size_ = source_size;
  target_size_ = target_size;
  // Target columns take source columns in order, so each source column
  // covers a run of them (none when shrinking).
  column_run_.assign(static_cast<std::size_t>(source_size.width), 0);
  for (int x = 0; x < target_size.width; ++x) {
    // From 3 columns to 4 the indices are 0, 1, 1, 2, giving runs 1, 2, 1; from 4 to 2 they are 1,
    // 3, giving runs 0, 1, 0, 1.
    ++column_run_[SourceIndexUnder(x, target_size.width, source_size.width)];
  }
  source_row_.resize(static_cast<std::size_t>(target_size.height));
  for (int y = 0; y < target_size.height; ++y) {
    source_row_[y] = SourceIndexUnder(y, target_size.height, source_size.height);
  }
}

template <typename Pixel>
void PictureScaler::ScaleRows(const Pixel* source, PixelSize source_size, ScaleTarget target,
                              auto colour) {
  if (target.size.width <= 0 || target.size.height <= 0) return;
  assert(target.pixels.size() >= PitchedSpan(target.size, target.pitch));
  Prepare(source_size, target.size);
  const int* runs = column_run_.data();
  const std::size_t row_bytes = static_cast<std::size_t>(target.size.width) * sizeof(std::uint32_t);
  // No source row is -1, so the first target row is always built and previous_row is set before
  // memcpy reads it.
  int previous_source_row = -1;
  const std::uint32_t* previous_row = nullptr;
  for (int y = 0; y < target.size.height; ++y) {
    std::uint32_t* row = target.pixels.data() + static_cast<std::ptrdiff_t>(y) * target.pitch;
    const int source_row = source_row_[y];
    if (source_row == previous_source_row) {
      std::memcpy(row, previous_row, row_bytes);
    } else {
      const Pixel* in = source + static_cast<std::ptrdiff_t>(source_row) * source_size.width;
      std::uint32_t* out = row;
      for (int x = 0; x < source_size.width; ++x) {
        const std::uint32_t pixel = colour(in[x]);
        // The runs add up to the target width, because Prepare counts each target column once; out
        // therefore stops at the row's end and leaves the pixels between width and pitch alone.
        for (int n = runs[x]; n > 0; --n) *out++ = pixel;
      }
      previous_source_row = source_row;
    }
    previous_row = row;
  }
}

void PictureScaler::Scale(std::span<const std::uint32_t> source, PixelSize source_size,
                          ScaleTarget target) {
  assert(source.size() >= static_cast<std::size_t>(source_size.width * source_size.height));
  ScaleRows(source.data(), source_size, target, [](std::uint32_t argb) { return argb; });
}

void PictureScaler::ScaleIndexed(std::span<const std::uint8_t> source, const ArgbPalette& palette,
                                 PixelSize source_size, ScaleTarget target) {
  assert(source.size() >= static_cast<std::size_t>(source_size.width * source_size.height));
  ScaleRows(source.data(), source_size, target,
            [&palette](std::uint8_t index) { return palette[index]; });
}

}  // namespace zeltran
