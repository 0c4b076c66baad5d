// The entry point of libzeltran-terminal.so: the terminal, with curses, run
// with the module's own program.
#include "frontends/terminal/terminal.h"
#include "live/frontend_module.h"
#include "module_stamp.h"

namespace zeltran {
namespace {

constexpr FrontendModuleTable kTable{ZELTRAN_MODULE_STAMP,
                                     RunWithModuleProgram<TerminalOptions, RunInTerminal>};

}  // namespace
}  // namespace zeltran

extern "C" __attribute__((visibility("default"))) const zeltran::FrontendModuleTable*
zeltran_frontend_module() {
  return &zeltran::kTable;
}
