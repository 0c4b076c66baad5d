// The one way into the exports: a still or a GIF loop is written here, a
// video by the video module (video_module.h), opened for it alone.
#pragma once

#include "export/export_request.h"

namespace zeltran {

// Writes what `request` asks for. Errors come back in the outcome: kExitError
// for a file that cannot be written, a missing font or a missing video
// module, kExitUsage for a video in a build without video.
ExportOutcome Export(const ExportRequest& request);

}  // namespace zeltran
