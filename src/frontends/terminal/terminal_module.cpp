// The entry point of libzeltran-terminal.so: the terminal, with curses, run
// with the module's own program.
#include <memory>

#include "frontends/terminal/terminal.h"
#include "live/frontend_module.h"
#include "module_stamp.h"

namespace zeltran {
namespace {

int Run(const std::any& options, const LiveOptions& live) {
  return RunInTerminal(*std::any_cast<const std::shared_ptr<TerminalOptions>&>(options),
                       ModuleLiveOptions(live));
}

constexpr FrontendModuleTable kTable{ZELTRAN_MODULE_STAMP, Run};

}  // namespace
}  // namespace zeltran

extern "C" __attribute__((visibility("default"))) const zeltran::FrontendModuleTable*
zeltran_frontend_module() {
  return &zeltran::kTable;
}
