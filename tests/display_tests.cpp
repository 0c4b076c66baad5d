// Fonts, the conversion of the adapter's picture to pixels, the text screen's
// rendering, the window geometry and the painter that places the pictures.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/hardware.h"
#include "platform/psf_font.h"
#include "presentation/frame_conversion.h"
#include "presentation/geometry.h"
#include "presentation/picture_scaler.h"
#include "presentation/screen_painter.h"
#include "presentation/text_renderer.h"

#include "scratch_directory.h"

namespace zeltran {
namespace {

using zeltran::testing::ScratchDirectory;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The assertion is fatal only to this helper: it records the failure and returns here, and the
// calling test runs on. A fatal gtest assertion needs a function returning void, which is why the
// writers return nothing.
void WritePlain(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Stores the bytes as one gzip stream. An empty input skips gzwrite but still goes through
// gzclose, so the file holds a gzip stream of nothing, which the EmptyGzip case loads.
void WriteGzip(const fs::path& path, const Bytes& bytes) {
  gzFile file = gzopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  if (!bytes.empty()) {
    EXPECT_EQ(gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())),
              static_cast<int>(bytes.size()));
  }
  // gzclose writes out what zlib still buffers and then the trailer, so an error may show up only
  // here, after gzwrite has reported every byte taken.
  EXPECT_EQ(gzclose(file), Z_OK);
}

// A glyph byte that differs between glyphs, rows and bytes of a row.
std::uint8_t PatternByte(int glyph, int y, int byte) {
  // The sum wraps at 256: glyph 2, row 3, byte 1 gives 26 + 21 + 101 + 1 = 149, and glyph 256 has
  // the same bytes as glyph 0. FontLoadTest calls this again to work out what a loaded font must
  // hold, so writer and check share one formula.
  return static_cast<std::uint8_t>(glyph * 13 + y * 7 + byte * 101 + 1);
}

// Lays the bytes out as PSF files do: glyph after glyph, each from its top row down, each row from
// its left byte. The result is count * height * bytes_per_row long, 300 * 9 * 3 = 8100 bytes for
// 300 glyphs of 17 x 9.
Bytes GlyphBits(int bytes_per_row, int height, int count) {
  Bytes bits;
  for (int g = 0; g < count; ++g) {
    for (int y = 0; y < height; ++y) {
      for (int b = 0; b < bytes_per_row; ++b) bits.push_back(PatternByte(g, y, b));
    }
  }
  return bits;
}

// Builds a PSF1 file: two magic bytes, a mode byte, the height, then one byte per glyph row, the
// width being 8 in this format. Bit 0 of the mode says 512 glyphs instead of 256, and bit 1
// announces a Unicode table. Psf1(16, false) is 4 + 256 * 16 + 1 = 4101 bytes long, the last being
// the table's. The height must fit one byte.
Bytes Psf1(int height, bool has_512_glyphs) {
  Bytes bytes = {0x36, 0x04, static_cast<std::uint8_t>(has_512_glyphs ? 0x03 : 0x02),
                 static_cast<std::uint8_t>(height)};
  const Bytes bits = GlyphBits(1, height, has_512_glyphs ? 512 : 256);
  bytes.insert(bytes.end(), bits.begin(), bits.end());
  bytes.push_back(0xFF);  // the start of a Unicode table, ignored
  return bytes;
}

// Overwrites four bytes in place, the lowest first: 300 becomes 2C 01 00 00. The vector must
// already reach offset + 4, as nothing is appended or checked.
void PutLittleEndian32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[offset + static_cast<std::size_t>(i)] = (value >> (8 * i)) & 0xFF;
}

// The defaults describe a valid font of 256 glyphs of 12 x 16. A damage case names just the field
// it spoils, so that the rejection can only come from that one. The designated initialisers that
// do this must follow the order of the fields here, so reordering them breaks the cases that set
// several.
struct Psf2Header {
  std::uint32_t version = 0;
  // The PSF2 header is eight 32-bit numbers, hence 32 bytes. A larger value puts a gap between the
  // header and the glyphs.
  std::uint32_t header_bytes = 32;
  std::uint32_t glyph_count = 256;
  std::uint32_t glyph_bytes = 0;  // 0: computed from width and height
  std::uint32_t height = 16;
  std::uint32_t width = 12;
};

// A PSF2 file; its glyph data follows the header's own numbers where they are
// sensible, and is left out where they are not.
Bytes Psf2(const Psf2Header& header) {
  // Rows are padded to whole bytes: the default 12 x 16 takes 16 * ((12 + 7) / 8) = 32 bytes a
  // glyph.
  const std::uint32_t glyph_bytes =
      header.glyph_bytes != 0 ? header.glyph_bytes : header.height * ((header.width + 7) / 8);
  // The header as written: its stated size when that is plausible.
  const std::size_t written_header_bytes =
      header.header_bytes >= 32 && header.header_bytes <= 64 ? header.header_bytes : 32;
  // The fields set below cover the first 32 bytes. In a longer header the rest stays 0xEE, so a
  // loader that took the glyphs from byte 32 and not from the stated size would read 0xEE where
  // the first glyph's first byte should be 1.
  Bytes bytes(written_header_bytes, 0xEE);
  const std::uint8_t magic[] = {0x72, 0xB5, 0x4A, 0x86};
  std::copy(std::begin(magic), std::end(magic), bytes.begin());
  PutLittleEndian32(bytes, 4, header.version);
  // The size as stated goes in even where the header written has another: for 16 or 1 << 30 the
  // file has 32 bytes of header and this field contradicts them, which is the damage under test.
  PutLittleEndian32(bytes, 8, header.header_bytes);
  // The flags: 0 says that no Unicode table follows the glyphs.
  PutLittleEndian32(bytes, 12, 0);
  PutLittleEndian32(bytes, 16, header.glyph_count);
  PutLittleEndian32(bytes, 20, glyph_bytes);
  PutLittleEndian32(bytes, 24, header.height);
  PutLittleEndian32(bytes, 28, header.width);
  // Keeps absurd headers from costing memory: a count of 0xFFFFFFFF or a height of 100000 gets no
  // glyph data. The width must be checked as well, since a width of 0 makes bytes_per_row 0 and
  // the division below would be by zero.
  if (header.glyph_count <= 4096 && glyph_bytes <= 4096 && header.width > 0 && header.height > 0) {
    const int bytes_per_row = static_cast<int>((header.width + 7) / 8);
    // The rows come from the glyph size and not from the height, so that the data agrees with the
    // header's glyph size: 16 bytes at width 12 make 16 / 2 = 8 rows a glyph.
    const Bytes bits = GlyphBits(bytes_per_row, static_cast<int>(glyph_bytes) / bytes_per_row,
                                 static_cast<int>(header.glyph_count));
    bytes.insert(bytes.end(), bits.begin(), bits.end());
  }
  return bytes;
}

// Works on its own copy. A size beyond the end lengthens the bytes with zeros, which is how a font
// of 4101 bytes is brought up to kMaxFontBytes for the case at the cap.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// --- Loading fonts -------------------------------------------------------

