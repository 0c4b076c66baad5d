#include "export/png_export.h"

#include <png.h>
#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace zeltran {
namespace {

// Everything libpng's callbacks and the guarded writer touch. Plain data only:
// the writer's longjmp must not skip any destructor.
struct PngJob {
  AtomicFile* file = nullptr;
  const std::uint8_t* indices = nullptr;
  int width = 0;
  int height = 0;
  bool vga_aspect = false;  // the 320 x 200 screen, whose pixels are 1.2 times as tall as wide
  const PngCompression* compression = nullptr;  // null: libpng's defaults
  bool header_only = false;  // the signature, IHDR, PLTE and pHYs; the caller writes the rest
  const std::function<void(int rows)>* rows_written = nullptr;
  png_color palette[kDacRegisterCount] = {};
  char error[160] = {};
};

// Rows between two reports to `rows_written`.
constexpr int kRowsPerReport = 64;

void OnPngError(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  std::snprintf(job->error, sizeof job->error, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (!job->file->Write(data, length)) png_error(png, "write failed");
}

void OnPngFlush(png_structp) {}

// The only frame that libpng's errors jump back to. It owns nothing with a
// destructor, so the jump is well defined; the C++ caller owns the handles.
// Returns false when libpng reported an error.
bool WritePngGuarded(png_structp png, png_infop info, PngJob* job) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, job, OnPngWrite, OnPngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(job->width),
               static_cast<png_uint_32>(job->height), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, job->palette, kDacRegisterCount);
  // Pixels per unit: 6 across for every 5 down makes each pixel 6/5 as tall as wide.
  if (job->vga_aspect) png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
  if (job->compression != nullptr) {
    png_set_compression_level(png, job->compression->zlib_level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE,
                   job->compression->filter_up ? PNG_FILTER_UP : PNG_FILTER_NONE);
    if (job->compression->run_length_only) png_set_compression_strategy(png, Z_RLE);
  }
  png_write_info(png, info);
  if (job->header_only) return true;
  const auto stride = static_cast<std::size_t>(job->width);
  for (int y = 0; y < job->height; ++y) {
    png_write_row(png, job->indices + static_cast<std::size_t>(y) * stride);
    const int done = y + 1;
    if (*job->rows_written && (done % kRowsPerReport == 0 || done == job->height)) {
      (*job->rows_written)(done % kRowsPerReport == 0 ? kRowsPerReport : done % kRowsPerReport);
    }
  }
  png_write_end(png, nullptr);
  return true;
}

// The image data of a large picture, compressed on several threads. The
// filtered rows are cut into blocks of whole rows, each block deflated on its
// own (a raw deflate stream that ends on a byte boundary, the last one
// final), and the blocks joined in order into one zlib stream: a header, the
// blocks, and the Adler-32 of all the filtered data, combined from the
// blocks' own. Each block goes out as one IDAT chunk once it and every block
// before it are done, so only the blocks in flight are held.
//
// The blocks depend on the picture's width only, never on the threads, so
// the same picture gives the same bytes on any machine. A block starts with
// an empty window: with zlib's run-length strategy (the sized stills') that
// loses one run per block; other strategies lose the matches across blocks.

// Filtered bytes per block: small enough to share a 4K picture among many
// threads, large enough that a block's header and flush cost nothing.
constexpr std::size_t kBytesPerBlock = 256 * 1024;
// A block's output to start with, doubled whenever deflate fills it.
constexpr std::size_t kFirstOutputBytes = 16 * 1024;

// zlib's settings per strategy. Run-length coding only ever looks one byte
// back, so a small window and hash do (32 KiB of state a thread, not 256).
struct DeflateSettings {
  int level;
  int strategy;
  int window_bits;
  int memory_level;
};

DeflateSettings SettingsFor(const PngCompression& compression) {
  if (compression.run_length_only) return {compression.zlib_level, Z_RLE, 12, 5};
  return {compression.zlib_level, Z_DEFAULT_STRATEGY, 15, 8};
}

