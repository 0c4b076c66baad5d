// The exporters, checked by reading their files back with libpng and giflib.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tbb/task_arena.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "export/atomic_file.h"
#include "export/gif_export.h"
#include "export/png_export.h"
#include "platform/hardware.h"

#include "scratch_directory.h"

namespace zeltran {
namespace {

using zeltran::testing::ScratchDirectory;

namespace fs = std::filesystem;

// ---------------------------------------------------------------- fixtures

FramebufferArray NoiseIndices(std::uint32_t seed) {
  // The standard fixes the sequence of mt19937, so a seed yields the same bytes on every run and
  // platform. The low byte spreads the indices over the full range 0 to 255.
  std::mt19937 random(seed);
  FramebufferArray indices;
  for (auto& index : indices) index = static_cast<std::uint8_t>(random() & 0xFF);
  return indices;
}

// Smooth diagonal bands, in contrast to the noise: the index grows by 1 per column and 3 per row
// and wraps at 256. At x = 10, y = 2 it is 16.
FramebufferArray BandIndices() {
  FramebufferArray indices;
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      indices[y * kScreenWidth + x] = static_cast<std::uint8_t>((x + 3 * y) & 0xFF);
    }
  }
  return indices;
}

DacArray NoiseDac(std::uint32_t seed) {
  std::mt19937 random(seed);
  DacArray dac;
  for (auto& color : dac) {
    // The remainder keeps each component within the DAC's 6-bit range, 0 to 63. A braced list is
    // evaluated left to right, so red, green and blue draw from the generator in a fixed order;
    // plain function arguments would not promise that.
    color = ColorTriple{static_cast<std::uint8_t>(random() % 64),
                        static_cast<std::uint8_t>(random() % 64),
                        static_cast<std::uint8_t>(random() % 64)};
  }
  return dac;
}

// Every 6-bit value in every component, in different registers per component.
DacArray RampDac() {
  DacArray dac;
  for (int i = 0; i < kDacRegisterCount; ++i) {
    // Register 70, for example, gets red 6, green 57 and blue 17. Since the three components
    // differ in most registers, swapped channels or shifted registers show up as mismatches.
    dac[i] = ColorTriple{static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>(63 - i % 64),
                         static_cast<std::uint8_t>((i / 4) % 64)};
  }
  return dac;
}

// The program's colour cycling: registers 1..255 rotated by `steps`.
DacArray Rotated(const DacArray& dac, int steps) {
  DacArray rotated = dac;
  // Both iterators start past register 0, which therefore stays put. With one step, register 1
  // takes the colour of register 2, and register 255 takes the old colour of register 1. The
  // remainder keeps the middle iterator in range, so 255 steps change nothing; steps must not be
  // negative.
  std::rotate(rotated.begin() + 1, rotated.begin() + 1 + steps % 255, rotated.end());
  return rotated;
}

// A file that cannot be opened reads as an empty string, with no failure reported. Tests that
// compare two files must therefore rule out empty contents themselves.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& contents) {
  // The temporary stream is flushed and closed at the end of this statement, so the contents are
  // in the file when the function returns. An existing file is truncated first.
  std::ofstream(path, std::ios::binary) << contents;
}

// Names of the direct entries, hidden ones included, so a temporary file left behind appears in
// the list and fails the comparison.
std::vector<std::string> Listing(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order; sorting lets the tests compare against fixed
  // lists.
  std::sort(names.begin(), names.end());
  return names;
}

// The exact message expected of an ExportError that comes from a system error: the path as it was
// passed in, then the text for the errno value.
std::string CannotWrite(const fs::path& path, int error) {
  return "cannot write " + path.string() + ": " + std::strerror(error);
}

// Lowers the file size limit so that writes fail with EFBIG part-way through.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG instead, so it has to be ignored before the limit goes down.
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit changes. The hard limit stays as it was, which lets the destructor raise
    // the soft one again without privileges.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Undoes the constructor in reverse: the limit goes up before the signal regains its handler, so
  // no write can meet the low limit with the deadly default in force. Both settings belong to the
  // whole process, not just to this thread.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  // A copy would restore the settings a second time, perhaps in the middle of another guard's
  // scope.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_handler_ = SIG_DFL;
};

