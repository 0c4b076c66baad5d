// The few terminfo look-ups the front end makes itself, apart from curses'
// own use of the description. Kept apart because <term.h> defines a macro
// for every capability name (columns, lines, ...).
#pragma once

#include <optional>
#include <string>

#include "frontends/terminal/color_plan.h"

namespace zeltran {

// What the description `name` says about colours, read without touching the
// terminal; nullopt when terminfo has no such description.
std::optional<TerminalDescription> DescribeTerminal(const std::string& name);

// A string capability of the description curses runs on, or "".
std::string TerminfoString(const char* name);

// A boolean capability of that description.
bool TerminfoFlag(const char* name);

}  // namespace zeltran
