// The high-resolution picture through the colour registers into 32-bit
// pixels, for when the CPU draws the window: millions of indices at every
// frame the colours change, on the calling thread (the rows may be shared
// among more threads, to measure that). A
// picture of another size than the target (while a new size is being built)
// is scaled nearest-neighbour on the way.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "presentation/frame_conversion.h"
#include "presentation/geometry.h"

namespace zeltran {

// Pixels to write: `size`, rows `pitch` pixels apart, 0xFFRRGGBB.
struct ArgbTarget {
  std::uint32_t* pixels = nullptr;
  PixelSize size;
  int pitch = 0;
};

class IndexedConverter {
 public:
  // `threads`: 0 for the default, one; more share the rows of a large
  // picture among them.
  explicit IndexedConverter(int threads = 0);
  ~IndexedConverter();
  IndexedConverter(const IndexedConverter&) = delete;
  IndexedConverter& operator=(const IndexedConverter&) = delete;

  // Every target pixel takes the palette colour of the source pixel under its
  // centre. `source` is row-major, `source_size.width` bytes a row.
  void Convert(std::span<const std::uint8_t> source, PixelSize source_size,
               const ArgbPalette& palette, ArgbTarget target);

 private:
  struct Workers;
  void Prepare(PixelSize source_size, PixelSize target_size);

  std::unique_ptr<Workers> workers_;
  PixelSize source_size_;
  PixelSize target_size_;
  std::vector<int> source_column_;  // for each target column
  std::vector<int> source_row_;     // for each target row
};

}  // namespace zeltran
