// What happens when the X server goes away under a running window. Xlib
// notices it inside whatever call next touches the connection (usually SDL's
// event pump) and calls the process's IO error handler, after which the
// connection is unusable and Xlib exits the process if the handler returns.
// Xlib's default handler prints its own message and calls exit(), which would
// run static destructors while the program's thread still runs. The handler
// installed here writes one line and ends the process with _exit(1) instead:
// the only safe thing left to do, with no cleanup (there is no display left
// to clean up).
#pragma once

namespace zeltran {

// Installs the handler when SDL's video driver is X11 (SDL must be
// initialised); other drivers are left as they are. `display_name` is quoted
// in the message.
void HandleDisplayLoss(const char* video_driver, const char* display_name);

}  // namespace zeltran