struct LoadCase {
  // Also the end of the test's name, through the lambda at each INSTANTIATE_TEST_SUITE_P. gtest
  // therefore wants it unique within its suite and made of letters, digits and underscores.
  const char* name;
  Bytes bytes;
  bool gzip;
  int width;
  int height;
  int glyph_count;
  // gtest finds this by its name and signature and prints the case by it. Without it, a failure
  // would dump the raw bytes of the struct.
  friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

class FontLoadTest : public ::testing::TestWithParam<LoadCase> {};

// Writes the case to a scratch file, loads it and compares every stored bit with PatternByte,
// through both GlyphRow and Pixel. The sizes are fatal assertions because the loops below index by
// them.
TEST_P(FontLoadTest, ReadsEveryGlyphBit) {
  const LoadCase& c = GetParam();
  ScratchDirectory dir;
  const fs::path path = dir.path() / "font.psf";
  if (c.gzip) {
    WriteGzip(path, c.bytes);
  } else {
    WritePlain(path, c.bytes);
  }
  const BitmapFont font = BitmapFont::Load(path);
  ASSERT_EQ(font.width(), c.width);
  ASSERT_EQ(font.height(), c.height);
  ASSERT_EQ(font.glyph_count(), c.glyph_count);
  const int bytes_per_row = (c.width + 7) / 8;
  ASSERT_EQ(font.bytes_per_row(), bytes_per_row);
  for (int g = 0; g < c.glyph_count; ++g) {
    for (int y = 0; y < c.height; ++y) {
      const auto row = font.GlyphRow(g, y);
      ASSERT_EQ(row.size(), static_cast<std::size_t>(bytes_per_row));
      // Runs over the padding bits too, not just over the glyph's width: at 12 pixels a row has
      // two bytes, so x goes up to 15.
      for (int x = 0; x < bytes_per_row * 8; ++x) {
        const int b = x / 8;
        // The leftmost pixel is the highest bit: x = 10 is byte 1, bit 7 - 2 = 5.
        const bool stored = (PatternByte(g, y, b) >> (7 - x % 8)) & 1;
        // The pattern sets padding bits in the file as well, and the loaded font must have cleared
        // them. For a width of 12, x from 12 to 15 has to read 0 whatever was stored.
        const bool in_glyph = x < c.width;
        ASSERT_EQ((row[static_cast<std::size_t>(b)] >> (7 - x % 8)) & 1, stored && in_glyph)
            << "glyph " << g << " x " << x << " y " << y;
        if (in_glyph) {
          ASSERT_EQ(font.Pixel(g, x, y), stored);
        }
      }
    }
  }
}

// The widths 8, 12 and 17 give rows of one, two and three bytes, the last with a single used bit
// in its third byte. Both PSF versions appear plain and compressed. Psf2GzipLongHeader also has a
// count of 300 that PSF1 cannot express, and glyphs that start at byte 40.
INSTANTIATE_TEST_SUITE_P(
    Formats, FontLoadTest,
    ::testing::Values(
        LoadCase{"Psf1Plain", Psf1(16, false), false, 8, 16, 256},
        LoadCase{"Psf1Gzip512", Psf1(14, true), true, 8, 14, 512},
        LoadCase{"Psf2Plain", Psf2({}), false, 12, 16, 256},
        LoadCase{"Psf2GzipLongHeader",
                 Psf2({.header_bytes = 40, .glyph_count = 300, .height = 9, .width = 17}), true, 17,
                 9, 300},
        LoadCase{"Psf2Byte", Psf2({.height = 8, .width = 8}), false, 8, 8, 256},
        // As large as a font file may be, once decompressed.
        LoadCase{"Psf1GzipAtTheCap", Cut(Psf1(16, false), kMaxFontBytes), true, 8, 16, 256}),
    [](const auto& info) { return std::string(info.param.name); });

// How a damaged case is stored: plain, gzip-compressed, or compressed and
// then robbed of the end of its trailer.
enum class Storage { kPlain, kGzip, kGzipCut };

// A font file with one thing wrong, and a piece of the message that must name it. The piece tells
// apart failures that would all throw the same FontError.
struct DamageCase {
  const char* name;
  Bytes bytes;
  Storage storage;
  const char* problem;  // part of the expected message
  friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

class FontDamageTest : public ::testing::TestWithParam<DamageCase> {};

// Passes only when Load throws a FontError whose text has both the path and the expected reason.
// An exception of another type is not caught here and gtest reports it as a failure.
TEST_P(FontDamageTest, IsRejectedWithPathAndReason) {
  const DamageCase& c = GetParam();
  ScratchDirectory dir;
  const fs::path path = dir.path() / "damaged.psf";
  // Both compressed kinds are written whole here; the cut of kGzipCut comes afterwards, on the
  // finished file.
  if (c.storage == Storage::kPlain) {
    WritePlain(path, c.bytes);
  } else {
    WriteGzip(path, c.bytes);
  }
  // Without its last four bytes the stream is complete but its trailer is not.
  if (c.storage == Storage::kGzipCut) fs::resize_file(path, fs::file_size(path) - 4);
  try {
    BitmapFont::Load(path);
    // Reached only if Load returned. Without this line a damaged font that loads would pass the
    // test, as no other check would run.
    FAIL() << "loaded a damaged font";
  } catch (const FontError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
  }
}

// The cuts are as small as they can be, to catch a bound that is off by one: Psf1GlyphsCut keeps 4
// + 255 * 16 = 4084 bytes and so lacks one glyph, and Psf2GlyphsCut keeps 8223 of 8224 bytes.
// Psf1Missing512 has the data of 256 glyphs under a header that promises 512. BadMagic is right in
// its first byte and wrong in its second. Psf2GlyphSize states 16 bytes where 12 x 16 needs 32.
// The two oversized cases exceed the cap by one byte.
INSTANTIATE_TEST_SUITE_P(
    Files, FontDamageTest,
    ::testing::Values(
        DamageCase{"Empty", {}, Storage::kPlain, "too short"},
        DamageCase{"EmptyGzip", {}, Storage::kGzip, "too short"},
        DamageCase{"BadMagic", Bytes(4096, 0x36), Storage::kPlain, "bad magic"},
        DamageCase{"Psf1HeaderCut", {0x36, 0x04, 0x00}, Storage::kPlain, "truncated PSF1 header"},
        DamageCase{"Psf1GlyphsCut", Cut(Psf1(16, false), 4 + 255 * 16), Storage::kPlain,
                   "truncated"},
        DamageCase{"Psf1Missing512", Cut(Psf1(16, true), 4 + 256 * 16), Storage::kGzip,
                   "truncated"},
        DamageCase{"Psf1ZeroHeight", {0x36, 0x04, 0x00, 0x00}, Storage::kPlain, "height 0"},
        DamageCase{"Psf1AbsurdHeight", Psf1(200, false), Storage::kPlain, "height 200"},
        DamageCase{"Psf2HeaderCut", Cut(Psf2({}), 31), Storage::kPlain, "truncated PSF2 header"},
        DamageCase{"Psf2Version", Psf2({.version = 1}), Storage::kPlain, "version 1"},
        DamageCase{"Psf2ShortHeader", Psf2({.header_bytes = 16}), Storage::kPlain,
                   "header size 16"},
        DamageCase{"Psf2HugeHeader", Psf2({.header_bytes = 1u << 30}), Storage::kPlain,
                   "header size"},
        DamageCase{"Psf2ZeroWidth", Psf2({.width = 0}), Storage::kPlain, "width 0"},
        DamageCase{"Psf2AbsurdHeight", Psf2({.height = 100000}), Storage::kGzip, "height 100000"},
        DamageCase{"Psf2GlyphSize", Psf2({.glyph_bytes = 16}), Storage::kPlain, "glyph size 16"},
        DamageCase{"Psf2FewGlyphs", Psf2({.glyph_count = 255}), Storage::kPlain, "glyph count 255"},
        DamageCase{"Psf2NoGlyphs", Psf2({.glyph_count = 0}), Storage::kPlain, "glyph count 0"},
        DamageCase{"Psf2AbsurdCount", Psf2({.glyph_count = 0xFFFFFFFF}), Storage::kPlain,
                   "glyph count"},
        DamageCase{"Psf2GlyphsCut", Cut(Psf2({}), 32 + 256 * 32 - 1), Storage::kGzip, "truncated"},
        DamageCase{"GzipStreamCut", Psf1(16, false), Storage::kGzipCut,
                   "compressed data is truncated"},
        // A font is under 50 KiB; past the cap the file is not read on, nor
        // decompressed any further.
        DamageCase{"Huge", Bytes(kMaxFontBytes + 1, 0), Storage::kPlain,
                   "file is larger than 4 MiB, too large for a font"},
        DamageCase{"GzipBomb", Bytes(kMaxFontBytes + 1, 0), Storage::kGzip,
                   "decompresses to more than 4 MiB, too large for a font"}),
    [](const auto& info) { return std::string(info.param.name); });

// /dev/zero never ends and has no useful size, so the loader has to stop by counting what it
// reads; /dev/null opens well and gives nothing. Both are needed beside the folder because each
// takes another way to its refusal.
TEST(FontLoad, SpecialFilesAreRefusedWithOneReason) {
  struct Case {
    fs::path path;
    const char* problem;
  };
  const ScratchDirectory dir;
  const Case cases[] = {
      {dir.path(), "is a folder, not a font file"},
      {"/dev/zero", "file is larger than 4 MiB, too large for a font"},
      {"/dev/null", "only 0 bytes long, too short for a PSF font"},
  };
  for (const Case& c : cases) {
    try {
      BitmapFont::Load(c.path);
      // Not FAIL(), which would return and leave the remaining paths untried.
      ADD_FAILURE() << "loaded " << c.path;
    } catch (const FontError& error) {
      // The whole message is compared, not a part as in the damage cases, so a second reason added
      // to it or a path named twice would fail.
      EXPECT_EQ(error.what(), "font '" + c.path.string() + "': " + c.problem);
    }
  }
}

// Nothing has created the file in the fresh scratch folder. Only the path is looked for in the
// message; the wording of the reason is left open.
TEST(FontLoad, MissingFileNamesThePath) {
  ScratchDirectory dir;
  const fs::path path = dir.path() / "absent.psf.gz";
  try {
    BitmapFont::Load(path);
    FAIL() << "loaded a missing font";
  } catch (const FontError& error) {
    EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
  }
}

// Arguments for BitmapFont's constructor, which takes glyph bits directly. Here `bytes` is only a
// length: the bits are all zero, so nothing but the sizes can cause the refusal.
struct RawCase {
  const char* name;
  int width;
  int height;
  std::size_t bytes;
  friend void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }
};

class RawFontTest : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawFontTest, RejectsUnusableSizes) {
  const RawCase& c = GetParam();
  EXPECT_THROW(BitmapFont(c.width, c.height, Bytes(c.bytes, 0)), FontError);
}