class UmaskGuard {
 public:
  // umask can only be read by setting it, and it returns the mask it replaces, so one call both
  // applies the new mask and saves the old. The mask is shared by all threads of the process.
  explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(saved_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t saved_;
};

// ---------------------------------------------------------------- PNG reading

// What the tests look at in a PNG. Plain data, filled behind libpng's setjmp.
struct RawPng {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  int interlace = 0;
  int palette_size = 0;
  // A copy, because the array that libpng hands out belongs to the info struct and goes away with
  // it.
  png_color palette[256] = {};
  bool has_phys = false;
  png_uint_32 phys_x = 0;
  png_uint_32 phys_y = 0;
  // Minus one is not a unit libpng defines, so a file without a pHYs chunk cannot pass for one
  // with an unknown unit.
  int phys_unit = -1;
  // Set only after the last row and the trailing chunks have been read without error.
  bool has_pixels = false;
  std::uint8_t pixels[kFramebufferSize] = {};
};

// Owns nothing with a destructor, so libpng's longjmp back here is well defined.
bool ReadPngGuarded(std::FILE* stream, png_structp png, png_infop info, RawPng* out) {
  // libpng reports an error by jumping back here, where setjmp then returns nonzero. Fields filled
  // before the error keep their values, so the caller has to discard the result.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, stream);
  png_read_info(png, info);
  png_get_IHDR(png, info, &out->width, &out->height, &out->bit_depth, &out->color_type,
               &out->interlace, nullptr, nullptr);
  png_colorp palette = nullptr;
  if (png_get_PLTE(png, info, &palette, &out->palette_size) != 0) {
    // The minimum bounds the copy by the size of the destination array, whatever count the file
    // gives.
    std::memcpy(out->palette, palette, sizeof(png_color) * std::min(out->palette_size, 256));
  }
  out->has_phys =
      png_get_pHYs(png, info, &out->phys_x, &out->phys_y, &out->phys_unit) == PNG_INFO_pHYs;
  // The row loop below relies on this check: 8-bit palette pixels take one byte each, so a row
  // fills exactly kScreenWidth bytes of the buffer, and without interlacing one pass over the rows
  // is enough.
  if (out->width != kScreenWidth || out->height != kScreenHeight || out->bit_depth != 8 ||
      out->color_type != PNG_COLOR_TYPE_PALETTE || out->interlace != PNG_INTERLACE_NONE) {
    // A picture of another format still counts as read. has_pixels stays false, and the test can
    // report which header field differs.
    return true;
  }
  for (int y = 0; y < kScreenHeight; ++y)
    png_read_row(png, out->pixels + y * kScreenWidth, nullptr);
  // Reads on to the IEND chunk, so damage after the last row also lands in the error branch,
  // before has_pixels is set.
  png_read_end(png, nullptr);
  out->has_pixels = true;
  return true;
}

// libpng's read handles, good for one file.
class PngReadHandles {
 public:
  // With no error callbacks given, libpng uses its own handler, which jumps to the buffer set by
  // setjmp. Either handle is null if its creation failed, and callers can test for that through
  // the accessors.
  PngReadHandles()
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {}
  // Frees both structs; libpng accepts null handles here, so a half-failed construction needs no
  // special case.
  ~PngReadHandles() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReadHandles(const PngReadHandles&) = delete;
  PngReadHandles& operator=(const PngReadHandles&) = delete;
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  // Must stay declared before info_, as members are initialised in declaration order and the info
  // struct is created from this handle.
  png_structp png_;
  png_infop info_;
};

// Returns null when the file cannot be opened, a handle cannot be made or libpng finds an error.
// The objects with destructors live in this function, outside the reach of the longjmp in
// ReadPngGuarded.
std::unique_ptr<RawPng> ReadPng(const fs::path& path) {
  // Declared before the handles, so the file is closed after libpng's structs are gone. The
  // deleter is not run for a null stream.
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> stream(std::fopen(path.c_str(), "rb"),
                                                                  &std::fclose);
  const PngReadHandles handles;
  auto raw = std::make_unique<RawPng>();
  // The order matters: the guarded reader uses the stream and both handles straight away, so the
  // null checks have to come first.
  if (!stream || !handles.png() || !handles.info() ||
      !ReadPngGuarded(stream.get(), handles.png(), handles.info(), raw.get())) {
    return nullptr;
  }
  return raw;
}

// The chunk types of a PNG file in order, consecutive repeats (IDAT) merged.
std::vector<std::string> ChunkTypes(const std::string& bytes) {
  std::vector<std::string> types;
  // Skips the 8-byte PNG signature.
  std::size_t at = 8;
  // A chunk has 12 bytes around its data: a 4-byte length, a 4-byte type and a 4-byte CRC. Fewer
  // bytes than that cannot hold another chunk.
  while (at + 12 <= bytes.size()) {
    const auto byte = [&](std::size_t i) {
      // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended where
      // char is signed.
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    // The length is big-endian and counts the data alone. IHDR has 13 data bytes, so the first
    // step moves from offset 8 to 33.
    const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    std::string type = bytes.substr(at + 4, 4);
    if (types.empty() || types.back() != type) types.push_back(type);
    at += 12 + length;
  }
  // The walk must land exactly on the end of the file. A chunk cut short puts the offset past the
  // end, and stray trailing bytes leave it short.
  EXPECT_EQ(at, bytes.size()) << "truncated chunk";
  return types;
}

// ---------------------------------------------------------------- GIF reading

struct GifCloser {
  // Closes the file and frees the decoded frames along with the handle. The close error has
  // nowhere to go from a deleter and is dropped.
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// Decodes the whole file at once into SavedImages. On failure it records a test failure and
// returns null, but the test goes on, so callers must check the pointer before using it.
GifPtr SlurpGif(const fs::path& path) {
  int error = 0;
  GifPtr gif(DGifOpenFileName(path.c_str(), &error));
  if (!gif) {
    ADD_FAILURE() << "cannot open " << path << ": " << GifErrorString(error);
    return nullptr;
  }
  // If decoding fails, the early return still closes the file through the smart pointer, after the
  // error text has been taken from the handle.
  if (DGifSlurp(gif.get()) != GIF_OK) {
    ADD_FAILURE() << "cannot decode " << path << ": " << GifErrorString(gif->Error);
    return nullptr;
  }
  return gif;
}

// The loop count of the NETSCAPE2.0 extension among `blocks`, if there is one.
std::optional<int> NetscapeLoopCount(const ExtensionBlock* blocks, int count) {
  // The extension spans two neighbouring blocks, so the loop stops one short of the end. With a
  // count of zero the pointer is not touched.
  for (int i = 0; i + 1 < count; ++i) {
    const ExtensionBlock& header = blocks[i];
    const ExtensionBlock& data = blocks[i + 1];
    // giflib stores each further sub-block of an extension as a block of its own with the
    // continuation code. The byte counts are compared before the bytes, so neither the memcmp nor
    // the index reads past a shorter block.
    if (header.Function == APPLICATION_EXT_FUNC_CODE && header.ByteCount == 11 &&
        std::memcmp(header.Bytes, "NETSCAPE2.0", 11) == 0 &&
        data.Function == CONTINUE_EXT_FUNC_CODE && data.ByteCount == 3 && data.Bytes[0] == 1) {
      // The count is little-endian: bytes 0x2C and 0x01 give 300. Zero means repeat for ever.
      return data.Bytes[1] | data.Bytes[2] << 8;
    }
  }
  return std::nullopt;
}

struct Frame {
  FramebufferArray indices;
  DacArray dac;
};

// A failed ASSERT leaves just this helper, not the calling test. The expected values come from
// ExpandDacComponent, so what is checked here is that each register's colour lands in its own
// palette entry, not the expansion itself.
void ExpectColorsOf(const DacArray& dac, const ColorMapObject* map) {
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->ColorCount, kDacRegisterCount);
  for (int i = 0; i < kDacRegisterCount; ++i) {
    SCOPED_TRACE("register " + std::to_string(i));
    EXPECT_EQ(map->Colors[i].Red, ExpandDacComponent(dac[i].red));
    EXPECT_EQ(map->Colors[i].Green, ExpandDacComponent(dac[i].green));
    EXPECT_EQ(map->Colors[i].Blue, ExpandDacComponent(dac[i].blue));
  }
}

// Records the frames in order and finishes the file. An ExportError from the recorder passes
// through to the caller, and the recorder is then destroyed without a completed Finish.
void RecordGif(const fs::path& path, int delay_cs, const std::vector<Frame>& frames) {
  GifRecorder recorder(path, delay_cs);
  for (const Frame& frame : frames) recorder.AddFrame(frame.indices, frame.dac);
  EXPECT_EQ(recorder.FrameCount(), static_cast<int>(frames.size()));
  recorder.Finish();
}

// Frames that share one noise picture while the palette turns by one more step each time; frame 0
// has the unrotated colours.
std::vector<Frame> CyclingFrames(int count) {
  const FramebufferArray indices = NoiseIndices(7);
  const DacArray dac = NoiseDac(8);
  std::vector<Frame> frames;
  for (int i = 0; i < count; ++i) frames.push_back({indices, Rotated(dac, i)});
  return frames;
}

// ---------------------------------------------------------------- PNG tests

TEST(PngExport, ReadsBackAsIndexedImageWithTheDacAsPalette) {
  struct Case {
    const char* name;
    FramebufferArray indices;
    DacArray dac;
  };
  // Noise hardly compresses, bands compress well, and the blank case is a single index with an
  // all-black palette.
  const Case cases[] = {
      {"noise", NoiseIndices(1), NoiseDac(2)},
      {"bands", BandIndices(), RampDac()},
      {"blank", FramebufferArray{}, DacArray{}},
  };
  const ScratchDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / (std::string(c.name) + ".png");
    WriteIndexedPng(path, c.indices, c.dac);

    const auto png = ReadPng(path);
    // Fatal, as the checks that follow dereference the pointer. The palette size below is fatal
    // too, because the loop compares that many entries.
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->width, static_cast<png_uint_32>(kScreenWidth));
    EXPECT_EQ(png->height, static_cast<png_uint_32>(kScreenHeight));
    EXPECT_EQ(png->color_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png->bit_depth, 8);
    ASSERT_EQ(png->palette_size, kDacRegisterCount);
    for (int i = 0; i < kDacRegisterCount; ++i) {
      SCOPED_TRACE("register " + std::to_string(i));
      EXPECT_EQ(png->palette[i].red, ExpandDacComponent(c.dac[i].red));
      EXPECT_EQ(png->palette[i].green, ExpandDacComponent(c.dac[i].green));
      EXPECT_EQ(png->palette[i].blue, ExpandDacComponent(c.dac[i].blue));
    }
    // 6 pixels per unit across, 5 down: each pixel is 1.2 times as tall as wide.
    EXPECT_TRUE(png->has_phys);
    EXPECT_EQ(png->phys_x, 6u);
    EXPECT_EQ(png->phys_y, 5u);
    EXPECT_EQ(png->phys_unit, PNG_RESOLUTION_UNKNOWN);
    ASSERT_TRUE(png->has_pixels);
    EXPECT_TRUE(std::equal(c.indices.begin(), c.indices.end(), png->pixels));
    // Nothing that varies between runs, such as a time stamp.
    EXPECT_EQ(ChunkTypes(ReadFile(path)),
              (std::vector<std::string>{"IHDR", "PLTE", "pHYs", "IDAT", "IEND"}));
    // Files from earlier cases stay in the folder, so after the second case there must be exactly
    // 2. One more would be a leftover temporary file.
    EXPECT_EQ(Listing(dir.path()).size(), static_cast<std::size_t>(&c - cases + 1));
  }
}

