/*
 * Reads terminfo capabilities through the current description, which DescribeTerminal swaps for
 * the named one while it reads and then puts back.
 */
#include "frontends/terminal/terminfo.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>

namespace zeltran {

std::optional<TerminalDescription> DescribeTerminal(const std::string& name) {
  int error = 0;
  TERMINAL* const previous = cur_term;
  if (setupterm(name.c_str(), STDOUT_FILENO, &error) != OK) {
    set_curterm(previous);
    return std::nullopt;
  }
  TerminalDescription description;
  description.name = name;
  description.colors = std::max(tigetnum("colors"), 0);
  description.can_change_color = tigetflag("ccc") > 0 && !TerminfoString("initc").empty();
  description.direct_color = tigetflag("RGB") > 0 || description.colors >= (1 << 24);
  // set_curterm hands back the description it replaces, so the earlier one is current again before
  // this one is freed.
  TERMINAL* const read = set_curterm(previous);
  del_curterm(read);
  return description;
}

std::string TerminfoString(const char* name) {
  const char* value = tigetstr(name);
  // tigetstr answers null for an absent capability and -1 for a name that is no string capability;
  // both become "".
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

bool TerminfoFlag(const char* name) { return tigetflag(name) > 0; }

}  // namespace zeltran
