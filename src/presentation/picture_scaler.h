// Nearest-neighbour scaling of a picture onto a framebuffer (the window's
// when the CPU draws, a video frame): each target row is built once from its source row and
// then repeated with memcpy, and mode 13h's colour indices go through the
// palette on the way, so a 960 x 720 frame is one pass over the target.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "presentation/frame_conversion.h"
#include "presentation/geometry.h"

namespace zeltran {

// Pixels to write: `size`, rows `pitch` pixels apart.
struct ScaleTarget {
  std::span<std::uint32_t> pixels;
  PixelSize size;
  int pitch = 0;
};

// The rectangle `rect` of a framebuffer whose rows are `pitch` pixels apart.
inline ScaleTarget ScaleTargetIn(std::uint32_t* framebuffer, int pitch, PixelRect rect) {
  const PixelSize size{rect.width, rect.height};
  return {{framebuffer + static_cast<std::ptrdiff_t>(rect.y) * pitch + rect.x,
           PitchedSpan(size, pitch)},
          size,
          pitch};
}

// The source index under the centre of target cell `target` of
// `target_count`: floor((target + 1/2) * source_count / target_count).
constexpr int SourceIndexUnder(int target, int target_count, int source_count) {
  return static_cast<int>((2LL * target + 1) * source_count / (2LL * target_count));
}

class PictureScaler {
 public:
  // `source`: row-major 0xFFRRGGBB of `source_size`.
  void Scale(std::span<const std::uint32_t> source, PixelSize source_size, ScaleTarget target);
  // `source`: row-major colour indices of `source_size`, shown through `palette`.
  void ScaleIndexed(std::span<const std::uint8_t> source, const ArgbPalette& palette,
                    PixelSize source_size, ScaleTarget target);

 private:
  void Prepare(PixelSize source_size, PixelSize target_size);
  template <typename Pixel>
  void ScaleRows(const Pixel* source, PixelSize source_size, ScaleTarget target, auto colour);

  PixelSize source_size_;
  PixelSize target_size_;
  std::vector<int> column_run_;  // target columns per source column
  std::vector<int> source_row_;  // for each target row
};

}  // namespace zeltran
