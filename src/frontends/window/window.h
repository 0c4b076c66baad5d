// The window front end: the emulated PC shown in an SDL2 window, the keyboard
// read from it, the program on its own thread with the real clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "advance/auto_advance.h"
#include "presentation/drawn_rows.h"

namespace zeltran {

struct WindowOptions {
  bool fullscreen = false;
  int scale = 0;  // 0: the default window size
  bool square_pixels = false;
  // The graphics picture at the window's resolution, composed from the scenes
  // that `hires_probe` reads on the program's thread.
  bool hires = false;
  ProgramProbe hires_probe;
  std::optional<std::uint32_t> seed;    // replaces the time of day
  std::filesystem::path text_font;      // empty: the default (or $ZELTRAN_TEXT_FONT)
  std::filesystem::path graphics_font;  // empty: the default (or $ZELTRAN_GRAPHICS_FONT)
  std::optional<AdvanceTimes> advance;  // --advance: keys typed without a person
};

// Runs `entry` as the program in a window until it ends, and returns the exit
// code: the program's own (0 after ESC, 255 after a break), 0 when the window
// is closed, 1 when there is no display or a font is missing or damaged (one
// line on stderr says which).
int RunInWindow(const WindowOptions& options, void (*entry)());

}  // namespace zeltran
