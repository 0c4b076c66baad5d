// The entry point of libzeltran-window.so: the window, with SDL, run with
// the module's own program.
#include "frontends/window/window.h"
#include "live/frontend_module.h"
#include "module_stamp.h"

namespace zeltran {
namespace {

constexpr FrontendModuleTable kTable{ZELTRAN_MODULE_STAMP,
                                     RunWithModuleProgram<WindowOptions, RunInWindow>};

}  // namespace
}  // namespace zeltran

extern "C" __attribute__((visibility("default"))) const zeltran::FrontendModuleTable*
zeltran_frontend_module() {
  return &zeltran::kTable;
}
