// What is done on X11 directly, past SDL.
//
// Display loss and protocol errors go to the handlers of x11_errors.h.
//
// A window destroyed by another client (xdotool windowclose does that): SDL
// keeps using the window. WatchX11Window has the protocol error handler note
// the failed requests about our window (errors about other resources, such as
// the first window that SDL's OpenGL renderer replaces, are not), and
// WindowDestroyedBy reads the DestroyNotify, so that the window loop treats
// it as the window being closed.
//
// The title: SDL converts a window's title by the C library's locale, which
// is "C" in this program, and then loses characters such as the em dash
// (WM_NAME gets mojibake and _NET_WM_NAME keeps its old value). So on X11
// WM_NAME, which ICCCM wants in Latin-1, gets a plain ASCII title and
// _NET_WM_NAME, which window managers show, the UTF-8 one.
#pragma once

#include <SDL_events.h>
#include <SDL_video.h>

#include <string>

namespace zeltran {

// Has SDL pass on X11's own events (for WindowDestroyedBy) when its video
// driver is X11. Call it after SDL_Init.
void WatchX11Events(const char* video_driver);

// Names the X window whose failed requests mean that it has been destroyed;
// does nothing under other video drivers. Call it once the window will keep
// its id.
void WatchX11Window(SDL_Window* window);

// Whether `event` says that `window` has been destroyed from outside, or a
// request on it has failed for that reason.
bool WindowDestroyedBy(const SDL_Event& event, SDL_Window* window);
bool WindowRequestFailed();

// Sets the title of an X11 window and returns true; false (nothing done) for
// other drivers.
bool SetX11WindowTitle(SDL_Window* window, const std::string& utf8_title,
                       const std::string& plain_title);

}  // namespace zeltran
