// Exit codes of the zeltran executable.
#pragma once

namespace zeltran {

inline constexpr int kExitOk = 0;       // ESC after a sweep, or the window closed
inline constexpr int kExitError = 1;    // no display, missing font, unwritable file
inline constexpr int kExitUsage = 2;    // a bad command line
inline constexpr int kExitBreak = 255;  // Ctrl-Break, SIGINT, SIGTERM
// Headless runs only: the input script ran out while the program waited for a
// key, or the run reached its time limit.
inline constexpr int kExitScriptEnded = 3;
inline constexpr int kExitTimeLimit = 4;

}  // namespace zeltran