// A picture of any size, its indices read back through libpng row by row,
// and the zlib stream of its IDAT chunks inflated on its own by zlib, which
// checks the stream's Adler-32 and its end.
struct LargePng {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int color_type = 0;
  int palette_size = 0;
  // True once the whole file has been read, IEND included. The size and colour type can be filled
  // in even when this is false.
  bool read = false;
  std::vector<std::uint8_t> indices;
};

// Takes a raw pointer to room for `capacity` pixels that the caller has allocated, so no object
// with a destructor is created between setjmp and a possible longjmp.
bool ReadLargePngGuarded(std::FILE* stream, png_structp png, png_infop info, LargePng* out,
                         std::uint8_t* rows, std::size_t capacity) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, stream);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->color_type = png_get_color_type(png, info);
  png_colorp palette = nullptr;
  png_get_PLTE(png, info, &palette, &out->palette_size);
  // Guards the row loop against writing outside the buffer. The file then counts as parsed but not
  // as read. Just the product is compared, so a picture with swapped sides gets through here and
  // is caught by the test's own width and height checks.
  if (static_cast<std::size_t>(out->width) * out->height != capacity) return true;
  for (png_uint_32 y = 0; y < out->height; ++y) png_read_row(png, rows + y * out->width, nullptr);
  png_read_end(png, nullptr);
  out->read = true;
  return true;
}

