// Stills and loops without a display: the program's own routines run on a
// headless PC with the virtual clock, so an export is the same every time for
// the same seed, and the same as the window shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "fieldengine/field_engine.h"
#include "platform/hardware.h"
#include "platform/pace.h"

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
// next ColorCount steps of `phase`: a loop that closes on itself. At the
// gentle pace the GIF shows one period as the monitor shows it, every third
// retrace, fades and all. Returns the seed.
std::uint32_t RecordLoop(const std::filesystem::path& path, std::optional<std::uint32_t> seed,
                         int scene, RecordPhase phase, Pace pace = Pace::kOriginal);

// Scene `scene` as RenderStill sets it up, drawn anew at `size` by the field
// engine (fill geometry), with the registers of RenderStill's PNG as palette.
std::uint32_t RenderStillAtSize(const std::filesystem::path& path,
                                std::optional<std::uint32_t> seed, int scene, PictureSize size);

// RecordLoop's frames and pace with the picture drawn anew at `size`.
std::uint32_t RecordLoopAtSize(const std::filesystem::path& path, std::optional<std::uint32_t> seed,
                               int scene, RecordPhase phase, PictureSize size,
                               Pace pace = Pace::kOriginal);

// One period of `phase` after scene `scene` as the monitor shows it: the
// colour registers at each retrace at which they change, until they are
// back where they began.
struct RetraceLoop {
  std::uint32_t seed = 0;
  // The screen after the drawing (drawn), or the scene to draw anew at a size.
  FramebufferArray framebuffer{};
  field_engine::SceneDescription scene;
  std::vector<DacArray> frames;  // one a retrace; the frame after the last is the first
};

// Scene `scene` drawn as for RenderStill (`drawn`) or only set up as for
// RenderStillAtSize, then the frames of one period of `phase`.
RetraceLoop CaptureRetraceLoop(std::optional<std::uint32_t> seed, int scene, RecordPhase phase,
                               bool drawn, Pace pace = Pace::kOriginal);

}  // namespace zeltran
