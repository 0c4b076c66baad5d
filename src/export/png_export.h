// Still pictures of the graphics screen as indexed PNG files.
#pragma once

#include <filesystem>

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

}  // namespace zeltran
