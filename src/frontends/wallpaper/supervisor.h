// `--wallpaper` without --output: one process per monitor. The program's
// logic holds one scene per process, so the parent starts
// `zeltran ARGUMENTS --output NAME` for every monitor the display has
// (Wayland's outputs, XRandR's monitors on X11) and follows them: a new
// monitor gets its process, a removed one's process ends. A process that
// dies on its own is started again, with one line on stderr, at most
// kRestartsPerMinute times a minute. SIGTERM, SIGINT and SIGHUP end every
// process and the parent with 0, silently; so does the display going away,
// since that is the session ending. SIGUSR1 is handed to every process,
// each of which then prints a line saying where it stands.
#pragma once

#include <string>
#include <vector>

namespace zeltran {

inline constexpr int kRestartsPerMinute = 3;

// Each monitor's process gets this process's own command line
// (/proc/self/cmdline) with --output NAME added. Returns the exit code: 0
// when ended by a signal or the display's end, 1 with one line on stderr
// when there is no display it can draw on.
int RunWallpaperSupervisor();

// This process's arguments as it was started, without the program's name.
std::vector<std::string> OwnArguments();

}  // namespace zeltran
