#include "live/x11/x11_errors.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/exit_codes.h"
#include "platform/one_line.h"

namespace zeltran {
namespace {

// Prepared beforehand: the handler only writes it out.
char lost_display_line[256] = "zeltran: lost the display (the X server connection closed)\n";

extern "C" int OnDisplayConnectionLost(Display*) {
  const ssize_t written = write(STDERR_FILENO, lost_display_line, std::strlen(lost_display_line));
  (void)written;
  _exit(kExitError);
}

// The watched window's X id, 0 when there is none. Errors about any other
// resource (a window SDL has replaced, a pixmap, a shared memory segment the
// server cannot reach) say nothing about it.
std::atomic<unsigned long> watched_window{0};
std::atomic<bool> watched_window_gone{false};
static_assert(std::atomic<unsigned long>::is_always_lock_free);

extern "C" int OnProtocolError(Display*, XErrorEvent* error) {
  const unsigned long window = watched_window.load();
  if ((error->error_code == BadWindow || error->error_code == BadDrawable) && window != 0 &&
      error->resourceid == window) {
    watched_window_gone.store(true);
  }
  return 0;
}

}  // namespace

void InstallX11ErrorHandlers(const char* display_name) {
  if (display_name != nullptr && display_name[0] != '\0') {
    std::snprintf(lost_display_line, sizeof lost_display_line,
                  "zeltran: lost the display (the connection to X server %s closed)\n",
                  OneLine(display_name).c_str());
  }
  XSetIOErrorHandler(OnDisplayConnectionLost);
  XSetErrorHandler(OnProtocolError);
}

void WatchX11WindowId(unsigned long window) {
  watched_window.store(window);
  watched_window_gone.store(false);
}

bool WatchedX11WindowGone() { return watched_window_gone.load(); }

}  // namespace zeltran
