// libFuzzer harness for the font reader: any bytes as the contents of a font
// file, gzip-compressed or not. A font that loads must hold exactly what it
// claims; one that does not must say why in one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/psf_font.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckFont(const zeltran::BitmapFont& font) {
  using zeltran::BitmapFont;
  Require(font.glyph_count() >= BitmapFont::kMinGlyphCount &&
          font.glyph_count() <= BitmapFont::kMaxGlyphCount);
  Require(font.width() >= 1 && font.width() <= BitmapFont::kMaxDimension);
  Require(font.height() >= 1 && font.height() <= BitmapFont::kMaxDimension);
  Require(font.bytes_per_row() == (font.width() + 7) / 8);
  // Every row of every glyph, so that the address sanitizer sees a row that
  // lies past the data; the bits past the width must be clear.
  const int padding_bits = font.bytes_per_row() * 8 - font.width();
  const auto padding_mask = static_cast<std::uint8_t>((1u << padding_bits) - 1);
  for (int glyph = 0; glyph < font.glyph_count(); ++glyph) {
    for (int y = 0; y < font.height(); ++y) {
      const auto row = font.GlyphRow(glyph, y);
      Require(row.size() == static_cast<std::size_t>(font.bytes_per_row()));
      Require((row.back() & padding_mask) == 0);
    }
    Require(font.Pixel(glyph, font.width() - 1, font.height() - 1) ==
            (((font.GlyphRow(glyph, font.height() - 1).back() >> padding_bits) & 1) != 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    CheckFont(zeltran::BitmapFont::Parse(std::span<const std::uint8_t>(data, size), "'input'"));
  } catch (const zeltran::FontError& error) {
    const std::string message = error.what();
    Require(message.starts_with("font 'input': "));
    Require(message.find('\n') == std::string::npos);
  }
  return 0;
}
