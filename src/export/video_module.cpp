// The entry point of libzeltran-video.so: the video driver behind a table,
// with every error turned into an outcome before it reaches the program.
#include "export/video_module.h"

#include <exception>
#include <new>

#include "export/video_driver.h"
#include "module_stamp.h"
#include "platform/exit_codes.h"
#include "platform/one_line.h"

namespace zeltran {
namespace {

ExportOutcome ModuleExportVideo(const ExportRequest& request) {
  ExportOutcome outcome;
  try {
    outcome.result = ExportVideo(request);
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

constexpr VideoModuleTable kTable{ZELTRAN_MODULE_STAMP, ModuleExportVideo};

}  // namespace
}  // namespace zeltran

// C linkage keeps the symbol's name unmangled for a lookup by name, and default visibility exports
// it even from a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const zeltran::VideoModuleTable*
zeltran_video_module() {
  return &zeltran::kTable;
}