LargePng ReadLargePng(const fs::path& path, std::size_t pixels) {
  LargePng image;
  // Allocated before the guarded call, which writes through the plain pointer.
  image.indices.resize(pixels);
  const PngReadHandles handles;
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives an image with read still false, which the test asserts on.
  if (stream == nullptr) return image;
  if (!ReadLargePngGuarded(stream, handles.png(), handles.info(), &image, image.indices.data(),
                           pixels)) {
    image.read = false;
  }
  std::fclose(stream);
  return image;
}

// The IDAT chunks' data, joined, inflated by zlib; nullopt if zlib finds the
// stream damaged (a bad Adler-32 included) or longer than `expected` bytes.
std::optional<std::string> InflatedImageData(const std::string& bytes, std::size_t expected) {
  std::string joined;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // The data starts 8 bytes into the chunk, after length and type. A zlib stream may be split
    // between IDAT chunks at any byte, so the pieces have to be joined before inflating.
    if (bytes.compare(at + 4, 4, "IDAT") == 0) joined += bytes.substr(at + 8, length);
    at += 12 + length;
  }
  std::string out(expected + 1, '\0');
  // Goes in as the room available and comes back as the inflated length. A stream that ends early
  // but cleanly still inflates, so the caller has to compare the size itself.
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(joined.data()),
                 static_cast<uLong>(joined.size())) != Z_OK) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

TEST(PngExport, ALargePictureReadsBackWithEveryIndexOnAnyNumberOfThreads) {
  // 1000 columns: the image data is compressed in blocks of 261 rows, so
  // 700 rows make two whole blocks and a shorter last one; 3 rows fit in one.
  struct Case {
    const char* name;
    int width;
    int height;
    PngCompression compression;
  };
  // Two whole blocks take 522 of the 700 rows and leave 178 for the last. The 40 by 3 picture
  // covers the case with nothing to divide between threads.
  const Case cases[] = {
      {"sized stills' settings", 1000, 700, LargePictureCompression()},
      {"level 6, no filter", 1000, 700, {6, false, false}},
      {"level 9, up", 1000, 700, {9, true, false}},
      {"one block", 40, 3, LargePictureCompression()},
  };
  const ScratchDirectory dir;
  const DacArray dac = NoiseDac(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pixels = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
    // Bands, and a noisy stripe that no row above predicts.
    std::vector<std::uint8_t> indices(pixels);
    // Seeded afresh for each case, and the picture is built before the loop over thread counts, so
    // both files come from the same pixels.
    std::mt19937 random(5);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // Columns 0 to 6, 97 to 103 and so on are noise; the rest are blocks 13 wide and 9 high
        // with indices 1 to 9. At x = 50, y = 20 the sum is 3 + 2, giving index 6.
        indices[static_cast<std::size_t>(y) * c.width + x] =
            x % 97 < 7 ? static_cast<std::uint8_t>(random())
                       : static_cast<std::uint8_t>(1 + (x / 13 + y / 9) % 9);
      }
    }
    // Holds a pointer into the vector, which must stay alive and unresized until both files are
    // written.
    const IndexedPicture picture{c.width, c.height, indices.data()};
    std::vector<std::string> files;
    for (const int threads : {1, 4}) {
      const fs::path path = dir.path() / (std::to_string(threads) + ".png");
      long rows = 0;
      // The arena caps how many threads TBB may use for work started inside it, and execute
      // returns when the lambda is done, so the file is committed before it is read below.
      tbb::task_arena(threads).execute([&] {
        AtomicFile file(path);
        // The callback gets the rows finished since its last call, not a running total, so the
        // numbers must add up to the height. This overload leaves the commit to the caller.
        WriteIndexedPng(file, picture, dac, c.compression, [&rows](int done) { rows += done; });
        file.Commit();
      });
      EXPECT_EQ(rows, c.height);
      files.push_back(ReadFile(path));
      EXPECT_EQ(ChunkTypes(files.back()),
                (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
      // Each PNG row starts with a filter byte, so the inflated data has one byte per row beyond
      // the pixels: 700,700 bytes for the 1000 by 700 picture.
      const std::optional<std::string> data =
          InflatedImageData(files.back(), pixels + static_cast<std::size_t>(c.height));
      ASSERT_TRUE(data.has_value());
      EXPECT_EQ(data->size(), pixels + static_cast<std::size_t>(c.height));

      const LargePng image = ReadLargePng(path, pixels);
      ASSERT_TRUE(image.read);
      EXPECT_EQ(image.width, static_cast<png_uint_32>(c.width));
      EXPECT_EQ(image.height, static_cast<png_uint_32>(c.height));
      EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_PALETTE);
      EXPECT_EQ(image.palette_size, kDacRegisterCount);
      EXPECT_EQ(image.indices, indices);
    }
    // The same bytes, however many threads wrote them.
    EXPECT_EQ(files[0], files[1]);
  }
}

// ---------------------------------------------------------------- GIF tests

