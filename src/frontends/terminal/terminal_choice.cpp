// Whether the terminal runs without an option naming it: also the entry's,
// which asks without loading curses.
#include <unistd.h>

#include "frontends/terminal/terminal.h"

namespace zeltran {

bool StandardStreamsAreTerminal() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

}  // namespace zeltran
