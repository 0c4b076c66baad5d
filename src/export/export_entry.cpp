/*
 * Routes a request by kind: videos go to a module loaded on demand, stills and GIF loops are
 * written in-process, and either way the caller gets an ExportOutcome.
 */
#include "export/export_entry.h"

#include "export/atomic_file.h"
#include "export/export_driver.h"
#include "platform/exit_codes.h"
#if ZELTRAN_VIDEO
#include "export/video_module_loader.h"
#endif

namespace zeltran {

ExportOutcome Export(const ExportRequest& request) {
  if (IsVideo(request)) {
#if ZELTRAN_VIDEO
    const LoadedVideoModule& module = LoadVideoModule();
    if (module.table == nullptr) {
      return {kExitError, "video files need the video module (" + module.error + ")", {}};
    }
    return module.table->export_video(request);
#else
    return {kExitUsage, "this build writes no video files (built without ZELTRAN_VIDEO)", {}};
#endif
  }
  // Only ExportError becomes an outcome with its message; an exception of another type passes on
  // to the caller.
  try {
    return {kExitOk, {}, ExportPicture(request)};
  } catch (const ExportError& error) {
    return {kExitError, error.what(), {}};
  }
}

}  // namespace zeltran
