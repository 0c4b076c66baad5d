// Bitmap console fonts in the Linux PC Screen Font formats (PSF1 and PSF2),
// plain or gzip-compressed: the adapter's character sets. Which files the
// host gives it is the live kit's business (live/font_lookup.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace zeltran {

// A font that cannot be read or does not hold a usable set of glyphs. The
// message names the file and what is wrong with it.
class FontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest font file, and the most a compressed one may expand to. Debian's
// console fonts are under 50 KiB; this only keeps a hostile file (a gzip bomb,
// /dev/zero) from filling memory.
inline constexpr std::size_t kMaxFontBytes = 4u << 20;

// A set of at least 256 glyphs of equal size. Each glyph row is stored in
// whole bytes, leftmost pixel in the most significant bit of the first byte,
// as in the PSF formats.
class BitmapFont {
 public:
  static constexpr int kMinGlyphCount = 256;
  static constexpr int kMaxGlyphCount = 65536;
  static constexpr int kMaxDimension = 64;  // pixels, width and height alike

  // Reads a PSF1 or PSF2 font, plain or gzip-compressed. Throws FontError.
  static BitmapFont Load(const std::filesystem::path& path);

  // A font from the bytes of a font file (gzip-compressed or not); `source`
  // names it in errors. Throws FontError.
  static BitmapFont Parse(std::span<const std::uint8_t> file_bytes, std::string_view source);

  // A font made from packed glyph rows: bits.size() / BytesPerGlyph glyphs.
  // Throws FontError if the sizes are out of range, the data is not a whole
  // number of glyphs, or it holds fewer than kMinGlyphCount.
  BitmapFont(int width, int height, std::vector<std::uint8_t> bits);

  int width() const { return width_; }
  int height() const { return height_; }
  int glyph_count() const { return glyph_count_; }
  int bytes_per_row() const { return bytes_per_row_; }

  // Row y of a glyph: bytes_per_row() bytes. Bits past the width are zero.
  // Requires 0 <= glyph < glyph_count() and 0 <= y < height().
  std::span<const std::uint8_t> GlyphRow(int glyph, int y) const {
    return {bits_.data() + Offset(glyph, y), static_cast<std::size_t>(bytes_per_row_)};
  }

  // Whether pixel (x, y) of a glyph is set. Requires 0 <= glyph <
  // glyph_count(), 0 <= x < width() and 0 <= y < height().
  bool Pixel(int glyph, int x, int y) const {
    return (bits_[Offset(glyph, y) + static_cast<std::size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
  }

 private:
  BitmapFont(std::string_view source, int width, int height, std::vector<std::uint8_t> bits);

  std::size_t Offset(int glyph, int y) const {
    return static_cast<std::size_t>(glyph * height_ + y) * static_cast<std::size_t>(bytes_per_row_);
  }

  int width_;
  int height_;
  int bytes_per_row_;
  int glyph_count_;
  std::vector<std::uint8_t> bits_;
};

}  // namespace zeltran