// An 8 x 16 font of 256 glyphs takes exactly 4096 bytes. PartGlyph has one byte more, which is no
// whole glyph, and FewGlyphs has 4080, which is 255 glyphs. TooWide has the right length for its
// size, 9 bytes a row by 8 rows by 256, so that only the width of 65 is left to object to.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RawFontTest,
    ::testing::Values(RawCase{"ZeroWidth", 0, 16, 4096}, RawCase{"NegativeHeight", 8, -16, 4096},
                      RawCase{"TooWide", 65, 8, 9 * 8 * 256}, RawCase{"PartGlyph", 8, 16, 4096 + 1},
                      RawCase{"FewGlyphs", 8, 16, 4096 - 16}, RawCase{"Nothing", 8, 16, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Graphics frames -----------------------------------------------------

std::uint32_t ExpectedArgb(int red, int green, int blue) {
  // Works out the 6-bit to 8-bit step in floating point, apart from the code under test: 21 gives
  // 85 and 32 gives 129.52, so 130. Shifting left by two would end at 252 and leave white short of
  // 255.
  const auto widen = [](int v) {
    return static_cast<std::uint32_t>(std::lround(v * 255.0 / 63.0));
  };
  return 0xFF000000u | widen(red) << 16 | widen(green) << 8 | widen(blue);
}

// No value lies exactly between two results, since v * 255 / 63 is v * 85 / 21 and 21 is odd. The
// way ties are rounded therefore cannot matter.
TEST(DacComponent, ExpandsEveryValueToNearest8Bit) {
  for (int v = 0; v < 64; ++v) {
    EXPECT_EQ(ExpandDacComponent(static_cast<std::uint8_t>(v)), std::lround(v * 255.0 / 63.0)) << v;
  }
}

// Gives each register a colour of its own and spreads the indices over the frame, so that a pixel
// looked up in the wrong register, or a pixel taken from a wrong place, shows as a wrong colour.
TEST(GraphicsFrame, MapsEveryPixelThroughItsRegister) {
  AdapterSnapshot snapshot;
  snapshot.mode = VideoMode::kGraphics320x200;
  for (int i = 0; i < kDacRegisterCount; ++i) {
    // Red holds the low six bits of i and blue its high six, inverted, so no two of the 256
    // registers are alike. All three values stay within the 0 to 63 of a DAC component.
    snapshot.dac[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i & 63),
                                                 static_cast<std::uint8_t>((i * 7 + 5) & 63),
                                                 static_cast<std::uint8_t>((255 - i) >> 2)};
  }
  for (int p = 0; p < kFramebufferSize; ++p) {
    // 31 is odd, so any 256 pixels in a row of the picture use 256 different registers; the term p
    // / kScreenWidth shifts the pattern a little more from row to row.
    snapshot.framebuffer[static_cast<std::size_t>(p)] =
        static_cast<std::uint8_t>(p * 31 + p / kScreenWidth);
  }
  std::vector<std::uint32_t> out(kFramebufferSize, 0);
  ConvertGraphicsFrame(snapshot, out);
  for (int p = 0; p < kFramebufferSize; ++p) {
    const int i = snapshot.framebuffer[static_cast<std::size_t>(p)];
    ASSERT_EQ(out[static_cast<std::size_t>(p)],
              ExpectedArgb(i & 63, (i * 7 + 5) & 63, (255 - i) >> 2))
        << "pixel " << p;
  }
  // The two ends of the range, as literal numbers that do not depend on ExpectedArgb.
  EXPECT_EQ(ArgbFromDac({0, 0, 0}), 0xFF000000u);
  EXPECT_EQ(ArgbFromDac({63, 63, 63}), 0xFFFFFFFFu);
}

// --- Text screen ---------------------------------------------------------

// The standard 16 text colours at 8 bits.
constexpr std::uint32_t kExpectedTextArgb[16] = {
    0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA, 0xFFAA5500, 0xFFAAAAAA,
    0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF};

// Every glyph has its first and eighth columns set on all rows, except the
// space (empty) and DBh (full).
BitmapFont EdgeFont(int height) {
  // 0x81 lights the first and the eighth dot. A lit eighth dot is what makes the ninth column
  // testable, because repeating a dark one would look the same as leaving it blank.
  Bytes bits(static_cast<std::size_t>(256 * height), 0x81);
  for (int y = 0; y < height; ++y) {
    // One byte a row, so a glyph starts at its code times the height: the space at 32 * 16 = 512
    // in the 16-row font.
    bits[static_cast<std::size_t>(' ' * height + y)] = 0x00;
    bits[static_cast<std::size_t>(0xDB * height + y)] = 0xFF;
  }
  return BitmapFont(8, height, std::move(bits));
}

// A text screen to test the renderer with: Put sets cells, Render draws them all into the picture,
// and Dot or pixels() reads it back. Changes made by Put show only after the next Render, and
// before the first one every dot reads 0.
class TextScreen {
 public:
  // Attribute 0x07 is light grey on black. With spaces everywhere, a cell that a test does not set
  // shows plain background.
  TextScreen() : pixels_(kTextPicturePixels, 0) { cells_.fill(TextCell{' ', 0x07}); }

  // The attribute's low four bits are the text's colour, bits 4 to 6 the background's, and bit 7
  // makes the text blink. The position is not checked, so it must lie within the 80 x 25 cells.
  void Put(int column, int row, std::uint8_t character, std::uint8_t attribute) {
    cells_[static_cast<std::size_t>(row * kTextColumns + column)] = {character, attribute};
  }
  // `frame` is what the blink phases are taken from. The default cursor position of -1, -1 is off
  // the screen, so no cursor is drawn.
  void Render(const BitmapFont& font, std::uint64_t frame, int cursor_column = -1,
              int cursor_row = -1) {
    RenderTextScreen(cells_, cursor_column, cursor_row, frame, font, pixels_);
  }
  // Dot (x, y) of a cell.
  std::uint32_t Dot(int column, int row, int x, int y) const {
    // Cells are 9 x 16 dots in a picture 720 wide. Dot (8, 15) of cell (79, 24) is (24 * 16 + 15)
    // * 720 + 79 * 9 + 8 = 287999, the last of 288000 pixels.
    return pixels_[static_cast<std::size_t>((row * kTextCellHeight + y) * kTextPictureWidth +
                                            column * kTextCellWidth + x)];
  }
  const std::vector<std::uint32_t>& pixels() const { return pixels_; }

 private:
  TextScreenArray cells_{};
  std::vector<std::uint32_t> pixels_;
};

// Cells are nine dots wide and glyphs eight. As on a VGA, the codes C0h to DFh repeat their eighth
// dot in the ninth, so that horizontal lines join, and the others leave it in the background
// colour.
TEST(TextRenderer, NinthColumnRepeatsOnlyForLineGraphics) {
  const BitmapFont font = EdgeFont(16);
  struct Case {
    std::uint8_t character;
    bool ninth_lit;
  };
  // C0h and DFh are the ends of the range, BFh and E0h the codes just outside it. B3h is a line as
  // well, a vertical one, yet outside the range and so not repeated.
  const Case cases[] = {{0xC4, true},  {0xC0, true},  {0xDF, true},  {0xCD, true},
                        {0xBF, false}, {0xE0, false}, {0xB3, false}, {'A', false}};
  TextScreen screen;
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    screen.Put(i * 3, 7, cases[i].character, 0x1F);
  }
  screen.Render(font, 0);
  const std::uint32_t white = kExpectedTextArgb[15];
  const std::uint32_t blue = kExpectedTextArgb[1];
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    for (int y = 0; y < kTextCellHeight; ++y) {
      SCOPED_TRACE(::testing::Message() << "character " << int{cases[i].character} << " y " << y);
      // The first, second and eighth dots are checked too, which shows that the glyph itself is in
      // place before its ninth dot is judged.
      EXPECT_EQ(screen.Dot(i * 3, 7, 0, y), white);
      EXPECT_EQ(screen.Dot(i * 3, 7, 1, y), blue);
      EXPECT_EQ(screen.Dot(i * 3, 7, 7, y), white);
      EXPECT_EQ(screen.Dot(i * 3, 7, 8, y), cases[i].ninth_lit ? white : blue);
    }
  }
}

