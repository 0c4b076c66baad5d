// Xlib's two error handlers, for every front end that talks to an X server
// (the window through SDL, the embedded program directly).
//
// Display loss: when the X server goes away, Xlib notices inside whatever
// call next touches the connection and calls the process's IO error handler;
// the connection is unusable after that, and Xlib exits the process if the
// handler returns. Xlib's default handler prints its own message and calls
// exit(), which would run static destructors while the program's thread still
// runs. The handler installed here writes one line and ends the process with
// _exit(1): the only safe thing left to do, without cleanup.
//
// Protocol errors: Xlib's default handler would end the process on the first
// one. The handler installed here ignores them, noting when a request on the
// watched window failed because that window does not exist (or no longer
// does).
#pragma once

namespace zeltran {

// Installs both handlers. Call it before the connection is opened, for SDL
// before SDL_Init: SDL wraps the protocol error handler it finds and puts it
// back when it quits, so the errors of the teardown also reach this one. They
// are only ever called by Xlib, so they do nothing under SDL's other video
// drivers. `display_name` is quoted in the line.
void InstallX11ErrorHandlers(const char* display_name);

// Names the window whose failed requests mean that it is gone (0: none), and
// forgets an earlier failure.
void WatchX11WindowId(unsigned long window);
// Whether a request on the watched window has failed because it is gone.
bool WatchedX11WindowGone();

}  // namespace zeltran
