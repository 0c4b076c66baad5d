#include "frontends/window/x11_window.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/exit_codes.h"

namespace zeltran {
namespace {

// Prepared beforehand: the handler only writes it out.
char lost_display_line[256] = "zeltran: lost the display (the X server connection closed)\n";

extern "C" int OnDisplayConnectionLost(Display*) {
  const ssize_t written = write(STDERR_FILENO, lost_display_line, std::strlen(lost_display_line));
  (void)written;
  _exit(kExitError);
}

std::atomic<bool> window_request_failed{false};
// The X id of the window shown, 0 before there is one. Errors about any other
// resource (a window SDL has replaced, a pixmap) say nothing about ours.
std::atomic<unsigned long> watched_window{0};
static_assert(std::atomic<unsigned long>::is_always_lock_free);

// Protocol errors are ignored: the one expected is a request on our window
// after another client has destroyed it, which ends the run as a closed
// window.
extern "C" int OnProtocolError(Display*, XErrorEvent* error) {
  const unsigned long window = watched_window.load();
  if ((error->error_code == BadWindow || error->error_code == BadDrawable) && window != 0 &&
      error->resourceid == window) {
    window_request_failed.store(true);
  }
  return 0;
}

}  // namespace

void InstallX11ErrorHandlers(const char* display_name) {
  if (display_name != nullptr && display_name[0] != '\0') {
    std::snprintf(lost_display_line, sizeof lost_display_line,
                  "zeltran: lost the display (the connection to X server %s closed)\n",
                  display_name);
  }
  XSetIOErrorHandler(OnDisplayConnectionLost);
  XSetErrorHandler(OnProtocolError);
}

void WatchX11Events(const char* video_driver) {
  if (video_driver != nullptr && std::strcmp(video_driver, "x11") == 0) {
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  }
}

void WatchX11Window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
    watched_window.store(info.info.x11.window);
  }
}

bool WindowDestroyedBy(const SDL_Event& event, SDL_Window* window) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
      event.syswm.msg->subsystem != SDL_SYSWM_X11) {
    return false;
  }
  const XEvent& x_event = event.syswm.msg->msg.x11.event;
  if (x_event.type != DestroyNotify) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  return SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 &&
         x_event.xdestroywindow.window == info.info.x11.window;
}

bool WindowRequestFailed() { return window_request_failed.load(); }

bool SetX11WindowTitle(SDL_Window* window, const std::string& utf8_title,
                       const std::string& plain_title) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return false;
  }
  SDL_SetWindowTitle(window, plain_title.c_str());
  Display* display = info.info.x11.display;
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, info.info.x11.window, net_wm_name, utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8_title.data()),
                  static_cast<int>(utf8_title.size()));
  XFlush(display);
  return true;
}

}  // namespace zeltran
