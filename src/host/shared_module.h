// Opening one of the program's own modules (libzeltran-NAME.so): the parts
// whose libraries are heavy (the video export, the window), which the
// program opens only when a run needs them, so that every other run loads
// none of their libraries. A module is looked for next to the running
// program (the build tree), then where the install puts it relative to the
// program's own location (/proc/self/exe), never through the environment or
// the current folder.
//
// A module and the program are always built together by the same compiler
// from the same tree and pass this build's own types: the module's table
// starts with the stamp of the build that made it, and one of another build
// is refused.
#pragma once

#include <string>

namespace zeltran::host {

struct OpenedModule {
  const void* table = nullptr;  // the entry's table; null: not opened, see `error`
  std::string error;            // "cannot load PATH: reason", one line
};

// Opens `file_name`, calls its exported function `entry` (taking nothing and
// giving a pointer to a table whose first member is a `const char*` stamp)
// and checks the stamp against `stamp`. The module stays loaded until the
// program ends.
OpenedModule OpenModule(const char* file_name, const char* entry, const char* stamp);

}  // namespace zeltran::host
