// The wallpaper in the table: chosen by --wallpaper only, never by the
// environment. Running it (RunWallpaper) opens, where it is a module, the
// module (wallpaper_module.cpp), which holds Wayland's and X11's libraries.
#include <CLI/CLI.hpp>
#include <any>
#include <charconv>
#include <memory>
#include <string>

#include "fieldengine/field_engine.h"
#include "frontends/wallpaper/wallpaper.h"
#include "live/frontend_entry.h"
#if ZELTRAN_FRONTEND_MODULE
#include "live/frontend_module.h"
#endif

namespace zeltran::frontend_entries {

extern const FrontendEntry wallpaper;

namespace {

// "WxH" with W and H from the field engine's least to the largest live
// picture.
std::optional<PixelSize> ParseWindowSize(const std::string& text) {
  int width = 0;
  int height = 0;
  const char* end = text.data() + text.size();
  const auto [cross, width_error] = std::from_chars(text.data(), end, width);
  if (width_error != std::errc() || cross == end || *cross != 'x') return std::nullopt;
  const auto [last, height_error] = std::from_chars(cross + 1, end, height);
  if (height_error != std::errc() || last != end) return std::nullopt;
  for (const int side : {width, height}) {
    if (side < field_engine::kMinOutputSize || side > kLargestLivePicture.width) {
      return std::nullopt;
    }
  }
  return PixelSize{width, height};
}

std::any AddOptions(CLI::App& app, LiveOptions& live) {
  auto options = std::make_shared<WallpaperOptions>();
  auto* wallpaper = app.add_flag("--wallpaper")
                        ->description(
                            "Be the desktop's live background on every monitor (a layer-shell "
                            "surface on Wayland, a "
                            "desktop window per XRandR monitor on X11), each its own scene at its "
                            "own resolution, "
                            "asleep while covered (default --advance " +
                            AdvanceText(kWallpaperAdvance) + ")");
  auto* output = app.add_option("--output", options->output,
                                "With --wallpaper: that monitor's background alone (a Wayland "
                                "output's or an XRandR monitor's name); with --status or "
                                "--next-scene, that monitor of the running wallpaper")
                     ->type_name("NAME")
                     ->needs(wallpaper);
  // What a person asks the wallpaper that runs on this display.
  const auto asks = [options](WallpaperRequest request) {
    return [options, request] { options->request = request; };
  };
  auto* status = app.add_flag_callback("--status", asks(WallpaperRequest::kStatus),
                                       "With --wallpaper: print where the running wallpaper "
                                       "stands, a line for each monitor (see the manual page)");
  auto* next = app.add_flag_callback("--next-scene", asks(WallpaperRequest::kNextScene),
                                     "With --wallpaper: the running wallpaper moves on to its "
                                     "next scene (on every monitor, or that of --output)");
  auto* stop =
      app.add_flag_callback("--stop", asks(WallpaperRequest::kStop),
                            "With --wallpaper: end the running wallpaper, and wait for it");
  auto* autostart = app.add_flag_callback(
      "--autostart", asks(WallpaperRequest::kAutostart),
      "With --wallpaper: start the wallpaper, with the other options given here, with every "
      "desktop session from now on (an XDG autostart entry in ~/.config/autostart)");
  for (CLI::Option* request : {status, next, stop, autostart}) {
    request->needs(wallpaper);
    for (CLI::Option* other : {status, next, stop, autostart}) {
      if (other != request) request->excludes(other);
    }
  }
  stop->excludes(output);
  autostart->excludes(output);

  // Not for a person to type: GNOME's extension (data/gnome-shell/) starts
  // each monitor's program with it. Hidden from --help.
  auto* shell_window =
      app.add_option_function<std::string>(
             "--shell-window",
             [options](const std::string& text) {
               options->shell_window = ParseWindowSize(text);
               if (!options->shell_window) {
                 throw CLI::ValidationError("--shell-window", "'" + text + "' is not WxH");
               }
             },
             "With --wallpaper --output: draw into an ordinary window of WxH pixels that the "
             "desktop's shell shows as the background, told on standard input when it is unseen")
          ->type_name("WxH")
          ->needs(output)
          ->group("");
  for (CLI::Option* request : {status, next, stop, autostart}) shell_window->excludes(request);
  // The notice's font; the picture is always drawn at the monitor's own
  // resolution, so --hires and --square-pixels are not the wallpaper's.
  AddPictureOptions(app, live);
  return options;
}

int Run(const std::any& options, const LiveOptions& live) {
#if ZELTRAN_FRONTEND_MODULE
  return RunFrontendModule(wallpaper, options, live);
#else
  return RunWallpaper(*std::any_cast<const std::shared_ptr<WallpaperOptions>&>(options), live);
#endif
}

bool Never() { return false; }

constexpr std::string_view kTextFont[] = {"--text-font"};

}  // namespace

// A background starts in front of whoever looks at the screen, who did not
// choose its flashing colours: the gentle pace unless --pace says otherwise;
// and nobody types, so the stand-in person does, at a background's leisure.
extern const FrontendEntry wallpaper{"wallpaper",
                                     "Wallpaper",
                                     AddOptions,
                                     kTextFont,
                                     Never,
                                     Run,
                                     Pace::kGentle,
                                     kWallpaperAdvance,
                                     /*seeds_per_monitor=*/true};

}  // namespace zeltran::frontend_entries