TEST(GifExport, ReadsBackAsLoopingAnimationWithEachFramesColours) {
  struct Case {
    const char* name;
    int delay_cs;
    std::vector<Frame> frames;
  };
  // The mixed case ends up with six frames: colours alone changing, colours returning, pixels
  // alone changing relative to an earlier palette, and both changing at once.
  std::vector<Frame> mixed = CyclingFrames(3);
  mixed.push_back(mixed[0]);                         // back to the first colours
  mixed.push_back({BandIndices(), mixed[1].dac});    // other pixels as well
  mixed.push_back({NoiseIndices(9), NoiseDac(10)});  // all new
  // The delay field of a GIF has 16 bits, so 65535 is the longest delay it can hold.
  const Case cases[] = {
      {"single frame", 100, {{BandIndices(), RampDac()}}},
      {"colour cycling", 2, CyclingFrames(4)},
      {"mixed", 65535, mixed},
  };
  const ScratchDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same name for each case, so the later recordings also replace an existing file.
    const fs::path path = dir.path() / "out.gif";
    RecordGif(path, c.delay_cs, c.frames);
    EXPECT_EQ(ReadFile(path).substr(0, 6), "GIF89a");

    const GifPtr gif = SlurpGif(path);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->SWidth, kScreenWidth);
    EXPECT_EQ(gif->SHeight, kScreenHeight);
    // Fatal, because the loop below uses the file's frame count to index the recorded frames.
    ASSERT_EQ(gif->ImageCount, static_cast<int>(c.frames.size()));
    const SavedImage& first = gif->SavedImages[0];
    // giflib attaches extensions to the image that follows them, so a loop extension at the start
    // of the file is found on the first frame. The later frames must not repeat it.
    EXPECT_EQ(NetscapeLoopCount(first.ExtensionBlocks, first.ExtensionBlockCount), 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const SavedImage& image = gif->SavedImages[i];
      if (i > 0) {
        EXPECT_EQ(NetscapeLoopCount(image.ExtensionBlocks, image.ExtensionBlockCount),
                  std::nullopt);
      }
      GraphicsControlBlock control{};
      // Fails when a frame has no graphics control extension, so this also checks that each frame
      // brings its own delay.
      ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), i, &control), GIF_OK);
      EXPECT_EQ(control.DelayTime, c.delay_cs);
      EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
      // Each frame has to cover the whole screen. That is what allows its raster to be compared
      // with the recorded indices directly, without drawing it over the frames before.
      EXPECT_EQ(image.ImageDesc.Left, 0);
      EXPECT_EQ(image.ImageDesc.Top, 0);
      EXPECT_EQ(image.ImageDesc.Width, kScreenWidth);
      EXPECT_EQ(image.ImageDesc.Height, kScreenHeight);
      EXPECT_FALSE(image.ImageDesc.Interlace);
      // A frame without a palette of its own is shown with the global one. The test accepts
      // either, as long as the colours are right.
      const ColorMapObject* colors =
          image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
      ExpectColorsOf(c.frames[i].dac, colors);
      EXPECT_TRUE(
          std::equal(c.frames[i].indices.begin(), c.frames[i].indices.end(), image.RasterBits));
    }
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.gif"});
  }
}

TEST(GifExport, DelayIsNearestPaceBrowsersHonour) {
  struct Case {
    double steps_per_second;
    int delay_cs;
  };
  // The delay is 100 divided by the pace, rounded: 40 steps per second give 2.5 and so 3. It is
  // held between 2 and 65535, so 1000 steps per second still give 2, and zero or negative paces
  // give the longest delay.
  const Case cases[] = {
      {70.086, 2}, {100.0, 2}, {1000.0, 2}, {60.0, 2},    {40.0, 3},     {30.0, 3},
      {10.0, 10},  {1.0, 100}, {0.5, 200},  {0.0, 65535}, {-5.0, 65535}, {1e-9, 65535},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GifDelayCentiseconds(c.steps_per_second), c.delay_cs)
        << "at " << c.steps_per_second << " steps per second";
  }
}

TEST(GifExport, RejectsUseAfterFinishAndOutOfRangeDelay) {
  const ScratchDirectory dir;
  GifRecorder recorder(dir.path() / "out.gif", 5);
  recorder.AddFrame(BandIndices(), RampDac());
  recorder.Finish();
  EXPECT_THROW(recorder.AddFrame(BandIndices(), RampDac()), ExportError);
  EXPECT_THROW(recorder.Finish(), ExportError);
  // The values just outside the accepted range. The constructor has to throw, and the listing
  // below shows that it leaves no file behind.
  for (const int delay : {-1, 65536}) {
    EXPECT_THROW(GifRecorder(dir.path() / "bad.gif", delay), std::invalid_argument);
  }
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.gif"});
}

// ---------------------------------------------------------------- both

struct Exporter {
  const char* name;
  // Expected to throw ExportError on failure, leaving nothing new in the folder.
  std::function<void(const fs::path&)> write;
};

std::vector<Exporter> Exporters() {
  // The seeds are fixed inside the lambdas, so each call exports the same picture whatever the
  // path. The names serve just the failure messages.
  return {
      {"png", [](const fs::path& path) { WriteIndexedPng(path, NoiseIndices(3), NoiseDac(4)); }},
      {"gif", [](const fs::path& path) { RecordGif(path, 2, CyclingFrames(3)); }},
  };
}

TEST(Export, SameInputGivesIdenticalBytes) {
  const ScratchDirectory dir;
  for (const Exporter& exporter : Exporters()) {
    SCOPED_TRACE(exporter.name);
    exporter.write(dir.path() / "a");
    exporter.write(dir.path() / "b");
    const std::string first = ReadFile(dir.path() / "a");
    // Two files that could not be read would both come back empty and compare equal.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, ReadFile(dir.path() / "b"));
  }
}

