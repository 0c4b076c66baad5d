/*
 * Turns the bytes of a PSF1 or PSF2 file into a BitmapFont. Load reads the file into memory and
 * passes it to Parse, which unpacks gzip data first and then picks the header layout by magic
 * number. Header fields are checked before any size computed from them is used to copy the glyphs
 * out, and the private constructor checks the resulting set once more and clears its padding bits.
 * The quoted source name travels through all these steps, so that the FontError thrown for a bad
 * file can say which one it was.
 */
#include "platform/psf_font.h"

#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<zlib.h>)
#include <zlib.h>
// Selects which of the two Decompress definitions is built; Parse calls either one the same way.
#define ZELTRAN_HAS_ZLIB 1
#endif

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "host/files.h"
#include "host/utf8_path.h"
#include "platform/one_line.h"

namespace zeltran {
namespace {

constexpr std::array<std::uint8_t, 2> kPsf1Magic = {0x36, 0x04};
constexpr std::array<std::uint8_t, 4> kPsf2Magic = {0x72, 0xB5, 0x4A, 0x86};
constexpr std::size_t kPsf1HeaderBytes = 4;
constexpr std::size_t kPsf2HeaderBytes = 32;
// A bit of the mode byte at offset 2 of a PSF1 header: set for 512 glyphs, clear for 256.
constexpr std::uint8_t kPsf1Mode512 = 0x01;

std::string Describe(std::string_view source, std::string_view problem) {
  std::string message = "font ";
  message += source;
  message += ": ";
  message += problem;
  return message;
}

// The shift drops any fraction of a MiB; kMaxFontBytes, 4 << 20, comes out as "4 MiB".
std::string MebibytesText(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The whole file, at most kMaxFontBytes of it.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path,
                                        const std::string& source) {
  const int fd = host::OpenForReading(path);
  // errno still holds the reason for the failed open here, so both branches read it before
  // anything else can change it.
  if (fd < 0 && errno == EISDIR) throw FontError(Describe(source, "is a folder, not a font file"));
  if (fd < 0) {
    throw FontError(Describe(source, std::string("cannot be opened: ") + std::strerror(errno)));
  }
  // Closes the descriptor on every way out, the throws below included. It is created only once fd
  // is known to be valid.
  struct DescriptorCloser {
    int fd;
    ~DescriptorCloser() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  // Opening a folder for reading can succeed on POSIX systems, so the open alone does not rule one
  // out. If fstat itself fails, reading goes ahead and read reports what is wrong.
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    throw FontError(Describe(source, "is a folder, not a font file"));
  }
  std::vector<std::uint8_t> data;
  constexpr std::size_t kChunkBytes = 64 * 1024;
  for (;;) {
    const std::size_t used = data.size();
    // Tested before each read, so an endless source is stopped at most one chunk past the limit. A
    // file of exactly kMaxFontBytes passes: the next read returns 0 and ends the loop.
    if (used > kMaxFontBytes) {
      throw FontError(Describe(source, "file is larger than " + MebibytesText(kMaxFontBytes) +
                                           ", too large "
                                           "for a font"));
    }
    data.resize(used + kChunkBytes);
    const ssize_t got = ::read(fd, data.data() + used, kChunkBytes);
    if (got < 0) {
      // A signal interrupted the read before it delivered anything: take back the unused chunk and
      // try again.
      if (errno == EINTR) {
        data.resize(used);
        continue;
      }
      throw FontError(Describe(source, std::string("cannot be read: ") + std::strerror(errno)));
    }
    // A read may return less than a chunk before the end of the file, so the buffer is trimmed to
    // what arrived and only a count of 0 ends the loop.
    data.resize(used + static_cast<std::size_t>(got));
    if (got == 0) return data;
  }
}

// The size test comes first, so empty and one-byte input counts as not compressed.
bool IsGzip(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

#ifdef ZELTRAN_HAS_ZLIB
// A deleter that frees only zlib's internal state; the z_stream itself is a local variable of
// Decompress.
struct InflateEnder {
  void operator()(z_stream* stream) const noexcept { inflateEnd(stream); }
};

// The data of every gzip member in `compressed`, at most kMaxFontBytes of it.
// As gzip itself does, anything after the last member that is not another
// member is ignored.
std::vector<std::uint8_t> Decompress(std::span<const std::uint8_t> compressed,
                                     const std::string& source) {
  z_stream stream{};
  // 16 + 15: gzip framing around a deflate stream with the largest window.
  if (inflateInit2(&stream, 16 + 15) != Z_OK) {
    throw FontError(Describe(source, "cannot start decompressing"));
  }
  // Must follow the successful inflateInit2, and from here on releases zlib's state on return and
  // on every throw.
  const std::unique_ptr<z_stream, InflateEnder> ender(&stream);
  // zlib declares its input pointer without const by default, but inflate does not write through
  // it.
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());

  std::vector<std::uint8_t> data;
  constexpr std::size_t kChunkBytes = 64 * 1024;
  for (;;) {
    const std::size_t used = data.size();
    data.resize(used + kChunkBytes);
    stream.next_out = data.data() + used;
    stream.avail_out = static_cast<uInt>(kChunkBytes);
    const int result = inflate(&stream, Z_NO_FLUSH);
    // avail_out is now the space left over: if inflate wrote 1000 bytes, 64536 remain and the
    // buffer ends at used + 1000.
    data.resize(used + kChunkBytes - stream.avail_out);
    if (data.size() > kMaxFontBytes) {
      throw FontError(Describe(source, "decompresses to more than " + MebibytesText(kMaxFontBytes) +
                                           ", too large for a font"));
    }
    if (result == Z_STREAM_END) {
      // inflate leaves next_in just past the member it finished. If another gzip header follows,
      // the reset keeps that input position, and the next member's data is appended to the same
      // buffer.
      const std::span<const std::uint8_t> rest(stream.next_in, stream.avail_in);
      if (!IsGzip(rest)) return data;
      if (inflateReset(&stream) != Z_OK) {
        throw FontError(Describe(source, "compressed data is damaged"));
      }
      continue;
    }
    // Some progress was made, so go round again with a fresh output chunk; once nothing more can
    // be done, inflate returns Z_BUF_ERROR instead.
    if (result == Z_OK) continue;
    // Z_BUF_ERROR: no progress is possible, so the input ran out mid-stream.
    throw FontError(Describe(source, result == Z_BUF_ERROR
                                         ? "compressed data is truncated or damaged"
                                         : std::string("compressed data is damaged: ") +
                                               (stream.msg != nullptr ? stream.msg : "error")));
  }
}
#else
// A build without zlib (the page, whose fonts are unpacked when it is built).
std::vector<std::uint8_t> Decompress(std::span<const std::uint8_t>, const std::string& source) {
  throw FontError(Describe(source, "is compressed, and this build reads only uncompressed fonts"));
}
#endif

// The caller must have checked that offset + 4 bytes exist. Each byte is widened to unsigned
// before its shift, because a byte of 0x80 or more shifted by 24 would not fit a signed int. The
// bytes 20 00 00 00 give 32.
std::uint32_t ReadLittleEndian32(std::span<const std::uint8_t> data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset]) |
         static_cast<std::uint32_t>(data[offset + 1]) << 8 |
         static_cast<std::uint32_t>(data[offset + 2]) << 16 |
         static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

template <std::size_t N>
bool StartsWith(std::span<const std::uint8_t> data, const std::array<std::uint8_t, N>& magic) {
  if (data.size() < N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (data[i] != magic[i]) return false;
  }
  return true;
}

// The glyph bitmaps, after checking that the file holds all of them.
std::vector<std::uint8_t> GlyphData(std::span<const std::uint8_t> data, std::size_t offset,
                                    std::uint64_t glyph_count, std::uint64_t glyph_bytes,
                                    const std::string& source) {
  // Parse limits the factors beforehand: at most 65536 glyphs of 64 x 8 = 512 bytes, or 2^25
  // bytes, far from overflowing.
  const std::uint64_t needed = glyph_count * glyph_bytes;
  // The subtraction is unsigned and would wrap if offset lay past the end, so callers check the
  // header size first. Bytes after the glyphs, such as a PSF Unicode table, are allowed and
  // ignored.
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

BitmapFont BitmapFont::Load(const std::filesystem::path& path) {
  // The name is cleaned and quoted here, once; Parse and the helpers put it into messages as they
  // get it.
  std::string source = "'";
  source += OneLine(Utf8FromPath(path));
  source += '\'';
  // The temporary vector lives until Parse returns, and Parse copies the glyphs out, so the font
  // keeps no reference to the file's bytes.
  return Parse(ReadFileBytes(path, source), source);
}

BitmapFont BitmapFont::Parse(std::span<const std::uint8_t> file_bytes,
                             std::string_view source_name) {
  const std::string source(source_name);
  // Declared outside the branch because data may point into it until the end of the function.
  std::vector<std::uint8_t> decompressed;
  std::span<const std::uint8_t> data = file_bytes;
  if (IsGzip(file_bytes)) {
    decompressed = Decompress(file_bytes, source);
    data = decompressed;
  }

  if (StartsWith(data, kPsf1Magic)) {
    // The magic takes only two bytes, so a file of two or three bytes gets this far and must be
    // stopped before bytes 2 and 3 are read.
    if (data.size() < kPsf1HeaderBytes) throw FontError(Describe(source, "truncated PSF1 header"));
    const int glyph_count = (data[2] & kPsf1Mode512) != 0 ? 512 : 256;
    const int height = data[3];
    CheckDimension("height", static_cast<std::uint64_t>(height), source);
    // PSF1 glyphs are 8 pixels wide, one byte per row, so the height is also the glyph size: 256
    // glyphs of height 16 need 4096 bytes after the 4-byte header.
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
    // The glyphs start where the header says it ends, which may be beyond the 32 bytes known here.
    // The upper bound keeps GlyphData's subtraction from wrapping.
    if (header_bytes < kPsf2HeaderBytes || header_bytes > data.size()) {
      throw FontError(Describe(source, "PSF2 header size " + std::to_string(header_bytes) +
                                           " is impossible for a file of " +
                                           std::to_string(data.size()) + " bytes"));
    }
    // Both dimensions are limited to 64 before they are multiplied below, so the 32-bit product
    // cannot overflow.
    CheckDimension("width", width, source);
    CheckDimension("height", height, source);
    // Rows are padded to whole bytes: 12 x 24 pixels take 2 bytes a row and 48 bytes a glyph.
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

  // Reached only when neither magic matched; a file under four bytes gets a message about its
  // length instead of its magic number.
  if (data.size() < kPsf2Magic.size()) {
    throw FontError(Describe(
        source, "only " + std::to_string(data.size()) + " bytes long, too short for a PSF font"));
  }
  throw FontError(Describe(source, "not a PSF1 or PSF2 font (bad magic number)"));
}

BitmapFont::BitmapFont(int width, int height, std::vector<std::uint8_t> bits)
    : BitmapFont("(in memory)", width, height, std::move(bits)) {}

// Both Parse and the public constructor end here, so the class's size rules hold however a font is
// made. glyph_count_ stays 0 until the data has passed the checks.
BitmapFont::BitmapFont(std::string_view source, int width, int height,
                       std::vector<std::uint8_t> bits)
    : width_(width),
      height_(height),
      bytes_per_row_((width + 7) / 8),
      glyph_count_(0),
      bits_(std::move(bits)) {
  const std::string name(source);
  // A negative size is passed on as 0, which is rejected, instead of turning into a huge unsigned
  // number in the message.
  CheckDimension("width", static_cast<std::uint64_t>(width < 0 ? 0 : width), name);
  CheckDimension("height", static_cast<std::uint64_t>(height < 0 ? 0 : height), name);
  const std::size_t glyph_bytes = static_cast<std::size_t>(bytes_per_row_ * height_);
  // The dimension checks above guarantee a divisor of at least 1. Empty data passes this test with
  // a count of 0 and fails the minimum below.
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
    // For a width of 12, 12 % 8 is 4 and the mask is 0xF0. The loop then visits the last byte of
    // each row of every glyph: 1, 3, 5 and so on at two bytes a row.
    const auto keep = static_cast<std::uint8_t>(0xFF << (8 - width_ % 8));
    for (std::size_t last = static_cast<std::size_t>(bytes_per_row_ - 1); last < bits_.size();
         last += static_cast<std::size_t>(bytes_per_row_)) {
      bits_[last] &= keep;
    }
  }
}

}  // namespace zeltran
