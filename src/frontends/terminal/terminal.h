// The terminal front end: the emulated PC shown in the terminal that ZELTRAN
// was started from, the keyboard read from it, the program on its own thread
// with the real clock.
#pragma once

#include <optional>

#include "frontends/terminal/color_plan.h"
#include "live/frontend_entry.h"

namespace zeltran {

// The terminal's own options; the rest are the live options every front end
// shares.
struct TerminalOptions {
  std::optional<TerminalColors> colors;  // nullopt: decided from the terminal's description
};

// Whether standard input and output are both a terminal.
bool StandardStreamsAreTerminal();

// Runs the program in the terminal until it ends, restores the terminal and
// returns the exit code: the program's own (0 after ESC, 255 after a break,
// SIGINT, SIGTERM or SIGHUP), or 1 when there is no usable terminal, it is
// smaller than 80 x 25 or a font is missing (one line on stderr says which).
int RunInTerminal(const TerminalOptions& options, const LiveOptions& live);

}  // namespace zeltran
