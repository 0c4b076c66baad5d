// `--wallpaper` without --output: one process per monitor. The program's
// logic holds one scene per process, so the parent starts
// `zeltran ARGUMENTS --output NAME` for every monitor the display has
// (Wayland's outputs, XRandR's monitors on X11) and follows them: a new
// monitor gets its process, a removed one's process ends. A process that
// dies on its own is started again, with one line on stderr, at most
// kRestartsPerMinute times a minute. SIGTERM, SIGINT and SIGHUP end every
// process and the parent with 0, silently; so does the display going away,
// since that is the session ending. SIGUSR1 is handed to every process,
// each of which then says where it stands in a line that the parent prints.
//
// The parent holds the display's name (wallpaper_control.h): a second
// parent on the same display refuses to start, naming this one, and the
// requests of `zeltran --wallpaper --status`, `--next-scene` and `--stop`
// come through it. The children answer the parent through a pipe they
// inherit (its descriptor in ZELTRAN_WALLPAPER_STATUS): SIGUSR1 asks each
// for its status line, SIGUSR2 for the next scene.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frontends/wallpaper/wallpaper_control.h"

namespace zeltran {

inline constexpr int kRestartsPerMinute = 3;

// Each monitor's process gets `arguments`, this process's command line as
// it was given (LiveOptions::arguments), with --output NAME added. Returns
// the exit code: 0 when ended by a signal or the display's end, 1 with one
// line on stderr when there is no display it can draw on.
int RunWallpaperSupervisor(const std::vector<std::string>& arguments);

// Whether this process is one monitor's, started by the parent.
bool StartedBySupervisor();
// Where a monitor's process writes its status line: the parent's pipe, or
// standard output for one started by a person.
int StatusLineFd();

// For a monitor's process started by a person (--output NAME): that
// monitor's name on the display, so that a second such process refuses;
// nullopt, after one line on stderr naming the one that runs, when that
// monitor's or the whole display's wallpaper runs already.
std::optional<WallpaperLock> TakeLoneMonitorLock(const std::string& output);

// The requests a person sends the running parent (wallpaper_control.h):
// "status", "next", "stop", each with a monitor's name after a space, for
// that monitor alone (but "stop").
inline constexpr const char* kStatusRequest = "status";
inline constexpr const char* kNextSceneRequest = "next";
inline constexpr const char* kStopRequest = "stop";

}  // namespace zeltran
