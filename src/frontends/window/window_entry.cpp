// The window in the table of front ends: chosen by its own options, or when
// the environment names a display. Where the window is a module, running it
// opens the module (window_module.cpp), which holds SDL.
#include <CLI/CLI.hpp>
#include <memory>

#include "frontends/window/window.h"
#if ZELTRAN_FRONTEND_MODULE
#include "live/frontend_module.h"
#endif

namespace zeltran::frontend_entries {

extern const FrontendEntry window;

namespace {

std::any AddOptions(CLI::App& app, LiveOptions& live) {
  auto options = std::make_shared<WindowOptions>();
  app.add_flag("--fullscreen", options->fullscreen, "Start in fullscreen (F11 toggles)");
  app.add_option("--scale", options->scale, "Window size: N x 320 pixels wide (1 to 16)")
      ->type_name("N")
      ->check(CLI::Range(1, 16));
  AddPictureOptions(app, live);
  return options;
}

int Run(const std::any& options, const LiveOptions& live) {
#if ZELTRAN_FRONTEND_MODULE
  return RunFrontendModule(window, options, live);
#else
  return RunInWindow(*std::any_cast<const std::shared_ptr<WindowOptions>&>(options), live);
#endif
}

}  // namespace

extern const FrontendEntry window{"window",        "Window",     AddOptions,
                                  kPictureOptions, DisplayNamed, Run};

}  // namespace zeltran::frontend_entries
