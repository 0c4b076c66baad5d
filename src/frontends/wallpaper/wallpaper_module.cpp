// The entry point of libzeltran-wallpaper.so: the wallpaper, with Wayland's
// and X11's libraries, run with the module's own program.
#include "frontends/wallpaper/wallpaper.h"
#include "live/frontend_module.h"
#include "module_stamp.h"

namespace zeltran {
namespace {

constexpr FrontendModuleTable kTable{ZELTRAN_MODULE_STAMP,
                                     RunWithModuleProgram<WallpaperOptions, RunWallpaper>};

}  // namespace
}  // namespace zeltran

extern "C" __attribute__((visibility("default"))) const zeltran::FrontendModuleTable*
zeltran_frontend_module() {
  return &zeltran::kTable;
}
