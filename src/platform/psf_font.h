// Bitmap console fonts in the Linux PC Screen Font formats (PSF1 and PSF2),
// plain or gzip-compressed. The program draws its characters with Debian's
// console-data fonts: the copies installed with it, or console-data's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zeltran {

// A font that cannot be read or does not hold a usable set of glyphs. The
// message names the file and what is wrong with it.
class FontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class FontRole { kText, kGraphics };

// Where the fonts are looked for, and the variables that override the places.
inline constexpr std::string_view kTextFontEnvironmentVariable = "ZELTRAN_TEXT_FONT";
inline constexpr std::string_view kGraphicsFontEnvironmentVariable = "ZELTRAN_GRAPHICS_FONT";
// 256 code page 437 glyphs of 8 x 16: the text mode's character set.
inline constexpr std::string_view kTextFontName = "default8x16.psf.gz";
// 8 x 8 glyphs in the code page 437 layout (code page 865 differs only in
// slots 9Bh, 9Dh and AFh): the characters written in mode 13h.
inline constexpr std::string_view kGraphicsFontName = "cp865-8x8.psf.gz";
// Debian's console-data keeps both here; the package ships copies of them.
inline constexpr std::string_view kDefaultTextFontPath =
    "/usr/share/consolefonts/default8x16.psf.gz";
inline constexpr std::string_view kDefaultGraphicsFontPath =
    "/usr/share/consolefonts/cp865-8x8.psf.gz";

// The folders that may hold the two fonts, in the order they are looked in:
// the program's installed data folder, then console-data's.
std::vector<std::filesystem::path> FontFolders();

// The system's font for `role`: the first of `folders` that holds it, else
// the last folder's (the one a missing-font error then names).
std::filesystem::path SystemFontPath(FontRole role, std::span<const std::filesystem::path> folders);
std::filesystem::path SystemFontPath(FontRole role);

// The text mode's font: $ZELTRAN_TEXT_FONT when set and not empty, else the
// system's default8x16 font.
std::filesystem::path DefaultTextFontPath();
// The mode 13h font: $ZELTRAN_GRAPHICS_FONT when set and not empty, else the
// system's cp865-8x8 font.
std::filesystem::path DefaultGraphicsFontPath();
// What to tell the user when a font is missing.
std::string MissingFontHint();

// The largest font file, and the most a compressed one may expand to. Debian's
// console fonts are under 50 KiB; this only keeps a hostile file (a gzip bomb,
// /dev/zero) from filling memory.
inline constexpr std::size_t kMaxFontBytes = 4u << 20;

// Where a font comes from.
struct FontChoice {
  std::filesystem::path path;
  bool named_by_user = false;  // by an option or the environment variable
};

// The font for `role`: `option` when not empty, else the environment
// variable when set and not empty, else the system's default (SystemFontPath).
FontChoice ChooseFont(FontRole role, const std::filesystem::path& option);
FontChoice ChooseFont(FontRole role, const std::filesystem::path& option,
                      std::span<const std::filesystem::path> folders);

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

  // Reads the chosen font. Throws FontError whose message is the whole line
  // for the user: for the system's default font it ends with MissingFontHint(),
  // since installing console-data is then the remedy; for a font the user
  // named it does not.
  static BitmapFont Load(const FontChoice& choice);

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
