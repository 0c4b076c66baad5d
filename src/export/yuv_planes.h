// 32-bit pixels into the planes a video encoder takes: BT.709 at limited
// range (Y 16 to 235, Cb and Cr 16 to 240), rounded to nearest, with the
// widest vectors the processor has, on the caller's thread: the encoder's
// own threads already take every core, and a pool of ours beside them
// slowed x264 down by half at 4K (the conversion is bound by memory
// bandwidth anyway, about 5 ms a 3840 x 2160 frame).
#pragma once

#include <cstdint>
#include <span>

#include "presentation/geometry.h"

namespace zeltran {

// One frame's planes: Y at full size, Cb and Cr at full size (4:4:4) or
// halved each way (4:2:0), rows `*_pitch` bytes apart.
struct YuvPlanes {
  std::uint8_t* y;
  std::uint8_t* cb;
  std::uint8_t* cr;
  int y_pitch;
  int chroma_pitch;
};

enum class ChromaSampling : std::uint8_t { k444, k420 };

// 0xFFRRGGBB pixels, rows `pitch` apart, of even sides: Y of each pixel and
// the chroma of each pixel (4:4:4) or of each 2 x 2 block's mean colour,
// centred on the block (4:2:0).
void ConvertToYuv(std::span<const std::uint32_t> argb, int pitch, PixelSize size,
                  ChromaSampling sampling, const YuvPlanes& planes);

}  // namespace zeltran
