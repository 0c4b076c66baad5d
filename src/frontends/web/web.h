// The page: ZELTRAN in a web browser, as WebAssembly (src/frontends/web,
// built when the tree is configured with emscripten: scripts/web). Its
// arguments are the page's address, #seed=0x2A1E0C07&hires made into
// --seed 0x2A1E0C07 --hires by page.js, and the program's command line
// reads them as it reads everyone's.
#pragma once

#include "live/frontend_entry.h"

namespace zeltran {

// Runs the program on the page for good: after it ends, a key or a tap
// starts it again. With --scene K the first scene shown once the notice has
// been ended is K, reached through the program's own cycle as the exports
// number scenes. Returns only when the program cannot start (its fonts are
// missing), with the exit code and the reason on stderr.
int RunPage(const LiveOptions& live);

}  // namespace zeltran