TEST(Export, UnwritablePathThrowsNamingItAndLeavesNothing) {
  struct Case {
    const char* where;
    int error;
  };
  // The folder does not exist in the first case, and a file stands in its place in the second.
  const Case cases[] = {
      {"missing/x", ENOENT}, {"regular-file/x", ENOTDIR},  // refused even to root
  };
  const ScratchDirectory dir;
  WriteFile(dir.path() / "regular-file", "not a folder");
  for (const Exporter& exporter : Exporters()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(exporter.name) + " to " + c.where);
      const fs::path path = dir.path() / c.where;
      try {
        exporter.write(path);
        // Reached only if the export returns normally. An exception of another type is not caught
        // here and fails the test through the framework.
        ADD_FAILURE() << "no ExportError";
      } catch (const ExportError& error) {
        EXPECT_EQ(error.what(), CannotWrite(path, c.error));
      }
      EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"regular-file"});
    }
  }
}

TEST(Export, ExistingFileIsReplacedOnlyBySuccess) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> attempt;
    bool replaces;
    std::string error;  // the ExportError's reason, empty when none is thrown
  };
  const fs::path target_name = "picture";
  const Case cases[] = {
      {"png written", [](const fs::path& path) { WriteIndexedPng(path, BandIndices(), RampDac()); },
       true, ""},
      {"gif recorded", [](const fs::path& path) { RecordGif(path, 2, CyclingFrames(2)); }, true,
       ""},
      {"png write fails part-way",
       [](const fs::path& path) {
         // Noise hardly compresses, so the output runs into the limit. The guard lives inside the
         // lambda: the limit is lifted again, even when an exception unwinds it, before the test
         // reads and lists files.
         const FileSizeLimit limit(4096);
         WriteIndexedPng(path, NoiseIndices(5), NoiseDac(6));
       },
       false, std::strerror(EFBIG)},
      {"gif write fails part-way",
       [](const fs::path& path) {
         const FileSizeLimit limit(4096);
         RecordGif(path, 2, CyclingFrames(2));
       },
       false, std::strerror(EFBIG)},
      {"gif recorder destroyed before Finish",
       [](const fs::path& path) {
         // The recorder goes out of scope with two frames and no Finish. That must discard the
         // recording silently, leaving the old file and no message.
         GifRecorder recorder(path, 2);
         recorder.AddFrame(BandIndices(), RampDac());
         recorder.AddFrame(BandIndices(), Rotated(RampDac(), 1));
       },
       false, ""},
      {"gif finished without frames", [](const fs::path& path) { GifRecorder(path, 2).Finish(); },
       false, "no frames were recorded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDirectory dir;
    const fs::path path = dir.path() / target_name;
    const std::string old_contents = "the previous export";
    WriteFile(path, old_contents);
    std::string message;
    try {
      c.attempt(path);
    } catch (const ExportError& error) {
      message = error.what();
    }
    // Covers both directions: an unexpected exception leaves a message where none is wanted, and a
    // missing one leaves it empty.
    EXPECT_EQ(message, c.error.empty() ? "" : "cannot write " + path.string() + ": " + c.error);
    // Here it is enough that the old contents are gone; whether the new ones are right is for the
    // read-back tests.
    if (c.replaces) {
      EXPECT_NE(ReadFile(path), old_contents);
    } else {
      EXPECT_EQ(ReadFile(path), old_contents);
    }
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{target_name.string()});
  }
}

TEST(Export, RecordingHasNoNameUntilFinished) {
  const ScratchDirectory dir;
  const fs::path path = dir.path() / "out.gif";
  GifRecorder recorder(path, 2);
  recorder.AddFrame(BandIndices(), RampDac());
  // The listing includes hidden names, so the recording may not show up under a temporary name
  // either.
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{});
  recorder.Finish();
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.gif"});
}

TEST(Export, RefusesATargetThatIsNotARegularFile) {
  struct Case {
    const char* name;
    // Creates the obstacle in the given folder and returns the path to export to.
    std::function<fs::path(const fs::path& dir)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"folder",
       [](const fs::path& dir) {
         fs::create_directory(dir / "folder");
         return dir / "folder";
       },
       "is a folder"},
      {"symbolic link to a file",
       [](const fs::path& dir) {
         WriteFile(dir / "real", "kept");
         // A relative link is resolved from the folder it sits in, so it points at the file just
         // written.
         fs::create_symlink("real", dir / "link");
         return dir / "link";
       },
       "is not a regular file"},
      {"dangling symbolic link",
       [](const fs::path& dir) {
         fs::create_symlink("nowhere", dir / "link");
         return dir / "link";
       },
       "is not a regular file"},
      {"named pipe",
       [](const fs::path& dir) {
         // Opening a pipe for writing normally blocks until someone reads from it, so an exporter
         // that did not refuse first would hang here.
         EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
         return dir / "pipe";
       },
       "is not a regular file"},
  };
  for (const Exporter& exporter : Exporters()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(exporter.name) + " to a " + c.name);
      const ScratchDirectory dir;
      const fs::path target = c.make(dir.path());
      const auto before = Listing(dir.path());
      // symlink_status looks at the link itself. Following it would report the file behind it and
      // miss a link that had been replaced by a regular file.
      const fs::file_type type_before = fs::symlink_status(target).type();
      try {
        exporter.write(target);
        ADD_FAILURE() << "no ExportError";
      } catch (const ExportError& error) {
        EXPECT_EQ(error.what(), "cannot write " + target.string() + ": " + c.reason);
      }
      EXPECT_EQ(fs::symlink_status(target).type(), type_before);
      EXPECT_EQ(Listing(dir.path()), before);
      // Exists just in the case of the link to a file, and shows that nothing was written through
      // the link.
      if (fs::exists(dir.path() / "real")) {
        EXPECT_EQ(ReadFile(dir.path() / "real"), "kept");
      }
    }
  }
}

