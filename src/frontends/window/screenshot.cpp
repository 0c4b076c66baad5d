#include "frontends/window/screenshot.h"

#include <cstdio>
#include <system_error>

#include "export/atomic_file.h"
#include "export/png_export.h"

namespace zeltran {

std::string ScreenshotFileName(std::uint32_t seed, int scene, int counter) {
  char name[64];
  std::snprintf(name, sizeof name, "zeltran-%08X-scene%d-%03d.png", seed, scene, counter);
  return name;
}

std::filesystem::path SaveScreenshot(const std::filesystem::path& folder,
                                     const AdapterSnapshot& snapshot, std::uint32_t seed,
                                     int scene) {
  for (int counter = 1;; ++counter) {
    std::filesystem::path path = folder / ScreenshotFileName(seed, scene, counter);
    std::error_code error;
    if (std::filesystem::exists(path, error) || error) {
      if (error) throw ExportError(path.string() + ": " + error.message());
      continue;
    }
    WriteIndexedPng(path, snapshot.framebuffer, snapshot.dac);
    return path;
  }
}

}  // namespace zeltran
