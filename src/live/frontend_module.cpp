/*
 * Opens a front end's shared module by name and hands the run to the function in its table,
 * passing the options in and the exit code back unchanged.
 */
#include "live/frontend_module.h"

#include <cstdio>
#include <string>

#include "host/shared_module.h"
#include "module_stamp.h"
#include "platform/exit_codes.h"

namespace zeltran {

int RunFrontendModule(const FrontendEntry& entry, const std::any& options,
                      const LiveOptions& live) {
  // An entry named "window" would give "libzeltran-window.so".
  const std::string file_name = "libzeltran-" + std::string(entry.name) + ".so";
  const host::OpenedModule opened =
      host::OpenModule(file_name.c_str(), kFrontendModuleEntry, ZELTRAN_MODULE_STAMP);
  if (opened.table == nullptr) {
    std::fprintf(stderr, "zeltran: %s needs its module (%s)\n", Called(entry).c_str(),
                 opened.error.c_str());
    return kExitError;
  }
  return static_cast<const FrontendModuleTable*>(opened.table)->run(options, live);
}

}  // namespace zeltran
