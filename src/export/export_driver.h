// Stills and loops without a display: the program's own routines run on a
// headless PC with the virtual clock, so an export is the same every time for
// the same seed, and the same as the window shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zeltran {

// The phase that a loop records.
enum class RecordPhase { kRotating, kSweeping };

// Writes the screen as it stands right after scene `scene` has been drawn in
// full, every scene before it drawn in full too, as an indexed PNG. Returns
// the seed. Throws ExportError when the file cannot be written.
std::uint32_t RenderStill(const std::filesystem::path& path, std::optional<std::uint32_t> seed,
                          int scene);

// Scene `scene` drawn as for RenderStill, then one GIF frame after each of the
// next ColorCount steps of `phase`: a loop that closes on itself. Returns the seed.
std::uint32_t RecordLoop(const std::filesystem::path& path, std::optional<std::uint32_t> seed,
                         int scene, RecordPhase phase);

}  // namespace zeltran
