#include "platform/psf_font.h"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

namespace zeltran {
namespace {

constexpr std::array<std::uint8_t, 2> kPsf1Magic = {0x36, 0x04};
constexpr std::array<std::uint8_t, 4> kPsf2Magic = {0x72, 0xB5, 0x4A, 0x86};
constexpr std::size_t kPsf1HeaderBytes = 4;
constexpr std::size_t kPsf2HeaderBytes = 32;
constexpr std::uint8_t kPsf1Mode512 = 0x01;
// A font of the largest accepted glyph count and size, with room for its
// Unicode table; anything longer is not a font.
constexpr std::size_t kMaxFileBytes = 64u << 20;

std::string Describe(std::string_view source, std::string_view problem) {
  std::string message = "font ";
  message += source;
  message += ": ";
  message += problem;
  return message;
}

std::filesystem::path PathFromEnvironment(std::string_view variable, std::string_view fallback) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value != nullptr && *value != '\0') return value;
  return std::filesystem::path(fallback);
}

struct GzCloser {
  void operator()(gzFile file) const { gzclose(file); }
};
using GzFilePtr = std::unique_ptr<gzFile_s, GzCloser>;

// The whole file, decompressed if it is gzip data (gzread passes plain files
// through unchanged).
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path,
                                        const std::string& source) {
  GzFilePtr file(gzopen(path.c_str(), "rb"));
  if (!file) throw FontError(Describe(source, "cannot be opened"));
  std::vector<std::uint8_t> data;
  constexpr std::size_t kChunkBytes = 64 * 1024;
  for (;;) {
    const std::size_t used = data.size();
    data.resize(used + kChunkBytes);
    const int got = gzread(file.get(), data.data() + used, kChunkBytes);
    if (got < 0) {
      int code = Z_OK;
      throw FontError(
          Describe(source, std::string("cannot be read: ") + gzerror(file.get(), &code)));
    }
    data.resize(used + static_cast<std::size_t>(got));
    if (got == 0) break;
    if (data.size() > kMaxFileBytes) throw FontError(Describe(source, "file is too large"));
  }
  // A gzip stream cut short reads as far as it goes; closing reports it.
  if (gzclose(file.release()) != Z_OK) {
    throw FontError(Describe(source, "compressed data is truncated or damaged"));
  }
  return data;
}

std::uint32_t ReadLittleEndian32(const std::vector<std::uint8_t>& data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset]) |
         static_cast<std::uint32_t>(data[offset + 1]) << 8 |
         static_cast<std::uint32_t>(data[offset + 2]) << 16 |
         static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

template <std::size_t N>
bool StartsWith(const std::vector<std::uint8_t>& data, const std::array<std::uint8_t, N>& magic) {
  if (data.size() < N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (data[i] != magic[i]) return false;
  }
  return true;
}

// The glyph bitmaps, after checking that the file holds all of them.
std::vector<std::uint8_t> GlyphData(const std::vector<std::uint8_t>& data, std::size_t offset,
                                    std::uint64_t glyph_count, std::uint64_t glyph_bytes,
                                    const std::string& source) {
  const std::uint64_t needed = glyph_count * glyph_bytes;
  if (data.size() - offset < needed) {
    throw FontError(Describe(source, "truncated: " + std::to_string(glyph_count) + " glyphs of " +
                                         std::to_string(glyph_bytes) + " bytes need " +
                                         std::to_string(offset + needed) + " bytes, the file has " +
                                         std::to_string(data.size())));
  }
  const auto first = data.begin() + static_cast<std::ptrdiff_t>(offset);
  return {first, first + static_cast<std::ptrdiff_t>(needed)};
}

void CheckDimension(const char* name, std::uint64_t value, const std::string& source) {
  if (value == 0 || value > static_cast<std::uint64_t>(BitmapFont::kMaxDimension)) {
    throw FontError(Describe(source, std::string("glyph ") + name + " " + std::to_string(value) +
                                         " is outside 1.." +
                                         std::to_string(BitmapFont::kMaxDimension)));
  }
}

}  // namespace

std::filesystem::path DefaultTextFontPath() {
  return PathFromEnvironment(kTextFontEnvironmentVariable, kDefaultTextFontPath);
}

std::filesystem::path DefaultGraphicsFontPath() {
  return PathFromEnvironment(kGraphicsFontEnvironmentVariable, kDefaultGraphicsFontPath);
}

std::string MissingFontHint() {
  std::string hint = "the fonts come from the system: install Debian's console-data package ";
  hint += "(apt-get install console-data), or point ";
  hint += kTextFontEnvironmentVariable;
  hint += " and ";
  hint += kGraphicsFontEnvironmentVariable;
  hint += " at PSF fonts";
  return hint;
}

