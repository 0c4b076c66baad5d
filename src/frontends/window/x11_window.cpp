/*
 * Reaches past SDL to the X11 window behind an SDL_Window, and notices its destruction by two
 * routes: failed requests on the watched id, and DestroyNotify events, which SDL passes on only
 * once WatchX11Events has enabled them.
 */
#include "frontends/window/x11_window.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

#include "live/x11/x11_errors.h"

namespace zeltran {

void WatchX11Events(const char* video_driver) {
  if (video_driver != nullptr && std::strcmp(video_driver, "x11") == 0) {
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  }
}

void WatchX11Window(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo fails unless the caller's SDL version is filled in first.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
    WatchX11WindowId(info.info.x11.window);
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
  // Compares ids, since a DestroyNotify may be about another window, such as one that SDL itself
  // replaced.
  return SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 &&
         x_event.xdestroywindow.window == info.info.x11.window;
}

bool WindowRequestFailed() { return WatchedX11WindowGone(); }

bool SetX11WindowTitle(SDL_Window* window, const std::string& utf8_title,
                       const std::string& plain_title) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
    return false;
  }
  // Comes first, because SDL writes _NET_WM_NAME as well and would overwrite the UTF-8 title set
  // below.
  SDL_SetWindowTitle(window, plain_title.c_str());
  Display* display = info.info.x11.display;
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, info.info.x11.window, net_wm_name, utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8_title.data()),
                  static_cast<int>(utf8_title.size()));
  // Xlib buffers requests; without this the new title could wait for later traffic.
  XFlush(display);
  return true;
}

}  // namespace zeltran
