// Stills and loops without a display: the program's own routines run on a
// headless PC with the virtual clock, so an export is the same every time for
// the same seed, and the same as the window shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zeltran {

// The size of a picture drawn anew by the field engine.
struct PictureSize {
  int width = 0;
  int height = 0;
};

// The phase that a loop records.
enum class RecordPhase { kRotating, kSweeping };

// Writes the screen as it stands right after scene `scene` has been drawn in
// full, every scene before it drawn in full too, as an indexed PNG. Returns
// the seed. Throws ExportError when the file cannot be written. Each export
// runs under an InterruptionGuard: SIGINT or SIGTERM ends it leaving nothing.
std::uint32_t RenderStill(const std::filesystem::path& path, std::optional<std::uint32_t> seed,
                          int scene);

// Scene `scene` drawn as for RenderStill, then one GIF frame after each of the
// next ColorCount steps of `phase`: a loop that closes on itself. Returns the seed.
std::uint32_t RecordLoop(const std::filesystem::path& path, std::optional<std::uint32_t> seed,
                         int scene, RecordPhase phase);

// Scene `scene` as RenderStill sets it up, drawn anew at `size` by the field
// engine (fill geometry), with the registers of RenderStill's PNG as palette.
std::uint32_t RenderStillAtSize(const std::filesystem::path& path,
                                std::optional<std::uint32_t> seed, int scene, PictureSize size);

// RecordLoop's frames and pace with the picture drawn anew at `size`.
std::uint32_t RecordLoopAtSize(const std::filesystem::path& path, std::optional<std::uint32_t> seed,
                               int scene, RecordPhase phase, PictureSize size);

}  // namespace zeltran
