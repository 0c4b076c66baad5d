// The display the window opens, as the system names it. On X11 and Wayland
// the environment says whether there is one (DISPLAY, WAYLAND_DISPLAY,
// SDL_VIDEODRIVER) and which of SDL's video drivers to try; Windows always
// has its desktop, and SDL its one driver for it.
#pragma once

#include <string>

namespace zeltran {

struct DisplayChoice {
  bool named = false;               // a display is there to try (DisplayNamed)
  const char* drivers = nullptr;    // SDL_HINT_VIDEODRIVER to set first; nullptr: SDL's own
  const char* x_display = nullptr;  // DISPLAY, for Xlib's error handlers and the message
};
DisplayChoice ChooseDisplay();

// Why SDL_Init found no display, given SDL's own words.
std::string NoDisplayReason(const DisplayChoice& choice, const std::string& sdl_error);

}  // namespace zeltran
