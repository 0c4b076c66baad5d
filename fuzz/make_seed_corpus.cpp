// Writes the fuzzers' seed corpus: the kinds of font file the tests load and
// reject (PSF1 and PSF2, plain and gzip-compressed, cut short, with absurd
// headers, a gzip bomb), Debian's own console fonts when installed, and the
// command lines the tests parse, the XScreenSaver files of the list's tests
// and the system's own. Usage: zeltran_fuzz_seeds OUTPUT_FOLDER
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "live/font_lookup.h"
#include "platform/psf_font.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Opening for output empties an existing file, so a rerun replaces the seed of that name. The
// folder must exist already. A file that cannot be opened fails the check below just as a failed
// write does, and ends the whole program with status 1.
void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "zeltran_fuzz_seeds: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

Bytes Gzip(const Bytes& plain) {
  z_stream stream{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip wrapper instead of its own.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY);
  // Asked after deflateInit2, because the bound depends on the settings made there. With that much
  // room a single deflate call with Z_FINISH can take the whole input, so no loop is needed; the
  // unused end is cut off afterwards.
  Bytes out(deflateBound(&stream, plain.size()));
  stream.next_in = const_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Each byte depends on its glyph, row and column, modulo 256. Bits past the glyph's width are not
// cleared: in a font 12 pixels wide the second byte of the first row is 101 + 1 = 0x66, whose low
// four bits are padding. The font fuzzer requires a loaded font to return them as zero.
Bytes Glyphs(int bytes_per_row, int height, int count) {
  Bytes bits;
  for (int g = 0; g < count; ++g) {
    for (int y = 0; y < height; ++y) {
      for (int b = 0; b < bytes_per_row; ++b) {
        bits.push_back(static_cast<std::uint8_t>(g * 13 + y * 7 + b * 101 + 1));
      }
    }
  }
  return bits;
}

// Rows are one byte, as PSF1 glyphs are 8 pixels wide. In the mode byte, bit 0 selects 512 glyphs
// instead of 256, and bit 1, set in both cases, announces a Unicode table.
Bytes Psf1(int height, bool has_512_glyphs) {
  Bytes bytes = {0x36, 0x04, static_cast<std::uint8_t>(has_512_glyphs ? 0x03 : 0x02),
                 static_cast<std::uint8_t>(height)};
  const Bytes bits = Glyphs(1, height, has_512_glyphs ? 512 : 256);
  bytes.insert(bytes.end(), bits.begin(), bits.end());
  // One byte follows the glyphs where the table belongs: at height 16 with 256 glyphs the file has
  // 4 + 4096 + 1 = 4101 bytes.
  bytes.push_back(0xFF);
  return bytes;
}

// Least significant byte first, whatever the host's own order: 300 (0x12C) becomes 2C 01 00 00.
// The four bytes must exist already, since nothing here grows the vector.
void Put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The header fields are written as given, however absurd, while the file itself stays small. A
// glyph_bytes of 0 means the matching size: 12x16 pixels take 16 rows of 2 bytes, 32 in all.
// Another value changes only the field, not the glyph data.
Bytes Psf2(std::uint32_t header_bytes, std::uint32_t count, std::uint32_t height,
           std::uint32_t width, std::uint32_t glyph_bytes = 0) {
  const std::uint32_t row = (width + 7) / 8;
  if (glyph_bytes == 0) glyph_bytes = height * row;
  // The fields below fill 32 bytes, so the buffer is never shorter. A claimed header of 40 gets 8
  // filler bytes and its glyphs start at 40; a claim of 16 or 1 << 30 appears only in the field.
  Bytes bytes(header_bytes >= 32 && header_bytes <= 64 ? header_bytes : 32, 0xEE);
  const std::uint8_t magic[] = {0x72, 0xB5, 0x4A, 0x86};
  std::copy(std::begin(magic), std::end(magic), bytes.begin());
  Put32(bytes, 4, 0);
  Put32(bytes, 8, header_bytes);
  Put32(bytes, 12, 0);
  Put32(bytes, 16, count);
  Put32(bytes, 20, glyph_bytes);
  Put32(bytes, 24, height);
  Put32(bytes, 28, width);
  // Keeps a count of 0xFFFFFFFF from using up memory and the casts to int in range; such a seed is
  // a header alone. A width of 0 passes the test but adds nothing, its rows having no bytes.
  if (count <= 512 && height <= 64 && width <= 64) {
    const Bytes bits =
        Glyphs(static_cast<int>(row), static_cast<int>(height), static_cast<int>(count));
    bytes.insert(bytes.end(), bits.begin(), bits.end());
  }
  return bytes;
}

// Takes a copy, so the caller's font stays whole for the next seed. The size must not exceed the
// input's, or resize would pad with zeros instead of cutting.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes Join(const Bytes& first, const Bytes& second) {
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  return joined;
}