// Puts all 256 attributes on one screen, 80 to a row, so attribute 255 is at column 15 of row 3.
// The font's X lights dot 0 and leaves dot 4 dark, which gives one sample of each colour per cell.
TEST(TextRenderer, EveryAttributeGivesItsColours) {
  const BitmapFont font = EdgeFont(16);
  TextScreen screen;
  for (int a = 0; a < 256; ++a) {
    screen.Put(a % kTextColumns, a / kTextColumns, 'X', static_cast<std::uint8_t>(a));
  }
  screen.Render(font, 0);  // blinking text is in its visible half
  for (int a = 0; a < 256; ++a) {
    const int column = a % kTextColumns;
    const int row = a / kTextColumns;
    EXPECT_EQ(screen.Dot(column, row, 0, 5), kExpectedTextArgb[a & 15]) << a;
    // Only three bits choose the background, bit 7 being the blink: 0x9E is yellow (14) on blue
    // (1), not on bright blue (9).
    EXPECT_EQ(screen.Dot(column, row, 4, 5), kExpectedTextArgb[(a >> 4) & 7]) << a;
  }
  // The rest of the screen is light grey spaces on black.
  EXPECT_EQ(screen.Dot(79, 24, 0, 0), kExpectedTextArgb[0]);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(TextColorArgb(i), kExpectedTextArgb[i]) << i;
}

