// Where there is no X server to talk to past SDL (Windows): nothing is done,
// and SDL sets the title itself, from UTF-8 as the system takes it.
#include "frontends/window/x11_window.h"
#include "live/x11/x11_errors.h"

namespace zeltran {

void InstallX11ErrorHandlers(const char*) {}
void WatchX11WindowId(unsigned long) {}
bool WatchedX11WindowGone() { return false; }

void WatchX11Events(const char*) {}
void WatchX11Window(SDL_Window*) {}
bool WindowDestroyedBy(const SDL_Event&, SDL_Window*) { return false; }
bool WindowRequestFailed() { return false; }
bool SetX11WindowTitle(SDL_Window*, const std::string&, const std::string&) { return false; }

}  // namespace zeltran
