// What --wallpaper runs: without --output the parent of one process per
// monitor; with --status, --next-scene or --stop it asks the one that runs.
#include <optional>
#include <string>

#include "frontends/wallpaper/autostart.h"
#include "frontends/wallpaper/supervisor.h"
#include "frontends/wallpaper/wallpaper.h"
#include "live/fonts.h"
#include "platform/exit_codes.h"

namespace zeltran {

int RunWallpaper(const WallpaperOptions& options, const LiveOptions& live) {
  const auto with_output = [&](const char* verb) {
    return options.output.empty() ? std::string(verb) : std::string(verb) + " " + options.output;
  };
  switch (options.request) {
    case WallpaperRequest::kStatus:
      return AskWallpaper(with_output(kStatusRequest));
    case WallpaperRequest::kNextScene:
      return AskWallpaper(with_output(kNextSceneRequest));
    case WallpaperRequest::kStop:
      return AskWallpaper(kStopRequest, true);
    case WallpaperRequest::kAutostart:
      return AddWallpaperToAutostart(live.arguments);
    case WallpaperRequest::kNone:
      break;
  }
  if (!options.output.empty()) {
    LiveOptions monitor = live;
    if (const auto own = live.monitor_seeds.find(options.output); own != live.monitor_seeds.end()) {
      monitor.seed = own->second;
    }
    if (StartedBySupervisor()) return RunWallpaperOutput(options, monitor);
    // Started by a person: that monitor's wallpaper alone, once.
    const std::optional<WallpaperLock> lock = TakeLoneMonitorLock(options.output);
    if (!lock) return kExitError;
    return RunWallpaperOutput(options, monitor);
  }
  // A missing font shows once, not once per monitor and restart.
  if (!LoadLiveFonts(live.fonts)) return kExitError;
  return RunWallpaperSupervisor(live.arguments);
}

}  // namespace zeltran