// The cursor is on for 8 frames and off for 8, blinking text on for 16 and off for 16, so the
// cases sit on both sides of each change up to frame 32, where both start over. Frame 1000000008
// is 8 beyond a multiple of 32 and must look like frame 8, which shows that a large count does no
// harm.
TEST(TextRenderer, CursorAndBlinkingTextFollowTheirCycles) {
  const BitmapFont font = EdgeFont(16);
  struct Case {
    std::uint64_t frame;
    bool cursor_on;
    bool blink_on;
  };
  const Case cases[] = {{0, true, true},          {7, true, true},    {8, false, true},
                        {15, false, true},        {16, true, false},  {23, true, false},
                        {24, false, false},       {31, false, false}, {32, true, true},
                        {1000000008, false, true}};
  const std::uint32_t yellow = kExpectedTextArgb[14];
  const std::uint32_t blue = kExpectedTextArgb[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "frame " << c.frame);
    EXPECT_EQ(CursorVisible(c.frame), c.cursor_on);
    EXPECT_EQ(BlinkingTextVisible(c.frame), c.blink_on);
    // A new screen for each case, so that no dot from the previous frame can stand in for one that
    // was not drawn.
    TextScreen screen;
    screen.Put(5, 3, ' ', 0x1E);    // the cursor's cell: yellow on blue
    screen.Put(10, 3, 0xDB, 0x9E);  // blinking full block
    screen.Put(11, 3, 0xDB, 0x1E);  // steady full block
    screen.Render(font, c.frame, 5, 3);
    // The cursor is the bottom two rows of its cell, all nine dots wide, in the colour of the
    // cell's text. Row 13 must stay background. The character is a space, so whatever is lit here
    // is the cursor.
    for (int x = 0; x < kTextCellWidth; ++x) {
      EXPECT_EQ(screen.Dot(5, 3, x, 13), blue) << x;
      EXPECT_EQ(screen.Dot(5, 3, x, 14), c.cursor_on ? yellow : blue) << x;
      EXPECT_EQ(screen.Dot(5, 3, x, 15), c.cursor_on ? yellow : blue) << x;
    }
    // In its hidden half the blinking block shows its background over the whole cell, while the
    // steady one beside it does not change.
    for (int y = 0; y < kTextCellHeight; ++y) {
      EXPECT_EQ(screen.Dot(10, 3, 3, y), c.blink_on ? yellow : blue) << y;
      EXPECT_EQ(screen.Dot(11, 3, 3, y), yellow) << y;
    }
  }
}

TEST(TextRenderer, CursorOffTheScreenIsNotDrawn) {
  const BitmapFont font = EdgeFont(16);
  TextScreen hidden;
  // The reference: at frame 8 the cursor is in its dark half and blinking text is still visible,
  // so this is the same screen as at frame 0 but without a cursor.
  hidden.Render(font, 8, 0, 0);  // the cursor's off half
  // Column 80 of row 0 is the telling one: row * 80 + column is 80, a real cell, the first of row
  // 1. A check of that index alone would draw the cursor there, so column and row each need a
  // bound.
  const std::pair<int, int> positions[] = {{-1, 0}, {80, 0}, {0, 25}, {0, -1}, {79, 25}};
  for (const auto& [column, row] : positions) {
    TextScreen screen;
    screen.Render(font, 0, column, row);
    EXPECT_EQ(screen.pixels(), hidden.pixels()) << column << "," << row;
  }
  TextScreen corner;
  corner.Render(font, 0, 79, 24);
  // The opposite end: the last valid cell does get its cursor, down to the picture's last dot, in
  // the light grey of the default attribute.
  EXPECT_EQ(corner.Dot(79, 24, 8, 15), kExpectedTextArgb[7]);
}

// The 8-row font covers the top half of a 16-row cell. With 0x4F, rows 0 to 7 of the full block
// are white (15) and rows 8 to 15 keep the red background (4), with no read beyond the glyph's
// last row.
TEST(TextRenderer, ShortFontLeavesLowerRowsBlank) {
  const BitmapFont font = EdgeFont(8);
  TextScreen screen;
  screen.Put(0, 0, 0xDB, 0x4F);
  screen.Render(font, 0);
  for (int y = 0; y < kTextCellHeight; ++y) {
    EXPECT_EQ(screen.Dot(0, 0, 2, y), kExpectedTextArgb[y < 8 ? 15 : 4]) << y;
  }
}

// The snapshot carries both pictures at once, a red frame and a yellow block in the first cell, so
// the mode alone decides which one appears. The same buffer, large enough for text, serves both;
// the graphics picture uses its first kFramebufferSize pixels.
TEST(Snapshot, RendersWhatItsModeShows) {
  const BitmapFont font = EdgeFont(16);
  AdapterSnapshot snapshot;
  snapshot.framebuffer.fill(9);
  snapshot.dac[9] = {63, 0, 0};
  snapshot.text[0] = {0xDB, 0x0E};
  std::vector<std::uint32_t> out(kTextPicturePixels, 0);

  snapshot.mode = VideoMode::kText80x25;
  EXPECT_EQ(RenderSnapshot(snapshot, font, out), (PixelSize{720, 400}));
  EXPECT_EQ(out[0], kExpectedTextArgb[14]);

  snapshot.mode = VideoMode::kGraphics320x200;
  EXPECT_EQ(RenderSnapshot(snapshot, font, out), (PixelSize{320, 200}));
  EXPECT_EQ(out[0], 0xFFFF0000u);
  EXPECT_EQ(out[kFramebufferSize - 1], 0xFFFF0000u);
}

// --- The painter ---------------------------------------------------------

// A graphics frame in which neighbouring pixels and registers all differ,
// and a text screen with a cursor.
AdapterSnapshot PatternSnapshot(VideoMode mode) {
  AdapterSnapshot snapshot;
  snapshot.mode = mode;
  for (int i = 0; i < kDacRegisterCount; ++i) {
    // The `| 1` keeps blue from being 0, so no register is black. A black bar painted over the
    // picture, or a picture in place of a bar, then cannot go unnoticed.
    snapshot.dac[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i & 63),
                                                 static_cast<std::uint8_t>((i * 5 + 9) & 63),
                                                 static_cast<std::uint8_t>((i >> 2) | 1)};
  }
  for (int p = 0; p < kFramebufferSize; ++p) {
    snapshot.framebuffer[static_cast<std::size_t>(p)] =
        static_cast<std::uint8_t>(p * 7 + p / kScreenWidth * 3);
  }
  for (int c = 0; c < kTextCellCount; ++c) {
    // The attributes run from 1 to 127, so the blink bit is never set, and the cursor is the only
    // thing on this screen that changes with the frame.
    snapshot.text[static_cast<std::size_t>(c)] = {static_cast<std::uint8_t>(c % 200 + 32),
                                                  static_cast<std::uint8_t>(c % 127 + 1)};
  }
  // The cursor is on cell 2 * 80 + 4 = 164, whose attribute is 164 % 127 + 1 = 38, or 0x26: colour
  // 6 on colour 2. As these differ, the cursor can be seen when it is on.
  snapshot.cursor_column = 4;
  snapshot.cursor_row = 2;
  return snapshot;
}

