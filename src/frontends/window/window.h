// The window front end: the emulated PC shown in an SDL2 window, the keyboard
// read from it, the program on its own thread with the real clock.
#pragma once

#include "live/frontend_entry.h"

namespace zeltran {

// The window's own options; the rest are the live options every front end
// shares.
struct WindowOptions {
  bool fullscreen = false;
  int scale = 0;  // 0: the default window size
};

// Whether the environment names a display the window could use: DISPLAY,
// WAYLAND_DISPLAY or SDL_VIDEODRIVER, set and not empty. Without one, the
// window fails with "no display available".
bool DisplayNamed();

// Runs the program in a window until it ends, and returns the exit code: the
// program's own (0 after ESC, 255 after a break), 0 when the window is
// closed, 1 when there is no display or a font is missing or damaged (one
// line on stderr says which).
int RunInWindow(const WindowOptions& options, const LiveOptions& live);

}  // namespace zeltran
