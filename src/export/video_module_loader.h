// Finding and opening libzeltran-video.so: next to the running program (the
// build tree), or where the install puts it relative to the program's own
// location (/proc/self/exe), never through the environment or the current
// folder.
#pragma once

#include <string>

#include "export/video_module.h"

namespace zeltran {

struct LoadedVideoModule {
  const VideoModuleTable* table = nullptr;  // null: not loaded, see `error`
  std::string error;                        // "cannot load PATH: reason", one line
};

// Opens the module once; later calls give the same answer. The module stays
// loaded until the program ends.
const LoadedVideoModule& LoadVideoModule();

}  // namespace zeltran
