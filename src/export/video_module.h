// The video export as a module of its own (libzeltran-video.so), opened only
// when a video file is asked for, so that every other run of the program
// maps none of FFmpeg's libraries and pays nothing for loading them.
//
// The module and the program are always built together by the same compiler
// from the same tree; the table below passes this build's own types, and the
// stamp checked on loading refuses a module of another build.
#pragma once

#include "export/export_request.h"

namespace zeltran {

struct VideoModuleTable {
  // ZELTRAN_VIDEO_MODULE_STAMP of the build that made the module.
  const char* stamp;
  // ExportVideo behind the module's wall: lets no exception out, every
  // error comes back in the outcome (kExitError and its one line).
  ExportOutcome (*export_video)(const ExportRequest& request);
};

}  // namespace zeltran

// The module's one exported symbol.
extern "C" const zeltran::VideoModuleTable* zeltran_video_module();
inline constexpr const char* kVideoModuleEntry = "zeltran_video_module";