TEST(Export, FileGetsPermissionsOfTheUmask) {
  struct Case {
    mode_t umask;
    fs::perms expected;
  };
  using fs::perms;
  // New files start from 0666 with the bits of the umask removed: 022 gives 0644, 077 gives 0600
  // and 002 gives 0664.
  const Case cases[] = {
      {022, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read},
      {077, perms::owner_read | perms::owner_write},
      {002, perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
                perms::others_read},
  };
  const ScratchDirectory dir;
  for (const Exporter& exporter : Exporters()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(exporter.name) + " with umask " + std::to_string(c.umask));
      // A new file each time: one that is replaced keeps its permissions.
      const fs::path path = dir.path() / ("out-" + std::to_string(c.umask));
      // The second exporter uses the same names as the first, so the file from the earlier round
      // has to go. Removing a missing file is not an error.
      fs::remove(path);
      {
        // The mask has to be in force through the whole export, since the exporter may apply it on
        // opening or at the end.
        const UmaskGuard guard(c.umask);
        exporter.write(path);
      }
      EXPECT_EQ(fs::status(path).permissions(), c.expected);
    }
  }
}

// ---------------------------------------------------------------- atomic file

const AtomicFile::Staging kStagings[] = {AtomicFile::Staging::kUnnamed,
                                         AtomicFile::Staging::kHiddenName};

std::string StagingName(AtomicFile::Staging staging) {
  return staging == AtomicFile::Staging::kUnnamed ? "unnamed" : "hidden name";
}

TEST(AtomicFile, CommitsWhatWasWritten) {
  for (const AtomicFile::Staging staging : kStagings) {
    SCOPED_TRACE(StagingName(staging));
    const ScratchDirectory dir;
    const fs::path path = dir.path() / "note.txt";
    {
      AtomicFile file(path, staging);
      // Write and Stream lead to the same file, so the two pieces must come out in order, as
      // \"abcdef\".
      ASSERT_TRUE(file.Write("abc", 3));
      std::fputs("def", file.Stream());
      EXPECT_FALSE(fs::exists(path));
      if (staging == AtomicFile::Staging::kUnnamed) {
        // tmpfs and ext4, where the tests run, make files without a name.
        EXPECT_TRUE(file.TemporaryPath().empty());
        EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{});
      } else {
        EXPECT_TRUE(fs::exists(file.TemporaryPath()));
        // A rename works only within one file system, so the temporary name has to be in the
        // target's own folder.
        EXPECT_EQ(file.TemporaryPath().parent_path(), dir.path());
      }
      file.Commit();
      EXPECT_EQ(file.Stream(), nullptr);
    }
    // Read after the block, so the destructor of a committed file has run too and must have left
    // the result alone.
    EXPECT_EQ(ReadFile(path), "abcdef");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"note.txt"});
  }
}

TEST(AtomicFile, CommitReplacesAnExistingFileAndLeavesNoOtherName) {
  for (const AtomicFile::Staging staging : kStagings) {
    SCOPED_TRACE(StagingName(staging));
    const ScratchDirectory dir;
    const fs::path path = dir.path() / "note.txt";
    WriteFile(path, "old");
    // Still alive during the checks below: the replacement has to be complete when Commit returns,
    // not when the object is destroyed.
    AtomicFile file(path, staging);
    ASSERT_TRUE(file.Write("new", 3));
    file.Commit();
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"note.txt"});
  }
}

TEST(AtomicFile, UncommittedFileLeavesNothing) {
  for (const AtomicFile::Staging staging : kStagings) {
    SCOPED_TRACE(StagingName(staging));
    const ScratchDirectory dir;
    {
      AtomicFile file(dir.path() / "note.txt", staging);
      ASSERT_TRUE(file.Write("abc", 3));
    }
    // The destructor has run without a commit, so neither the target nor a temporary name may
    // remain.
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{});
  }
}

TEST(AtomicFile, CommitIfAbsentTakesOnlyAFreeName) {
  // Whatever has the name keeps it: a file, a folder, even a link to nowhere.
  struct Case {
    const char* taken_by;
    std::function<void(const fs::path&)> take;
  };
  const Case cases[] = {
      {"a file", [](const fs::path& path) { WriteFile(path, "someone else's"); }},
      {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
      {"a dangling link", [](const fs::path& path) { fs::create_symlink("nowhere", path); }},
  };
  for (const AtomicFile::Staging staging : kStagings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(StagingName(staging) + ", taken by " + c.taken_by);
      const ScratchDirectory dir;
      const fs::path first = dir.path() / "shot-1.png";
      const fs::path second = dir.path() / "shot-2.png";
      c.take(first);
      const fs::file_type taken_type = fs::symlink_status(first).type();
      // Creating the object for a taken name must not throw, even for a folder; the name is judged
      // at the commit.
      AtomicFile file(first, staging);
      ASSERT_TRUE(file.Write("mine", 4));
      EXPECT_FALSE(file.CommitIfAbsent());
      EXPECT_EQ(fs::symlink_status(first).type(), taken_type);
      // A refused commit keeps the file open, so the same contents can be offered under another
      // name without being written again.
      EXPECT_NE(file.Stream(), nullptr);
      EXPECT_TRUE(file.CommitIfAbsent(second));
      EXPECT_EQ(file.Target(), second);
      EXPECT_EQ(file.Stream(), nullptr);
      EXPECT_EQ(ReadFile(second), "mine");
      // Only the regular file has contents to compare; for the others the unchanged type has to
      // do.
      if (taken_type == fs::file_type::regular) {
        EXPECT_EQ(ReadFile(first), "someone else's");
      }
      EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"shot-1.png", "shot-2.png"}));
    }
  }
}

