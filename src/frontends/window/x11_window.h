// What is done on X11 directly, past SDL.
//
// Display loss: when the X server goes away under a running window, Xlib
// notices inside whatever call next touches the connection (usually SDL's
// event pump) and calls the process's IO error handler; the connection is
// unusable after that, and Xlib exits the process if the handler returns.
// Xlib's default handler prints its own message and calls exit(), which would
// run static destructors while the program's thread still runs. The handler
// installed here writes one line and ends the process with _exit(1): the only
// safe thing left to do, without cleanup (there is no display to clean up).
//
// A window destroyed by another client (xdotool windowclose does that): SDL
// keeps using the window, and Xlib's default error
// handler would end the process on the first BadWindow. The handler installed
// here ignores protocol errors, noting that the window is gone when the
// failed request was about our window (errors about other resources, such as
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

// Installs both handlers. Call it before SDL_Init: SDL wraps the protocol
// error handler it finds and puts it back when it quits, so the errors of
// the teardown also reach this one. They are only ever called by Xlib, so
// they do nothing under other video drivers. `display_name` is quoted in the
// message.
void InstallX11ErrorHandlers(const char* display_name);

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
