// The entry point of libzeltran-video.so: the video driver behind a table,
// with every error turned into an outcome before it reaches the program.
#include "export/video_module.h"

#include <exception>
#include <new>

#include "platform/exit_codes.h"
#include "platform/one_line.h"
#include "video_module_stamp.h"

namespace zeltran {
namespace {

template <typename Work>
VideoModuleOutcome Guarded(Work work) {
  VideoModuleOutcome outcome;
  try {
    outcome.result = work();
    outcome.exit_code = kExitOk;
  } catch (const std::bad_alloc&) {
    outcome.exit_code = kExitError;
    outcome.error = "out of memory";
  } catch (const std::exception& error) {
    outcome.exit_code = kExitError;
    outcome.error = OneLine(error.what());
  } catch (...) {
    outcome.exit_code = kExitError;
    outcome.error = "unexpected error";
  }
  return outcome;
}

VideoModuleOutcome ModuleRecordLoop(const VideoLoopRequest& request) {
  return Guarded([&] {
    return RecordVideoLoop(request.path, request.seed, request.scene, request.phase, request.size,
                           request.color, request.pace);
  });
}

VideoModuleOutcome ModuleRecordShow(const std::filesystem::path& path, const ShowOptions& options) {
  return Guarded([&] { return RecordShow(path, options); });
}

constexpr VideoModuleTable kTable{ZELTRAN_VIDEO_MODULE_STAMP, ModuleRecordLoop, ModuleRecordShow};

}  // namespace
}  // namespace zeltran

extern "C" __attribute__((visibility("default"))) const zeltran::VideoModuleTable*
zeltran_video_module() {
  return &zeltran::kTable;
}
