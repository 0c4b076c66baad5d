/*
 * Opens the video module once and gives its untyped table a type.
 */
#include "export/video_module_loader.h"

#include "host/shared_module.h"
#include "module_stamp.h"

namespace zeltran {

const LoadedVideoModule& LoadVideoModule() {
  // A failure reported in `error` is kept too, without a retry; threads calling together wait for
  // the first.
  static const LoadedVideoModule loaded = [] {
    const host::OpenedModule opened =
        host::OpenModule("libzeltran-video.so", kVideoModuleEntry, ZELTRAN_MODULE_STAMP);
    return LoadedVideoModule{static_cast<const VideoModuleTable*>(opened.table), opened.error};
  }();
  return loaded;
}

}  // namespace zeltran
