// Still pictures of the graphics screen as indexed PNG files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "export/atomic_file.h"
#include "platform/hardware.h"

namespace zeltran {

// Writes the 320 x 200 screen as an 8-bit indexed PNG: each pixel is its colour
// register's index, the palette holds all 256 registers expanded to 8 bits, and
// a pHYs chunk gives the pixels' 6:5 aspect (a VGA mode 13h pixel on a 4:3
// monitor is 1.2 times as tall as wide). Output is byte-identical for the same
// input. The file is replaced only once complete. Throws ExportError.
void WriteIndexedPng(const std::filesystem::path& path, const FramebufferArray& indices,
                     const DacArray& dac);

// The same picture written into `file`, left for the caller to commit (e.g.
// with AtomicFile::CommitIfAbsent to take the first free name). Throws
// ExportError.
void WriteIndexedPng(AtomicFile& file, const FramebufferArray& indices, const DacArray& dac);

// A picture of any size: `width` x `height` colour-register indices, row-major,
// `width` bytes per row.
struct IndexedPicture {
  int width = 0;
  int height = 0;
  const std::uint8_t* indices = nullptr;
};

// How a large picture is compressed. Bands of equal indices make a row much
// like the one above it, so the "up" filter leaves runs of zeros that deflate
// compresses fast and small.
struct PngCompression {
  int zlib_level = 6;
  bool filter_up = false;
  bool run_length_only = false;  // zlib's Z_RLE strategy
};

// The settings the sized exports use (chosen by measurement, see
// docs/performance.md).
PngCompression LargePictureCompression();

// Writes `picture` as an 8-bit indexed PNG with square pixels and the 256
// registers as palette, into `file`, left for the caller to commit. The rows
// are compressed on the threads of the current oneTBB arena, in blocks that
// depend on the width alone: the bytes are the same on any number of threads.
// `rows_written`, when given, is called every few rows with the number of
// rows written since its last call, by one thread at a time (not always the
// caller's). Throws ExportError.
void WriteIndexedPng(AtomicFile& file, const IndexedPicture& picture, const DacArray& dac,
                     const PngCompression& compression,
                     const std::function<void(int rows)>& rows_written = {});

}  // namespace zeltran
