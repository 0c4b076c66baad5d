// The adapter's picture as 32-bit pixels (0xFFRRGGBB) for a window or an
// image file.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/hardware.h"
#include "presentation/geometry.h"

namespace zeltran {

class BitmapFont;

using ArgbPalette = std::array<std::uint32_t, kDacRegisterCount>;

// A DAC register as 0xFFRRGGBB, each 6-bit component widened to 8 bits.
constexpr std::uint32_t ArgbFromDac(ColorTriple color) {
  return 0xFF000000u | static_cast<std::uint32_t>(ExpandDacComponent(color.red)) << 16 |
         static_cast<std::uint32_t>(ExpandDacComponent(color.green)) << 8 |
         ExpandDacComponent(color.blue);
}

// 0xAARRGGBB as 0xAABBGGRR, and back: the RGBA bytes of a canvas on a
// little-endian machine.
constexpr std::uint32_t SwapRedAndBlue(std::uint32_t argb) {
  return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
}

// All 256 registers as 0xFFRRGGBB.
ArgbPalette ArgbPaletteFromDac(const DacArray& dac);

// Mode 13h: every framebuffer byte through the colour registers. `out_argb`
// is 320 x 200, row-major, and must hold at least kFramebufferSize entries.
void ConvertGraphicsFrame(const AdapterSnapshot& snapshot, std::span<std::uint32_t> out_argb);

// Whatever the snapshot's mode shows: the 320 x 200 graphics picture, or the
// 720 x 400 text screen drawn with `text_font`. `out_argb` must hold at least
// kTextPicturePixels entries (the larger of the two). Returns the picture's
// size; its pixels are row-major at the start of `out_argb`.
PixelSize RenderSnapshot(const AdapterSnapshot& snapshot, const BitmapFont& text_font,
                         std::span<std::uint32_t> out_argb);

}  // namespace zeltran
