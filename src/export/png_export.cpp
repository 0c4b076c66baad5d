#include "export/png_export.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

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
  WritePng(file, job, dac);
}

}  // namespace zeltran