// What the 320 x 200 picture shows at (x, y) of `place`.
std::uint32_t AdapterPixelAt(const AdapterSnapshot& snapshot, PixelRect place, int x, int y) {
  // Taking away the place's origin turns a position on the drawable into one within the picture,
  // which is then traced back to a source column and row. (x, y) must lie inside `place`; the
  // tests ask Inside first or pick such a point.
  const int source_x = SourceIndexUnder(x - place.x, place.width, kScreenWidth);
  const int source_y = SourceIndexUnder(y - place.y, place.height, kScreenHeight);
  const std::uint8_t index =
      snapshot.framebuffer[static_cast<std::size_t>(source_y * kScreenWidth + source_x)];
  return ArgbFromDac(snapshot.dac[index]);
}

bool Inside(PixelRect rect, int x, int y) {
  // The right and bottom edges are outside: a place at x 40 that is 320 wide ends with x 359. An
  // empty rectangle contains nothing.
  return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// Checks the painter's choice of a place alone; nothing is painted. The place depends on the
// picture's source and mode, on whether pixels are square, on the drawable and on the largest
// picture allowed.
TEST(Painter, PlacesEachPictureWhereItsFrontEndShowsIt) {
  constexpr PixelSize kUnbounded{std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
  struct Case {
    const char* what;
    PictureSource source;
    bool square;
    VideoMode mode;
    PixelSize output;
    PixelSize largest;
    PixelRect expected;
  };
  constexpr VideoMode kGraphics = VideoMode::kGraphics320x200;
  constexpr VideoMode kText = VideoMode::kText80x25;
  // At 1920 x 1080 the 4:3 height limit gives 1440 x 1080 with (1920 - 1440) / 2 = 240 on each
  // side, while square pixels take 5 * 320 by 5 * 200. The filling wallpaper has no bars for its
  // scene, but its notice stays 4:3. Where the size is bounded, the 8192 x 6144 picture is
  // centred: (32767 - 8192) / 2 is 12287, rounded down.
  const Case cases[] = {
      {"the window at 1080p",
       PictureSource::kAdapter,
       false,
       kGraphics,
       {1920, 1080},
       kUnbounded,
       {240, 0, 1440, 1080}},
      {"square pixels",
       PictureSource::kAdapter,
       true,
       kGraphics,
       {1920, 1080},
       kUnbounded,
       {160, 40, 1600, 1000}},
      {"the notice",
       PictureSource::kAdapter,
       false,
       kText,
       {1920, 1080},
       kUnbounded,
       {240, 0, 1440, 1080}},
      {"--hires, wider than 4:3",
       PictureSource::kRedrawn,
       false,
       kGraphics,
       {1000, 600},
       kUnbounded,
       {100, 0, 800, 600}},
      {"--hires, the notice",
       PictureSource::kRedrawn,
       false,
       kText,
       {1000, 600},
       kUnbounded,
       {100, 0, 800, 600}},
      {"a wallpaper: the whole monitor",
       PictureSource::kRedrawnFilling,
       false,
       kGraphics,
       {1000, 600},
       kUnbounded,
       {0, 0, 1000, 600}},
      {"a wallpaper's notice, 4:3",
       PictureSource::kRedrawnFilling,
       false,
       kText,
       {1000, 600},
       kUnbounded,
       {100, 0, 800, 600}},
      {"X's largest window, bounded",
       PictureSource::kAdapter,
       false,
       kGraphics,
       {32767, 32767},
       {8192, 8192},
       {12287, 13311, 8192, 6144}},
      {"nothing to draw on",
       PictureSource::kRedrawnFilling,
       false,
       kGraphics,
       {0, 0},
       kUnbounded,
       {0, 0, 0, 0}},
  };
  const BitmapFont font = EdgeFont(16);
  for (const Case& c : cases) {
    const ScreenPainter painter(
        font, {.picture = c.source, .square_pixels = c.square, .largest_picture = c.largest});
    EXPECT_EQ(painter.Place(c.mode, c.output), c.expected) << c.what;
  }
}

// Follows one painter through four paints of the same memory, as its choice to skip the bars rests
// on what it painted before. The order of the steps therefore matters.
TEST(Painter, PaintsThePictureThroughTheRegistersAndBlackAroundIt) {
  const BitmapFont font = EdgeFont(16);
  const AdapterSnapshot snapshot = PatternSnapshot(VideoMode::kGraphics320x200);
  // Its top byte is not 0xFF, so no painted pixel, being opaque, can equal it: where it is still
  // found, nothing was written.
  constexpr std::uint32_t kStale = 0x12345678;
  PixelSize output{400, 240};
  // Sized from the start for the 400 x 300 drawable of the last step. The lambdas below hold
  // `output` by reference, so assigning to it changes what they paint and check. Its width stays
  // 400, and so does the pitch.
  std::vector<std::uint32_t> pixels(400 * 300, kStale);
  ScreenPainter painter(font);
  const auto paint = [&](bool retained) {
    painter.Paint(snapshot, 0, output,
                  {pixels.data(), output.width, {0, 0, output.width, output.height}, retained});
  };
  // Counts wrong pixels instead of asserting each, so a misplaced picture gives one failure and
  // not tens of thousands.
  const auto mismatches = [&] {
    const PixelRect place = painter.Place(snapshot.mode, output);
    int count = 0;
    for (int y = 0; y < output.height; ++y) {
      for (int x = 0; x < output.width; ++x) {
        const std::uint32_t expected =
            Inside(place, x, y) ? AdapterPixelAt(snapshot, place, x, y) : 0xFF000000u;
        count += pixels[static_cast<std::size_t>(y * output.width + x)] != expected;
      }
    }
    return count;
  };

  paint(false);
  // The 4:3 picture leaves bars 40 wide on each side. In row 0, pixel 5 therefore lies in the left
  // bar and pixel 100 in the picture, which the next step uses.
  ASSERT_EQ(painter.Place(snapshot.mode, output), (PixelRect{40, 0, 320, 240}));
  EXPECT_EQ(mismatches(), 0);
  // Retained memory: the picture is painted again, the bars are not.
  pixels[5] = kStale;
  pixels[100] = kStale;
  paint(true);
  EXPECT_EQ(pixels[5], kStale);
  EXPECT_EQ(pixels[100], AdapterPixelAt(snapshot, {40, 0, 320, 240}, 100, 0));
  // Memory that is not retained gets its bars again.
  paint(false);
  EXPECT_EQ(mismatches(), 0);
  // So does retained memory once the picture has moved (a taller drawable).
  output = {400, 300};
  // The picture now fills the drawable, so pixel 5, a bar's a moment ago, belongs to it and must
  // be painted although the memory is said to be retained.
  pixels[5] = kStale;
  paint(true);
  EXPECT_EQ(painter.Place(snapshot.mode, output), (PixelRect{0, 0, 400, 300}));
  EXPECT_EQ(mismatches(), 0);
}

// Paints into a buffer that covers only the picture's place and compares it with the same place
// cut out of a full painting. Both modes are tried, since each has its own way from snapshot to
// pixels.
TEST(Painter, MemoryOfThePictureAloneGetsThePictureAndNothingBeyond) {
  // As a surface that keeps its bars black itself hands it out: the
  // picture's place, rows further apart than the picture is wide.
  const BitmapFont font = EdgeFont(16);
  const ScreenPainter placer(font);
  for (const VideoMode mode : {VideoMode::kGraphics320x200, VideoMode::kText80x25}) {
    SCOPED_TRACE(mode == VideoMode::kText80x25 ? "text" : "graphics");
    const AdapterSnapshot snapshot = PatternSnapshot(mode);
    const PixelSize output{1000, 640};
    const PixelRect place = placer.Place(mode, output);
    // The three extra pixels at the end of each row belong to no picture. They show a painter that
    // takes the width for the pitch, or that writes past the row.
    const int pitch = place.width + 3;
    constexpr std::uint32_t kUntouched = 0x0BADF00D;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(pitch * place.height), kUntouched);
    ScreenPainter painter(font);
    painter.Paint(snapshot, 0, output, {pixels.data(), pitch, place, false});

    // The same frame painted on the whole drawable, for comparison.
    std::vector<std::uint32_t> whole(static_cast<std::size_t>(output.width * output.height));
    // A painter of its own, so that no state from the painting above plays a part in the
    // reference.
    ScreenPainter(font).Paint(snapshot, 0, output,
                              {whole.data(), output.width, {0, 0, output.width, output.height}});
    int mismatched = 0;
    int touched = 0;
    for (int y = 0; y < place.height; ++y) {
      for (int x = 0; x < pitch; ++x) {
        const std::uint32_t got = pixels[static_cast<std::size_t>(y * pitch + x)];
        if (x >= place.width) {
          touched += got != kUntouched;
        } else {
          // Pixel (x, y) of the small buffer is (place.x + x, place.y + y) of the drawable, whose
          // rows are output.width apart.
          mismatched +=
              got != whole[static_cast<std::size_t>((place.y + y) * output.width + place.x + x)];
        }
      }
    }
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(touched, 0);
  }
}

// Paints the same snapshot in both channel orders and expects one to be the other with red and
// blue exchanged, in either mode.
TEST(Painter, TheCanvasOrderSwapsRedAndBlueOfEveryPixel) {
  const BitmapFont font = EdgeFont(16);
  const PixelSize output{640, 480};
  for (const VideoMode mode : {VideoMode::kGraphics320x200, VideoMode::kText80x25}) {
    SCOPED_TRACE(mode == VideoMode::kText80x25 ? "text" : "graphics");
    const AdapterSnapshot snapshot = PatternSnapshot(mode);
    std::vector<std::uint32_t> argb(640 * 480);
    std::vector<std::uint32_t> abgr(640 * 480);
    ScreenPainter(font).Paint(snapshot, 0, output, {argb.data(), 640, {0, 0, 640, 480}});
    ScreenPainter(font, {.order = ChannelOrder::kAbgr})
        .Paint(snapshot, 0, output, {abgr.data(), 640, {0, 0, 640, 480}});
    int mismatched = 0;
    for (std::size_t i = 0; i < argb.size(); ++i) mismatched += abgr[i] != SwapRedAndBlue(argb[i]);
    EXPECT_EQ(mismatched, 0);
  }
  // Fixes the helper itself to a literal: red 12h and blue 56h change places, alpha and green
  // stay. The comparison above relies on the helper, and would not notice if both it and the
  // painter left the colours alone.
  EXPECT_EQ(SwapRedAndBlue(0xFF123456u), 0xFF563412u);
}

// PaintUnscaled must give what the converters give when called directly: one pixel for each of the
// adapter's, with no place and no bars.
TEST(Painter, UnscaledPicturesAreTheAdaptersOwnPixels) {
  const BitmapFont font = EdgeFont(16);
  ScreenPainter painter(font);
  std::vector<std::uint32_t> out(kTextPicturePixels);
  std::vector<std::uint32_t> expected(kTextPicturePixels);

  const AdapterSnapshot graphics = PatternSnapshot(VideoMode::kGraphics320x200);
  EXPECT_EQ(painter.UnscaledSize(graphics.mode), (PixelSize{320, 200}));
  painter.PaintUnscaled(graphics, 0, out);
  ConvertGraphicsFrame(graphics, expected);
  // Only the first kFramebufferSize pixels are compared: both buffers are sized for the larger
  // text picture, and the graphics frame does not reach the rest.
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + kFramebufferSize, expected.begin()));

  // The text screen blinks as at the retrace asked for: the cursor is off at 8.
  const AdapterSnapshot text = PatternSnapshot(VideoMode::kText80x25);
  EXPECT_EQ(painter.UnscaledSize(text.mode), (PixelSize{720, 400}));
  for (const std::uint64_t blink_frame : {0u, 8u}) {
    painter.PaintUnscaled(text, blink_frame, out);
    RenderTextScreen(text.text, text.cursor_column, text.cursor_row, blink_frame, font, expected);
    EXPECT_EQ(out, expected) << blink_frame;
  }
  // Frames 0 and 8 have to differ, which they do by the cursor. Otherwise the loop above could
  // pass with a cursor that is never drawn.
  std::vector<std::uint32_t> off(kTextPicturePixels);
  painter.PaintUnscaled(text, 8, off);
  painter.PaintUnscaled(text, 0, out);
  EXPECT_NE(out, off);
}

