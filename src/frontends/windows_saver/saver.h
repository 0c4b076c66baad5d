// ZELTRAN as a Windows screensaver (zeltran.scr): the three ways Windows
// starts one. Running (/s): a topmost window over each monitor, each drawn
// by a process of its own (the program's logic holds one scene a process:
// this one over the first monitor, and one it starts over each other, in a
// job that ends them with it), each scene at its monitor's size; a key, a
// click or a move of the pointer beyond a few pixels ends them all with 0.
// The preview (/p HWND): the picture in a window of the saver's own inside
// HWND, ending with it. The settings (/c): the dialog of settings.h.
#pragma once

#include <cstdint>
#include <optional>

#include "live/frontend_entry.h"

namespace zeltran {

struct SaverOptions {
  bool run = false;                      // --saver
  std::optional<std::uintptr_t> inside;  // --saver-preview HWND
  std::optional<int> monitor;            // --saver-monitor N: one of the running saver's
  bool settings = false;                 // --saver-settings
};

// Runs the mode the options name; the exit code (0 when the saver ends as
// savers do, 1 for a missing font or a window that cannot be used).
int RunSaver(const SaverOptions& options, const LiveOptions& live);

}  // namespace zeltran