// The form the command line fuzzer splits again: a NUL between arguments and none after the last.
// "--scale" and "0" give 7 + 1 + 1 = 9 bytes; no arguments give an empty file, which the fuzzer
// turns back into an empty list.
Bytes Arguments(std::initializer_list<const char*> arguments) {
  Bytes bytes;
  for (const char* argument : arguments) {
    if (!bytes.empty()) bytes.push_back(0);
    for (const char* c = argument; *c != '\0'; ++c) bytes.push_back(static_cast<std::uint8_t>(*c));
  }
  return bytes;
}

void WriteFontSeeds(const fs::path& folder) {
  const Bytes psf1 = Psf1(16, false);
  const Bytes psf2 = Psf2(32, 256, 16, 12);
  // Many of these sit right at a boundary: 31 bytes of a 32-byte header, 255 of 256 glyphs, one
  // byte more than kMaxFontBytes once unpacked. Cutting 4 bytes off a gzip file removes the length
  // that ends it, and the two members unpack to the same bytes as psf1.
  const struct {
    const char* name;
    Bytes bytes;
  } seeds[] = {
      {"psf1-8x16.psf", psf1},
      {"psf1-512-8x14.psf.gz", Gzip(Psf1(14, true))},
      {"psf2-12x16.psf", psf2},
      {"psf2-17x9-300-long-header.psf.gz", Gzip(Psf2(40, 300, 9, 17))},
      {"psf2-8x8.psf", Psf2(32, 256, 8, 8)},
      {"empty.psf", {}},
      {"empty.psf.gz", Gzip({})},
      {"bad-magic.psf", Bytes(64, 0x36)},
      {"psf1-header-cut.psf", {0x36, 0x04, 0x00}},
      {"psf1-glyphs-cut.psf", Cut(psf1, 4 + 255 * 16)},
      {"psf1-zero-height.psf", {0x36, 0x04, 0x00, 0x00}},
      {"psf2-header-cut.psf", Cut(psf2, 31)},
      {"psf2-short-header.psf", Psf2(16, 256, 16, 12)},
      {"psf2-huge-header.psf", Psf2(1u << 30, 256, 16, 12)},
      {"psf2-glyph-size.psf", Psf2(32, 256, 16, 12, 16)},
      {"psf2-absurd-count.psf", Psf2(32, 0xFFFFFFFF, 16, 12)},
      {"psf2-zero-width.psf", Psf2(32, 256, 16, 0)},
      {"gzip-cut.psf.gz", Cut(Gzip(psf1), Gzip(psf1).size() - 4)},
      {"gzip-two-members.psf.gz",
       Join(Gzip(Cut(psf1, 1000)), Gzip(Bytes(psf1.begin() + 1000, psf1.end())))},
      {"gzip-trailing-bytes.psf.gz", Join(Gzip(psf1), {0x00, 0x01, 0x02})},
      {"gzip-bomb.psf.gz", Gzip(Bytes(zeltran::kMaxFontBytes + 1, 0))},
  };
  for (const auto& seed : seeds) Write(folder / seed.name, seed.bytes);
  // These copies are optional: a font that is not installed only sets the error code, and the
  // other seeds stand without it.
  for (const std::string_view system_font :
       {zeltran::kDefaultTextFontPath, zeltran::kDefaultGraphicsFontPath}) {
    std::error_code ignored;
    fs::copy_file(system_font, folder / fs::path(system_font).filename(),
                  fs::copy_options::overwrite_existing, ignored);
  }
}

