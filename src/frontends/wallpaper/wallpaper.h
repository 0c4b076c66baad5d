// `--wallpaper`: the program as the desktop's live background. With
// --output NAME, one monitor's: on Wayland a layer surface on the background
// layer of that output, on X11 a desktop window over that XRandR monitor,
// with --shell-window an ordinary window that GNOME's extension shows as the
// monitor's background (shell_window.h); the picture drawn anew at the
// monitor's physical resolution as --hires draws it, filling the monitor
// (centred, cropping what does not fit, as --render --size does), with the
// same colours and pace. Without --output,
// RunWallpaperSupervisor (supervisor.h) starts one such process per monitor.
//
// Asleep when unseen: on Wayland a frame is drawn only when the compositor's
// frame callback asks for one and a buffer is free, which a covered surface
// does not get; on X11 nothing is drawn while the window is fully obscured
// or unmapped; in the shell's window nothing while the shell says so. After
// kHoldAfter (live/run_live.h) unseen the program itself is held as the Pause key holds it
// (the keyboard's hold from outside, which eats no key), so that the
// emulated PC costs nothing either; the first frame callback or exposure
// wakes it where it stood.
//
// SIGTERM, SIGINT and SIGHUP end it with 0 and nothing on stderr; so does
// its monitor going away, or the display (the session is over). SIGUSR1
// prints one line on stdout saying where it stands:
//   zeltran: wallpaper NAME (pid P) WxH: seed 0xS, scene K, STAGE, held|shown,
//   complete|building, N frames
// (the stage as the stand-in person reads it: notice, drawing, rotating,
// sweeping; whether the picture at the monitor's size holds every band yet;
// the frames committed to the display so far).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "advance/auto_advance.h"
#include "live/frontend_entry.h"
#include "presentation/geometry.h"

namespace zeltran {

// What a person asks of the running wallpaper instead of starting one.
enum class WallpaperRequest { kNone, kStatus, kNextScene, kStop, kAutostart };

// The wallpaper's own options; the seed, the fonts, the pace and the keys
// are every live front end's (LiveOptions; a monitor's own seed, --seed
// MONITOR=N, replaces the seed there).
struct WallpaperOptions {
  std::string output;  // the monitor: a Wayland output's or an XRandR monitor's name
  WallpaperRequest request = WallpaperRequest::kNone;
  // --shell-window WxH: an ordinary window of that size, which the desktop's
  // shell shows as the monitor's background (shell_window.h).
  std::optional<PixelSize> shell_window;
};

// A background is watched far less closely than a screensaver: a moment for
// the notice, five minutes of rotation, ten seconds of sweep (the entry's
// default_advance).
inline constexpr AdvanceTimes kWallpaperAdvance{std::chrono::seconds(3), std::chrono::minutes(5),
                                                std::chrono::seconds(10)};

// The mix of a monitor's name into its seed (FNV-1a); never 0.
std::uint32_t SeedMixOfOutput(const std::string& name);

// What --wallpaper runs, and its exit code: a request to the running
// wallpaper (--status, --next-scene, --stop, --autostart), one monitor's
// background (--output; RunWallpaperOutput), or the parent of one process
// per monitor.
int RunWallpaper(const WallpaperOptions& options, const LiveOptions& live);

// Runs live.program as the wallpaper of options.output until a signal, the
// monitor's or the display's end (0); 1 with one line on stderr when there
// is no display, no such monitor, no layer shell, or a font is missing. The
// same seed on every monitor; without one, each monitor's time-of-day seed
// mixes in the monitor's name, so that the monitors differ.
int RunWallpaperOutput(const WallpaperOptions& options, const LiveOptions& live);

}  // namespace zeltran
