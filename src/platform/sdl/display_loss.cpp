/*
 * Prepares a message naming the X server up front, so that the callback for a broken connection
 * only has to write it and exit.
 */
#include "platform/sdl/display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/exit_codes.h"

namespace zeltran {
namespace {

// Prepared beforehand: the handler may only write it out.
char lost_display_line[256] = "zeltran: lost the display (the X server connection closed)\n";

extern "C" int OnDisplayConnectionLost(Display*) {
  const ssize_t ignored = write(STDERR_FILENO, lost_display_line, std::strlen(lost_display_line));
  (void)ignored;
  _exit(kExitError);
}

}  // namespace

void HandleDisplayLoss(const char* video_driver, const char* display_name) {
  if (video_driver == nullptr || std::strcmp(video_driver, "x11") != 0) return;
  if (display_name != nullptr && display_name[0] != '\0') {
    // A long name is cut to fit the 256 bytes, losing the final newline but still null-terminated
    // for the handler's strlen.
    std::snprintf(lost_display_line, sizeof lost_display_line,
                  "zeltran: lost the display (the connection to X server %s closed)\n",
                  display_name);
  }
  // Installed last, once the line is complete.
  XSetIOErrorHandler(OnDisplayConnectionLost);
}

}  // namespace zeltran
