/*
 * Turns an adapter snapshot into 32-bit pixels in the caller's buffer. RenderSnapshot chooses by
 * mode: graphics goes through a palette built from the snapshot's own colour registers, text goes
 * to the text renderer.
 */
#include "presentation/frame_conversion.h"

#include <cassert>

#include "presentation/text_renderer.h"

namespace zeltran {

ArgbPalette ArgbPaletteFromDac(const DacArray& dac) {
  ArgbPalette palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = ArgbFromDac(dac[i]);
  return palette;
}

void ConvertGraphicsFrame(const AdapterSnapshot& snapshot, std::span<std::uint32_t> out_argb) {
  assert(out_argb.size() >= static_cast<std::size_t>(kFramebufferSize));
  // Converting the 256 registers once leaves a single lookup for each of the 64,000 pixels, and a
  // byte index cannot run past the palette.
  const ArgbPalette palette = ArgbPaletteFromDac(snapshot.dac);
  const std::uint8_t* in = snapshot.framebuffer.data();
  std::uint32_t* out = out_argb.data();
  for (int i = 0; i < kFramebufferSize; ++i) out[i] = palette[in[i]];
}

PixelSize RenderSnapshot(const AdapterSnapshot& snapshot, const BitmapFont& text_font,
                         std::span<std::uint32_t> out_argb) {
  if (snapshot.mode == VideoMode::kGraphics320x200) {
    ConvertGraphicsFrame(snapshot, out_argb);
    return kGraphicsPictureSize;
  }
  RenderTextScreen(snapshot.text, snapshot.cursor_column, snapshot.cursor_row,
                   snapshot.frame_number, text_font, out_argb);
  return kTextPictureSize;
}

}  // namespace zeltran