// One thread's deflate stream, reset for every block.
class BlockDeflater {
 public:
  explicit BlockDeflater(const DeflateSettings& settings) {
    ok_ = deflateInit2(&stream_, settings.level, Z_DEFLATED, -settings.window_bits,
                       settings.memory_level, settings.strategy) == Z_OK;
  }
  ~BlockDeflater() {
    if (ok_) deflateEnd(&stream_);
  }
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // Rows [first, end) of `picture`, filtered, deflated into `out`; their
  // Adler-32 into `adler`. Returns false if zlib failed.
  bool Compress(const IndexedPicture& picture, bool filter_up, int first, int end, bool last,
                std::vector<std::uint8_t>& out, uLong& adler) {
    if (!ok_ || deflateReset(&stream_) != Z_OK) return false;
    const auto width = static_cast<std::size_t>(picture.width);
    row_.resize(width + 1);
    // The output grows as deflate fills it: the bands of a large picture
    // compress to a few kilobytes a block, and only the blocks in flight
    // are held.
    out.resize(kFirstOutputBytes);
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<uInt>(out.size());
    adler = adler32(0L, Z_NULL, 0);
    for (int y = first; y < end; ++y) {
      const std::uint8_t* in = picture.indices + static_cast<std::size_t>(y) * width;
      if (filter_up && y > 0) {
        // Up: each byte less the one above it; the first row stays as it is.
        const std::uint8_t* above = in - width;
        row_[0] = PNG_FILTER_VALUE_UP;
        for (std::size_t x = 0; x < width; ++x) {
          row_[x + 1] = static_cast<std::uint8_t>(in[x] - above[x]);
        }
      } else {
        row_[0] = filter_up ? PNG_FILTER_VALUE_UP : PNG_FILTER_VALUE_NONE;
        std::memcpy(row_.data() + 1, in, width);
      }
      adler = adler32(adler, row_.data(), static_cast<uInt>(width + 1));
      stream_.next_in = row_.data();
      stream_.avail_in = static_cast<uInt>(width + 1);
      const int flush = y + 1 < end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
      for (;;) {
        const int result = deflate(&stream_, flush);
        if (result == Z_STREAM_ERROR) return false;
        // Done with the row once deflate has taken it all and, at the
        // block's end, had room left for all it had to say.
        const bool finished = flush == Z_FINISH ? result == Z_STREAM_END
                                                : stream_.avail_in == 0 && stream_.avail_out != 0;
        if (finished) break;
        if (stream_.avail_out == 0) {
          const std::size_t used = out.size();
          out.resize(2 * used);
          stream_.next_out = out.data() + used;
          stream_.avail_out = static_cast<uInt>(out.size() - used);
        } else if (result == Z_BUF_ERROR) {
          return false;
        }
      }
    }
    // What deflate wrote ends where it stopped (counted from the start, so
    // that no subtraction can wrap).
    out.resize(static_cast<std::size_t>(stream_.next_out - out.data()));
    return true;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
  std::vector<std::uint8_t> row_;
};

// One block in flight and everything it needs. The calling thread makes
// them all before the work starts, so the threads allocate nothing of their
// own (each thread that allocates would take a heap of its own).
struct Block {
  explicit Block(const DeflateSettings& settings) : deflater(settings) {
    bytes.reserve(kFirstOutputBytes);
  }
  BlockDeflater deflater;
  int first = 0;
  int end = 0;
  bool ok = false;
  uLong adler = 1;
  std::vector<std::uint8_t> bytes;
};

void PutBigEndian(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// A PNG chunk: length, type, data, CRC-32 of type and data.
bool WriteChunk(AtomicFile& file, const char (&type)[5], const std::uint8_t* data,
                std::size_t size) {
  std::uint8_t head[8];
  PutBigEndian(head, static_cast<std::uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0L, head + 4, 4);
  if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
  std::uint8_t tail[4];
  PutBigEndian(tail, static_cast<std::uint32_t>(crc));
  return file.Write(head, sizeof head) && (size == 0 || file.Write(data, size)) &&
         file.Write(tail, sizeof tail);
}

// The IDAT chunks and the IEND of `picture`, after the header. Returns an
// error message, or null.
const char* WriteImageData(AtomicFile& file, const IndexedPicture& picture,
                           const PngCompression& compression,
                           const std::function<void(int rows)>& rows_written) {
  const auto row_bytes = static_cast<std::size_t>(picture.width) + 1;
  const int rows_per_block = static_cast<int>(std::max<std::size_t>(1, kBytesPerBlock / row_bytes));
  const int blocks = (picture.height + rows_per_block - 1) / rows_per_block;
  const DeflateSettings settings = SettingsFor(compression);
  // A block in flight for each thread, up to eight, and one more waiting for
  // its turn to be written: eight threads compress a 4K picture in a few
  // milliseconds, and every block in flight costs memory. Blocks leave the
  // pipeline in order, so block n takes the slot that block n - slots left.
  const int slots = std::min(8, tbb::this_task_arena::max_concurrency()) + 1;
  std::vector<std::unique_ptr<Block>> blocks_in_flight;
  for (int i = 0; i < slots; ++i) blocks_in_flight.push_back(std::make_unique<Block>(settings));
  int next = 0;
  bool written = true;
  bool compressed = true;
  uLong adler = adler32(0L, Z_NULL, 0);
  // The zlib header: deflate with a 32 KiB window (the largest; a reader
  // needs no more), no dictionary, the check bits making it a multiple of 31.
  const std::uint8_t zlib_header[2] = {0x78, 0x01};
  std::vector<std::uint8_t> first_chunk;
  tbb::parallel_pipeline(
      static_cast<std::size_t>(slots),
      tbb::make_filter<void, Block*>(
          tbb::filter_mode::serial_in_order,
          [&](tbb::flow_control& control) -> Block* {
            if (next == blocks || !written || !compressed) {
              control.stop();
              return nullptr;
            }
            Block* block = blocks_in_flight[static_cast<std::size_t>(next % slots)].get();
            block->first = next * rows_per_block;
            block->end = std::min(picture.height, block->first + rows_per_block);
            ++next;
            return block;
          }) &
          tbb::make_filter<Block*, Block*>(tbb::filter_mode::parallel,
                                           [&](Block* block) {
                                             try {
                                               block->ok = block->deflater.Compress(
                                                   picture, compression.filter_up, block->first,
                                                   block->end, block->end == picture.height,
                                                   block->bytes, block->adler);
                                             } catch (const std::bad_alloc&) {
                                               block->ok = false;
                                             }
                                             return block;
                                           }) &
          tbb::make_filter<Block*, void>(tbb::filter_mode::serial_in_order, [&](Block* block) {
            if (!written || !compressed) return;
            if (!block->ok) {
              compressed = false;
              return;
            }
            const auto size = static_cast<uLong>(block->end - block->first) * row_bytes;
            adler = block->first == 0
                        ? block->adler
                        : adler32_combine(adler, block->adler, static_cast<z_off_t>(size));
            std::vector<std::uint8_t>& bytes = block->bytes;
            if (block->first == 0) {
              bytes.insert(bytes.begin(), zlib_header, zlib_header + 2);
            }
            if (block->end == picture.height) {
              std::uint8_t check[4];
              PutBigEndian(check, static_cast<std::uint32_t>(adler));
              bytes.insert(bytes.end(), check, check + 4);
            }
            written = WriteChunk(file, "IDAT", bytes.data(), bytes.size());
            if (written && rows_written) rows_written(block->end - block->first);
          }));
  if (!compressed) return "cannot compress the picture";
  if (!written || !WriteChunk(file, "IEND", nullptr, 0)) return "write failed";
  return nullptr;
}

struct PngWriteStructDeleter {
  void operator()(png_struct* png) const noexcept { png_destroy_write_struct(&png, nullptr); }
};

struct PngInfoDeleter {
  png_struct* png;
  void operator()(png_info* info) const noexcept { png_destroy_info_struct(png, &info); }
};

// Fills in the palette, runs the guarded writer and turns its error into an
// ExportError.
void WritePng(AtomicFile& file, PngJob& job, const DacArray& dac) {
  job.file = &file;
  for (int i = 0; i < kDacRegisterCount; ++i) {
    job.palette[i] = png_color{ExpandDacComponent(dac[i].red), ExpandDacComponent(dac[i].green),
                               ExpandDacComponent(dac[i].blue)};
  }

  const std::unique_ptr<png_struct, PngWriteStructDeleter> png(
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, OnPngError, OnPngWarning));
  if (!png) file.Fail("cannot initialise libpng");
  const std::unique_ptr<png_info, PngInfoDeleter> info(png_create_info_struct(png.get()),
                                                       PngInfoDeleter{png.get()});
  if (!info) file.Fail("cannot initialise libpng");

  if (!WritePngGuarded(png.get(), info.get(), &job)) file.Fail(job.error);
}

// The header through libpng, the image data on several threads.
void WriteLargePng(AtomicFile& file, PngJob& job, const DacArray& dac,
                   const IndexedPicture& picture, const PngCompression& compression,
                   const std::function<void(int rows)>& rows_written) {
  job.header_only = true;
  WritePng(file, job, dac);
  if (const char* error = WriteImageData(file, picture, compression, rows_written)) {
    file.Fail(error);
  }
}

}  // namespace

void WriteIndexedPng(const std::filesystem::path& path, const FramebufferArray& indices,
                     const DacArray& dac) {
  AtomicFile file(path);
  file.CheckReplaceable();
  WriteIndexedPng(file, indices, dac);
  file.Commit();
}

void WriteIndexedPng(AtomicFile& file, const FramebufferArray& indices, const DacArray& dac) {
  const std::function<void(int)> no_report;
  PngJob job;
  job.indices = indices.data();
  job.width = kScreenWidth;
  job.height = kScreenHeight;
  job.vga_aspect = true;
  job.rows_written = &no_report;
  WritePng(file, job, dac);
}

PngCompression LargePictureCompression() { return PngCompression{1, true, true}; }

void WriteIndexedPng(AtomicFile& file, const IndexedPicture& picture, const DacArray& dac,
                     const PngCompression& compression,
                     const std::function<void(int rows)>& rows_written) {
  PngJob job;
  job.indices = picture.indices;
  job.width = picture.width;
  job.height = picture.height;
  job.compression = &compression;
  job.rows_written = &rows_written;
  WriteLargePng(file, job, dac, picture, compression, rows_written);
}

}  // namespace zeltran
