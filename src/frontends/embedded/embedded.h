// The program drawn into a window that someone else made: XScreenSaver's
// (--root, with the window in $XSCREENSAVER_WINDOW, or the root window) or any
// other (--window-id). No window of our own, no keyboard, no grabs: the
// picture is drawn with Xlib, 4:3 letterboxed at the window's size, and
// follows it when it is resized. The run ends with 0, silently, when the
// window is destroyed or on SIGTERM or SIGINT, which is how a screensaver
// daemon ends its screensavers. The stand-in person (AutoAdvance) types the
// keys, with defaults of its own unless told otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "live/frontend_entry.h"

namespace zeltran {

// The embedded front end's own options; the rest are the live options every
// front end shares.
struct EmbeddedOptions {
  // The window to draw into; nullopt: $XSCREENSAVER_WINDOW, or the root
  // window when it is not set.
  std::optional<std::uint32_t> window_id;
  // --add-to-xscreensaver: ZELTRAN put into the user's list of screensavers
  // (xscreensaver_list.h) instead of a run.
  bool add_to_xscreensaver = false;
};

// A window id as XScreenSaver writes it (hex with 0x) or in decimal; nullopt
// for anything else, and for 0.
std::optional<std::uint32_t> ParseWindowId(const std::string& text);

// Runs the program drawn into the window until the window goes or a signal
// ends it (0), and returns the exit code: the program's own otherwise, or 1
// with one line on stderr when there is no X server, the window does not
// exist or cannot be drawn into, or a font is missing. The stand-in person
// types the keys of live.advance (without --advance the entry's
// default_advance); --advance 0: none.
int RunEmbedded(const EmbeddedOptions& options, const LiveOptions& live);

}  // namespace zeltran
