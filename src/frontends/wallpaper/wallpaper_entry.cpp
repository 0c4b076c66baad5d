// The wallpaper in the table: chosen by --wallpaper only, never by the
// environment. Without --output it is the parent of one process per monitor.
#include <CLI/CLI.hpp>
#include <any>
#include <memory>

#include "frontends/wallpaper/supervisor.h"
#include "frontends/wallpaper/wallpaper.h"
#include "live/frontend_entry.h"
#include "platform/exit_codes.h"

namespace zeltran::frontend_entries {
namespace {

std::any AddOptions(CLI::App& app, LiveOptions& live) {
  auto options = std::make_shared<WallpaperOptions>();
  auto* wallpaper = app.add_flag("--wallpaper")
                        ->description(
                            "Be the desktop's live background on every monitor (a layer-shell "
                            "surface on Wayland, a "
                            "desktop window per XRandR monitor on X11), each its own scene at its "
                            "own resolution, "
                            "asleep while covered (default --advance 300,10)");
  app.add_option("--output", options->output,
                 "With --wallpaper: that monitor's background alone (a Wayland output's or an "
                 "XRandR monitor's name)")
      ->type_name("NAME")
      ->needs(wallpaper);
  // The notice's font; the picture is always drawn at the monitor's own
  // resolution, so --hires and --square-pixels are not the wallpaper's.
  AddPictureOptions(app, live);
  return options;
}

int Run(const std::any& stored, const LiveOptions& live) {
  WallpaperOptions options = *std::any_cast<const std::shared_ptr<WallpaperOptions>&>(stored);
  options.seed = live.seed;
  options.fonts = live.fonts;
  options.probe = live.scene_probe;
  options.pace = live.pace;
  if (live.advance_given) options.advance = live.advance;
  if (!options.output.empty()) return RunWallpaperOutput(options, live.program);
  // A missing font shows once, not once per monitor and restart.
  if (!LoadLiveFonts(live.fonts)) return kExitError;
  return RunWallpaperSupervisor();
}

bool Never() { return false; }

constexpr std::string_view kTextFont[] = {"--text-font"};

}  // namespace

// A background starts in front of whoever looks at the screen, who did not
// choose its flashing colours: the gentle pace unless --pace says otherwise.
extern const FrontendEntry wallpaper{"wallpaper", "Wallpaper", AddOptions,   kTextFont,
                                     Never,       Run,         Pace::kGentle};

}  // namespace zeltran::frontend_entries
