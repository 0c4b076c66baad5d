// The entry point of libzeltran-embedded.so: the program drawn into another
// program's window with Xlib, run with the module's own program.
#include "frontends/embedded/embedded.h"
#include "live/frontend_module.h"
#include "module_stamp.h"

namespace zeltran {
namespace {

constexpr FrontendModuleTable kTable{ZELTRAN_MODULE_STAMP,
                                     RunWithModuleProgram<EmbeddedOptions, RunEmbedded>};

}  // namespace
}  // namespace zeltran

extern "C" __attribute__((visibility("default"))) const zeltran::FrontendModuleTable*
zeltran_frontend_module() {
  return &zeltran::kTable;
}