BitmapFont BitmapFont::Load(const std::filesystem::path& path) {
  std::string source = "'";
  source += path.string();
  source += '\'';
  const std::vector<std::uint8_t> data = ReadWholeFile(path, source);

  if (StartsWith(data, kPsf1Magic)) {
    if (data.size() < kPsf1HeaderBytes) throw FontError(Describe(source, "truncated PSF1 header"));
    const int glyph_count = (data[2] & kPsf1Mode512) != 0 ? 512 : 256;
    const int height = data[3];
    CheckDimension("height", static_cast<std::uint64_t>(height), source);
    return BitmapFont(source, 8, height,
                      GlyphData(data, kPsf1HeaderBytes, static_cast<std::uint64_t>(glyph_count),
                                static_cast<std::uint64_t>(height), source));
  }

  if (StartsWith(data, kPsf2Magic)) {
    if (data.size() < kPsf2HeaderBytes) throw FontError(Describe(source, "truncated PSF2 header"));
    const std::uint32_t version = ReadLittleEndian32(data, 4);
    const std::uint32_t header_bytes = ReadLittleEndian32(data, 8);
    const std::uint32_t glyph_count = ReadLittleEndian32(data, 16);
    const std::uint32_t glyph_bytes = ReadLittleEndian32(data, 20);
    const std::uint32_t height = ReadLittleEndian32(data, 24);
    const std::uint32_t width = ReadLittleEndian32(data, 28);
    if (version != 0) {
      throw FontError(Describe(source, "unsupported PSF2 version " + std::to_string(version)));
    }
    if (header_bytes < kPsf2HeaderBytes || header_bytes > data.size()) {
      throw FontError(Describe(source, "PSF2 header size " + std::to_string(header_bytes) +
                                           " is impossible for a file of " +
                                           std::to_string(data.size()) + " bytes"));
    }
    CheckDimension("width", width, source);
    CheckDimension("height", height, source);
    if (glyph_bytes != height * ((width + 7) / 8)) {
      throw FontError(Describe(source, "glyph size " + std::to_string(glyph_bytes) +
                                           " bytes does not match " + std::to_string(width) +
                                           " x " + std::to_string(height) + " pixels"));
    }
    if (glyph_count < kMinGlyphCount || glyph_count > kMaxGlyphCount) {
      throw FontError(Describe(source, "glyph count " + std::to_string(glyph_count) +
                                           " is outside " + std::to_string(kMinGlyphCount) + ".." +
                                           std::to_string(kMaxGlyphCount)));
    }
    return BitmapFont(source, static_cast<int>(width), static_cast<int>(height),
                      GlyphData(data, header_bytes, glyph_count, glyph_bytes, source));
  }

  if (data.size() < kPsf2Magic.size()) {
    throw FontError(Describe(
        source, "only " + std::to_string(data.size()) + " bytes long, too short for a PSF font"));
  }
  throw FontError(Describe(source, "not a PSF1 or PSF2 font (bad magic number)"));
}

BitmapFont::BitmapFont(int width, int height, std::vector<std::uint8_t> bits)
    : BitmapFont("(in memory)", width, height, std::move(bits)) {}

BitmapFont::BitmapFont(std::string_view source, int width, int height,
                       std::vector<std::uint8_t> bits)
    : width_(width),
      height_(height),
      bytes_per_row_((width + 7) / 8),
      glyph_count_(0),
      bits_(std::move(bits)) {
  const std::string name(source);
  CheckDimension("width", static_cast<std::uint64_t>(width < 0 ? 0 : width), name);
  CheckDimension("height", static_cast<std::uint64_t>(height < 0 ? 0 : height), name);
  const std::size_t glyph_bytes = static_cast<std::size_t>(bytes_per_row_ * height_);
  if (bits_.size() % glyph_bytes != 0) {
    throw FontError(Describe(name, std::to_string(bits_.size()) +
                                       " bytes are not a whole number of " +
                                       std::to_string(glyph_bytes) + "-byte glyphs"));
  }
  const std::size_t count = bits_.size() / glyph_bytes;
  if (count < static_cast<std::size_t>(kMinGlyphCount) ||
      count > static_cast<std::size_t>(kMaxGlyphCount)) {
    throw FontError(Describe(name, "glyph count " + std::to_string(count) + " is outside " +
                                       std::to_string(kMinGlyphCount) + ".." +
                                       std::to_string(kMaxGlyphCount)));
  }
  glyph_count_ = static_cast<int>(count);
  // Keep the padding bits at the end of each row clear, so that whole bytes
  // can be drawn without masking.
  if (width_ % 8 != 0) {
    const auto keep = static_cast<std::uint8_t>(0xFF << (8 - width_ % 8));
    for (std::size_t last = static_cast<std::size_t>(bytes_per_row_ - 1); last < bits_.size();
         last += static_cast<std::size_t>(bytes_per_row_)) {
      bits_[last] &= keep;
    }
  }
}

}  // namespace zeltran
