// The embedded front end in the table: chosen by --root or --window-id only,
// never by the environment. Where it is a module, running it opens the
// module (embedded_module.cpp), which holds Xlib.
#include <CLI/CLI.hpp>
#include <memory>

#include "frontends/embedded/embedded.h"
#if ZELTRAN_FRONTEND_MODULE
#include "live/frontend_module.h"
#endif

namespace zeltran::frontend_entries {

extern const FrontendEntry embedded;

namespace {

std::any AddOptions(CLI::App& app, LiveOptions& live) {
  auto options = std::make_shared<EmbeddedOptions>();
  auto* root = app.add_flag("--root")->description(
      "Draw into XScreenSaver's window ($XSCREENSAVER_WINDOW), or the root "
      "window: the program as a screensaver (also -root)");
  const CLI::Validator window_id_check(
      [](std::string& text) -> std::string {
        if (ParseWindowId(text)) return {};
        return "'" + text + "' is not a window id (decimal, or hex with 0x)";
      },
      "");
  auto* window_id = app.add_option_function<std::string>(
                           "--window-id",
                           [raw = options.get()](const std::string& text) {
                             raw->window_id = ParseWindowId(text);
                           },
                           "Draw into the existing X window ID (decimal, or hex with 0x) instead "
                           "of a window of its "
                           "own (also -window-id)")
                        ->type_name("ID")
                        ->check(window_id_check);
  // The settings tool previews a screensaver by adding -window-id to its
  // command line, --root and all: the window given wins.
  app.add_flag("--add-to-xscreensaver", options->add_to_xscreensaver,
               "Put ZELTRAN first in your XScreenSaver list (~/.xscreensaver, made from the "
               "system's list if you have none) and end")
      ->excludes(root)
      ->excludes(window_id);
  AddPictureOptions(app, live);
  return options;
}

int Run(const std::any& options, const LiveOptions& live) {
#if ZELTRAN_FRONTEND_MODULE
  return RunFrontendModule(embedded, options, live);
#else
  return RunEmbedded(*std::any_cast<const std::shared_ptr<EmbeddedOptions>&>(options), live);
#endif
}

bool Never() { return false; }

}  // namespace

// A screensaver starts in front of whoever is there, who did not choose its
// flashing colours, and nobody types: the gentle pace, and the stand-in
// person's keys after 30 s of rotation and 6 s of sweep.
extern const FrontendEntry embedded{"embedded", "Screensaver", AddOptions,    kPictureOptions,
                                    Never,      Run,           Pace::kGentle, AdvanceTimes{}};

}  // namespace zeltran::frontend_entries
