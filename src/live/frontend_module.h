// A live front end whose libraries are heavy, built as a module of its own
// (libzeltran-NAME.so, NAME the entry's name): its entry stays in the
// program's table, with its options and its choice, and only running it
// opens the module, so that every other run (an export, --help, another
// front end) loads none of its libraries.
//
// The module holds its own copy of the program's logic and of the machine
// under it, and runs the program from that copy (ModuleLiveOptions).
#pragma once

#include <any>
#include <memory>

#include "live/frontend_entry.h"

namespace zeltran {

struct FrontendModuleTable {
  const char* stamp;  // ZELTRAN_MODULE_STAMP of the build that made it
  // The front end's run, given what its entry's add_options returned.
  int (*run)(const std::any& options, const LiveOptions& live);
};

// The program's side: opens the module of `entry` and runs it. A missing or
// refused module is one line on stderr and kExitError.
int RunFrontendModule(const FrontendEntry& entry, const std::any& options, const LiveOptions& live);

// The module's side: `live` running the module's own copy of the program.
LiveOptions ModuleLiveOptions(const LiveOptions& live);

// The module's run of a front end whose entry keeps its options as a
// std::shared_ptr<Options> and whose run is `kRun`.
template <typename Options, int (*kRun)(const Options&, const LiveOptions&)>
int RunWithModuleProgram(const std::any& options, const LiveOptions& live) {
  return kRun(*std::any_cast<const std::shared_ptr<Options>&>(options), ModuleLiveOptions(live));
}

}  // namespace zeltran

// A front end module's one exported symbol.
extern "C" const zeltran::FrontendModuleTable* zeltran_frontend_module();
inline constexpr const char* kFrontendModuleEntry = "zeltran_frontend_module";