TEST(AtomicFile, CommitIfAbsentRefusesANameInAnotherFolder) {
  const ScratchDirectory dir;
  fs::create_directory(dir.path() / "elsewhere");
  // The file is staged for the first folder, so only names in that folder can be given to it.
  // Another folder is a misuse by the caller, reported as invalid_argument rather than as a taken
  // name.
  AtomicFile file(dir.path() / "a", AtomicFile::Staging::kUnnamed);
  EXPECT_THROW(static_cast<void>(file.CommitIfAbsent(dir.path() / "elsewhere" / "a")),
               std::invalid_argument);
}

// Writers that all want the first free number: each must end with a name of
// its own, none overwriting another's file.
TEST(AtomicFile, ConcurrentWritersNeverShareAName) {
  constexpr int kWriters = 8;
  for (const AtomicFile::Staging staging : kStagings) {
    SCOPED_TRACE(StagingName(staging));
    const ScratchDirectory dir;
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes just its own element, so no lock is
    // needed. Zero stands for no name found.
    std::vector<int> numbers(kWriters, 0);
    for (int writer = 0; writer < kWriters; ++writer) {
      // The writer number is captured by value because the loop goes on changing it. The rest is
      // captured by reference and stays alive until the joins below.
      threads.emplace_back([&, writer] {
        const std::string contents = "writer " + std::to_string(writer);
        AtomicFile file(dir.path() / "shot-1", staging);
        file.Write(contents.data(), contents.size());
        // As many names as writers are enough: when a writer tries a number, at most 7 others hold
        // names, so one of the 8 is left for it.
        for (int number = 1; number <= kWriters; ++number) {
          if (file.CommitIfAbsent(dir.path() / ("shot-" + std::to_string(number)))) {
            numbers[writer] = number;
            return;
          }
        }
      });
    }
    // The results may be read only after the joins, which also make the threads' writes visible
    // here.
    for (std::thread& thread : threads) thread.join();
    std::vector<std::string> expected;
    for (int writer = 0; writer < kWriters; ++writer) {
      ASSERT_NE(numbers[writer], 0) << "writer " << writer << " found no free name";
      EXPECT_EQ(ReadFile(dir.path() / ("shot-" + std::to_string(numbers[writer]))),
                "writer " + std::to_string(writer));
      expected.push_back("shot-" + std::to_string(writer + 1));
    }
    // Listing sorts names as text, where \"shot-10\" comes before \"shot-2\". With 8 writers the
    // order is the same either way, but with 10 or more it would not be.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(dir.path()), expected);
  }
}

TEST(AtomicFile, CommitRefusesATargetThatBecameAFolder) {
  for (const AtomicFile::Staging staging : kStagings) {
    SCOPED_TRACE(StagingName(staging));
    const ScratchDirectory dir;
    const fs::path path = dir.path() / "out";
    AtomicFile file(path, staging);
    ASSERT_TRUE(file.Write("abc", 3));
    // Made after the AtomicFile, so a check in the constructor could not have seen it; Commit has
    // to look again.
    fs::create_directory(path);
    try {
      file.Commit();
      ADD_FAILURE() << "no ExportError";
    } catch (const ExportError& error) {
      EXPECT_EQ(error.what(), "cannot write " + path.string() + ": is a folder");
    }
    EXPECT_TRUE(fs::is_directory(path));
  }
}

// A file that replaces another takes on its permissions, whatever the umask.
TEST(AtomicFile, EitherStagingKeepsTheReplacedFilesPermissions) {
  for (const AtomicFile::Staging staging : kStagings) {
    for (const mode_t mode : {0640, 0600, 0604, 0666}) {
      SCOPED_TRACE(StagingName(staging) + " " + std::to_string(mode));
      const ScratchDirectory dir;
      const fs::path path = dir.path() / "out";
      WriteFile(path, "old");
      ::chmod(path.c_str(), mode);
      {
        // This mask would turn a new file's 0666 into 0644, so the 0666 case shows that the old
        // file's mode wins over the umask.
        const UmaskGuard guard(022);
        AtomicFile file(path, staging);
        ASSERT_TRUE(file.Write("new", 3));
        file.Commit();
      }
      // The keyword is needed to name the type, since stat is also a function.
      struct stat status {};
      ASSERT_EQ(::stat(path.c_str(), &status), 0);
      // The mask strips the file type from the mode and keeps the permission, set-id and sticky
      // bits, so an extra bit would be noticed as well.
      EXPECT_EQ(status.st_mode & 07777, mode);
      EXPECT_EQ(ReadFile(path), "new");
      EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out"});
    }
  }
}

TEST(AtomicFile, EitherStagingGetsPermissionsOfTheUmask) {
  const ScratchDirectory dir;
  for (const AtomicFile::Staging staging : kStagings) {
    SCOPED_TRACE(StagingName(staging));
    const fs::path path = dir.path() / "out";
    {
      // With 027 the group loses write and others lose everything, so 0666 becomes 0640.
      const UmaskGuard guard(027);
      AtomicFile file(path, staging);
      // Nothing has been written, so this also commits an empty file.
      file.Commit();
    }
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
}

}  // namespace
}  // namespace zeltran
