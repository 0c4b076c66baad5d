// F12's still pictures: the graphics screen as an indexed PNG, named after the
// seed and the scene, with the first free counter in the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/hardware.h"

namespace zeltran {

// "zeltran-2A1E0C07-scene3-001.png"; counters past 999 take more digits.
std::string ScreenshotFileName(std::uint32_t seed, int scene, int counter);

// Writes `snapshot`'s framebuffer and colour registers into `folder` under the
// first name whose counter (from 1) is free, and returns the path. Throws
// ExportError when the file cannot be written.
std::filesystem::path SaveScreenshot(const std::filesystem::path& folder,
                                     const AdapterSnapshot& snapshot, std::uint32_t seed,
                                     int scene);

}  // namespace zeltran
