// The video export as a module of its own (libzeltran-video.so), opened only
// when a video file is asked for, so that every other run of the program
// maps none of FFmpeg's libraries and pays nothing for loading them.
//
// The module and the program are always built together by the same compiler
// from the same tree; the table below passes this build's own types, and the
// stamp checked on loading refuses a module of another build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "export/video_driver.h"

namespace zeltran {

// What one call into the module gave: the exit code (kExitOk or kExitError)
// and, on an error, its one line (without the "zeltran: " in front).
struct VideoModuleOutcome {
  int exit_code = 0;
  std::string error;
  VideoExportResult result;
};

struct VideoLoopRequest {
  std::filesystem::path path;
  std::optional<std::uint32_t> seed;
  int scene = 0;
  RecordPhase phase{};
  std::optional<PixelSize> size;
  VideoColor color = VideoColor::kDefault;
  Pace pace = Pace::kOriginal;
};

struct VideoModuleTable {
  // ZELTRAN_VIDEO_MODULE_STAMP of the build that made the module.
  const char* stamp;
  // Neither lets an exception out: errors come back in the outcome.
  VideoModuleOutcome (*record_loop)(const VideoLoopRequest& request);
  VideoModuleOutcome (*record_show)(const std::filesystem::path& path, const ShowOptions& options);
};

}  // namespace zeltran

// The module's one exported symbol.
extern "C" const zeltran::VideoModuleTable* zeltran_video_module();
inline constexpr const char* kVideoModuleEntry = "zeltran_video_module";