// --- Window geometry -----------------------------------------------------

struct RectCase {
  PixelSize picture;
  // With true a source pixel stays square, so 320 x 200 is shown at 8:5 and 720 x 400 at 9:5. With
  // false both are stretched to 4:3.
  bool square;
  PixelSize output;
  PixelRect expected;
};

TEST(Geometry, PicksWholeScalingsOrTheLargestExactShape) {
  const PixelSize graphics{320, 200};
  const PixelSize text{720, 400};
  // Where no whole scaling serves, the result is the largest size of the exact shape in whole
  // pixels: in 1000 x 700 the height drops to 699, a multiple of 3, for a width of 932, and (1000
  // - 932) / 2 = 34. Square pixels in 500 x 400 give 8 * 62 by 5 * 62, and text in 960 x 720 gives
  // 9 * 106 by 5 * 106.
  const RectCase cases[] = {
      // 4:3: whole scalings are 5x by 6x steps.
      {graphics, false, {1600, 1200}, {0, 0, 1600, 1200}},
      {graphics, false, {1920, 1200}, {160, 0, 1600, 1200}},
      {graphics, false, {1700, 1300}, {50, 50, 1600, 1200}},
      {graphics, false, {3200, 2400}, {0, 0, 3200, 2400}},
      {graphics, false, {1920, 1080}, {240, 0, 1440, 1080}},
      {graphics, false, {3840, 2160}, {480, 0, 2880, 2160}},
      {graphics, false, {960, 720}, {0, 0, 960, 720}},
      {graphics, false, {1000, 700}, {34, 0, 932, 699}},
      // Square pixels: multiples of the picture, else 8:5.
      {graphics, true, {960, 600}, {0, 0, 960, 600}},
      {graphics, true, {1920, 1080}, {160, 40, 1600, 1000}},
      {graphics, true, {500, 400}, {2, 45, 496, 310}},
      // Text mode: 4:3 never reaches whole steps (20x by 27x).
      {text, false, {960, 720}, {0, 0, 960, 720}},
      {text, false, {1920, 1080}, {240, 0, 1440, 1080}},
      {text, true, {1440, 900}, {0, 50, 1440, 800}},
      {text, true, {960, 720}, {3, 95, 954, 530}},
      // Degenerate outputs.
      {graphics, false, {3, 2}, {0, 0, 3, 2}},
      {graphics, false, {0, 0}, {0, 0, 0, 0}},
  };
  for (const RectCase& c : cases) {
    const PixelRect rect = PictureRect(c.picture, c.square, c.output);
    EXPECT_EQ(rect, c.expected) << c.picture.width << "x" << c.picture.height
                                << (c.square ? " square in " : " 4:3 in ") << c.output.width << "x"
                                << c.output.height << " gave " << rect.x << "," << rect.y << " "
                                << rect.width << "x" << rect.height;
  }
}

