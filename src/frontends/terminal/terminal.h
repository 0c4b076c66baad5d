// The terminal front end: the emulated PC shown in the terminal that ZELTRAN
// was started from, the keyboard read from it, the program on its own thread
// with the real clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "advance/auto_advance.h"
#include "frontends/terminal/color_plan.h"

namespace zeltran {

struct TerminalOptions {
  std::optional<TerminalColors> colors;  // nullopt: decided from the terminal's description
  std::optional<std::uint32_t> seed;     // replaces the time of day
  std::filesystem::path graphics_font;   // empty: the default (or $ZELTRAN_GRAPHICS_FONT)
  std::optional<AdvanceTimes> advance;   // --advance: keys typed without a person
};

// Whether standard input and output are both a terminal.
bool StandardStreamsAreTerminal();

// Runs `entry` as the program in the terminal until it ends, restores the
// terminal and returns the exit code: the program's own (0 after ESC, 255
// after a break, SIGINT, SIGTERM or SIGHUP), or 1 when there is no usable
// terminal, it is smaller than 80 x 25 or a font is missing (one line on
// stderr says which).
int RunInTerminal(const TerminalOptions& options, void (*entry)());

}  // namespace zeltran