void WriteCommandLineSeeds(const fs::path& folder) {
  const Bytes seeds[] = {
      Arguments({}),
      Arguments(
          {"--seed", "0x2A1E0C07", "--record", "loop.gif", "--scene", "3", "--phase", "sweeping"}),
      Arguments({"--fullscreen", "--scale", "2", "--square-pixels"}),
      Arguments({"--seed", "4294967295", "--render", "a.png", "--scene", "1000000"}),
      Arguments({"--seed", "4294967296"}),
      Arguments({"--seed", "twelve"}),
      Arguments({"--render", "a.png", "--scene", "0"}),
      Arguments({"--scene", "2"}),
      Arguments({"--phase", "sweeping"}),
      Arguments({"--render", "a.png", "--record", "b.gif"}),
      Arguments({"--render", "a.png", "--fullscreen"}),
      Arguments({"--scale", "0"}),
      Arguments({"--text-font", "/a.psf", "--graphics-font", "/b.psf"}),
      Arguments({"--help"}),
      Arguments({"--version"}),
      Arguments({"--bogus"}),
      Arguments({"--seed=7", "--scale=16"}),
      // The options added since.
      Arguments({"--render", "a.png", "--size", "640x480"}),
      Arguments({"--record", "a.gif", "--size", "16x16384"}),
      Arguments({"--hires", "--fullscreen"}),
      Arguments({"--terminal-colors", "palette"}),
      Arguments({"-root", "--advance", "30,6", "--advance", ",10"}),
      Arguments({"--window-id", "0x2a00007", "--advance", "0"}),
      Arguments({"--terminal", "--hires"}),
      Arguments({"--root", "--square-pixels", "--text-font", "/a.psf"}),
      Arguments({"--show", "show.mkv", "--seconds", "2.5", "--chroma", "444", "--text-font", "/a"}),
      Arguments({"--record", "loop.webm", "--size", "640x480", "--chroma", "420"}),
  };
  int number = 0;
  // The name is the seed's place in the list, counted from 1, so a seed inserted in the middle
  // renames those after it.
  for (const Bytes& seed : seeds) Write(folder / ("arguments-" + std::to_string(++number)), seed);
}

void WriteXScreenSaverListSeeds(const fs::path& folder) {
  // Neighbouring literals without a comma form one file. A doubled backslash before n stays in the
  // file as two characters, whereas a plain \n ends the line there.
  const std::string seeds[] = {
      // The shape XScreenSaver writes, and its settings tool's other resources.
      "# XScreenSaver Preferences File\ntimeout:\t0:10:00\nmode:\t\tone\nselected:\t2\n"
      "programs:\t\t\t\t\t\t\t\t      \\\n"
      "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n"
      "- GL: \t\t\t\tsuperquadrics -root\t\t\t    \\n\\\n"
      "\t\t\t\tdeco -root\t\t\t\t    \\n\n\npointerPollTime:    0:00:05\n",
      // Already listed, enabled or not, by name or path.
      "programs: \\\n  \"ZELTRAN\"  zeltran --root \\n\\\n  maze -root \\n\n",
      "programs: - /usr/libexec/xscreensaver/zeltran --root --hires \\n\n",
      // Lists of other shapes: on the key's line, empty, one line, no newline.
      "programs: maze -root \\n\\\n deco -root\n",
      "programs:\n",
      "programs: maze -root",
      "  programs:   \\\n\\\n",
      // The system's file.
      "*programs: \\\n  maze --root \\n\\\n  GL: \"Qix\" qix -root \\n\n",
      "XScreenSaver.programs: qix -root \\n\n",
      "*timeout: 10\n",
  };
  int number = 0;
  for (const std::string& seed : seeds) {
    Write(folder / ("list-" + std::to_string(++number)), Bytes(seed.begin(), seed.end()));
  }
  std::error_code ignored;
  fs::copy_file("/etc/X11/app-defaults/XScreenSaver", folder / "app-defaults",
                fs::copy_options::overwrite_existing, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zeltran_fuzz_seeds OUTPUT_FOLDER\n", stderr);
    return 2;
  }
  const fs::path out = argv[1];
  // Made before the writers run, because Write cannot create a folder. Folders left by an earlier
  // run are accepted.
  fs::create_directories(out / "psf_font");
  fs::create_directories(out / "command_line");
  fs::create_directories(out / "xscreensaver_list");
  WriteFontSeeds(out / "psf_font");
  WriteCommandLineSeeds(out / "command_line");
  WriteXScreenSaverListSeeds(out / "xscreensaver_list");
  return 0;
}