// Sweeps many drawable sizes for the rules that hold whatever the scaling. The steps of 37 and 41
// are primes, so the sizes fall on all kinds of remainders and not just on round ones.
TEST(Geometry, EveryRectangleFitsCentredAtItsShape) {
  for (const bool square : {false, true}) {
    for (const PixelSize picture : {kGraphicsPictureSize, kTextPictureSize}) {
      for (int width = 64; width <= 4000; width += 37) {
        for (int height = 40; height <= 2500; height += 41) {
          const PixelRect r = PictureRect(picture, square, {width, height});
          SCOPED_TRACE(::testing::Message() << width << "x" << height << " square " << square);
          ASSERT_GT(r.width, 0);
          ASSERT_LE(r.width, width);
          ASSERT_LE(r.height, height);
          // Integer division: when the space left over is odd, the extra pixel goes to the right
          // or to the bottom.
          ASSERT_EQ(r.x, (width - r.width) / 2);
          ASSERT_EQ(r.y, (height - r.height) / 2);
          if (square) {
            // Multiplied crosswise, the shape is compared exactly, with no quotient to round.
            ASSERT_EQ(static_cast<long long>(r.width) * picture.height,
                      static_cast<long long>(r.height) * picture.width);
          } else {
            ASSERT_EQ(r.width * 3, r.height * 4);
          }
          // Nothing much larger of the same shape would have fitted.
          ASSERT_TRUE(r.width * 4 >= width * 3 || r.height * 4 >= height * 3);
        }
      }
    }
  }
}

// One step of the scale is 320 x 240 at 4:3 and 320 x 200 with square pixels; the default is three
// steps at 4:3. A scale of 0 is taken as 1, so the window is never empty.
TEST(Geometry, DefaultWindowSizes) {
  EXPECT_EQ(DefaultWindowSize(), (PixelSize{960, 720}));
  EXPECT_EQ(DefaultWindowSize(1, false), (PixelSize{320, 240}));
  EXPECT_EQ(DefaultWindowSize(3, true), (PixelSize{960, 600}));
  EXPECT_EQ(DefaultWindowSize(5, false), (PixelSize{1600, 1200}));
  EXPECT_EQ(DefaultWindowSize(0, false), (PixelSize{320, 240}));
  EXPECT_EQ(PictureSize(VideoMode::kGraphics320x200), (PixelSize{320, 200}));
  EXPECT_EQ(PictureSize(VideoMode::kText80x25), (PixelSize{720, 400}));
}

TEST(Geometry, TheWindowFitsItsDisplay) {
  struct Case {
    // 0 means that no scale was asked for and one is to be chosen for the display.
    int asked;
    bool square;
    // The part of the display a window may take; 0 x 0 means that it is unknown, and then nothing
    // limits the scale.
    PixelSize usable;
    int scale;
  };
  // A scale asked for is lowered to the largest that fits: in 1920 x 1050, 4 * 240 = 960 fits and
  // 5 * 240 = 1200 does not, while square pixels allow 5 * 200 = 1000. With none asked for, the
  // choice does not fill the display: 1280 x 1024 would hold scale 4 but gets 3. The result is at
  // least 1, even where that is too large.
  const Case cases[] = {
      {0, false, {1920, 1050}, 3},   // a 1080p desktop with a panel: as always
      {0, false, {1280, 1024}, 3},   // Xvfb's default screen
      {0, false, {3840, 2160}, 6},   // 4K: 1920 x 1440
      {0, false, {2560, 1440}, 4},   // 1280 x 960
      {0, false, {1366, 740}, 3},    // 960 x 720 still fits, but only just
      {0, false, {1024, 600}, 2},    // a netbook: 640 x 480
      {0, false, {300, 200}, 1},     // nothing fits: the smallest
      {0, false, {0, 0}, 3},         // unknown: the default
      {16, false, {1920, 1050}, 4},  // --scale 16 on 1080p: 1280 x 960
      {16, true, {1920, 1050}, 5},   // square pixels: 1600 x 1000
      {2, false, {3840, 2160}, 2},   // an asked scale that fits is kept
      {9, false, {0, 0}, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FittedWindowScale(c.asked, c.square, c.usable), c.scale)
        << c.asked << (c.square ? " square " : " ") << c.usable.width << "x" << c.usable.height;
  }
}

// A rectangle within the limit comes back unchanged, origin included. A larger one shrinks by one
// factor for both sides and stays centred on where it was, not on the limit.
TEST(Geometry, FitWithinKeepsTheShapeCentred) {
  struct Case {
    PixelRect rect;
    PixelSize limit;
    PixelRect expected;
  };
  // In the tall case the height sets the factor: 10000 * 8192 / 30000 = 2730.67 is rounded to
  // 2731, then x is 100 + (10000 - 2731) / 2 = 3734 and y is (30000 - 8192) / 2 = 10904. The
  // original offset of 100 is kept in the sum. A rectangle without width gives the empty one,
  // though its height exceeds the limit.
  const Case cases[] = {
      {{5, 7, 640, 480}, {8192, 8192}, {5, 7, 640, 480}},               // fits: itself
      {{0, 0, 8192, 6144}, {8192, 8192}, {0, 0, 8192, 6144}},           // exactly at the limit
      {{0, 0, 32767, 24575}, {8192, 8192}, {12287, 9215, 8192, 6144}},  // a huge 4:3 area
      {{0, 0, 21845, 16384}, {16384, 16384}, {2730, 2048, 16384, 12288}},
      {{100, 0, 10000, 30000}, {8192, 8192}, {3734, 10904, 2731, 8192}},  // tall: height decides
      {{0, 0, 0, 100}, {10, 10}, {0, 0, 0, 0}},  // empty and too tall: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rect.width << "x" << c.rect.height);
    EXPECT_EQ(FitWithin(c.rect, c.limit), c.expected);
  }
}

}  // namespace
}  // namespace zeltran
