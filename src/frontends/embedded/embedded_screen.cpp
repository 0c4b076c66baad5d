#include "frontends/embedded/embedded_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "frontends/embedded/embedded.h"
#include "live/x11/x11_errors.h"
#include "platform/exit_codes.h"
#include "platform/one_line.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "live/x11/shm_image.h"

namespace zeltran {
namespace {

// The longest the loop sleeps without looking at the signals: a signal
// that lands on another of the process's threads does not end its poll().
constexpr auto kLongestWait = std::chrono::milliseconds(10);

std::string Hex(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

// A mapped child of `window` that covers all of it (as the drawing area of
// a toolkit's top-level window does), if there is one.
std::optional<Window> CoveringChild(Display* display, Window window, PixelSize size) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> covering;
  for (unsigned int i = count; i-- > 0 && !covering;) {  // the topmost first
    XWindowAttributes child{};
    if (XGetWindowAttributes(display, children[i], &child) == 0) continue;
    if (child.map_state == IsViewable && child.c_class == InputOutput && child.x <= 0 &&
        child.y <= 0 && child.x + child.width >= size.width &&
        child.y + child.height >= size.height) {
      covering = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return covering;
}

}  // namespace

struct EmbeddedScreen::State {
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  GC gc = nullptr;
  PixelSize size;                 // the window's
  std::optional<ShmImage> image;  // at the size of the picture's place in the window
  PixelRect place;                // where the image goes, from the last Acquire
  bool needs_redraw = true;

  // An image of `picture`'s size, black.
  void MakeImage(PixelSize picture) {
    if (!image->Resize(picture))
      throw EmbeddedError("cannot make an image of " + std::to_string(picture.width) + " x " +
                          std::to_string(picture.height) + " pixels");
  }

  // The window's black outside `rect`, drawn by the server.
  void FillBars(PixelRect rect) {
    XSetForeground(display, gc, 0);
    const PixelRect bars[] = {
        {0, 0, size.width, rect.y},
        {0, rect.y + rect.height, size.width, size.height - rect.y - rect.height},
        {0, rect.y, rect.x, rect.height},
        {rect.x + rect.width, rect.y, size.width - rect.x - rect.width, rect.height}};
    for (const PixelRect& bar : bars) {
      if (bar.width <= 0 || bar.height <= 0) continue;
      XFillRectangle(display, window, gc, bar.x, bar.y, static_cast<unsigned>(bar.width),
                     static_cast<unsigned>(bar.height));
    }
  }
};

EmbeddedScreen::EmbeddedScreen(std::optional<std::uint32_t> window)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  const char* display_name = std::getenv("DISPLAY");
  InstallX11ErrorHandlers(display_name);
  s.display = XOpenDisplay(nullptr);
  if (s.display == nullptr) {
    throw EmbeddedError(display_name == nullptr || display_name[0] == '\0'
                            ? std::string("no display available (DISPLAY is not set)")
                            : "cannot reach the X server at " + OneLine(display_name));
  }
  if (window) {
    s.window = *window;
  } else if (const char* named = std::getenv("XSCREENSAVER_WINDOW");
             named != nullptr && named[0] != '\0') {
    const auto id = ParseWindowId(named);
    if (!id) {
      XCloseDisplay(s.display);
      throw EmbeddedError("XSCREENSAVER_WINDOW is not a window id: '" + OneLine(named) + "'");
    }
    s.window = *id;
  } else {
    s.window = DefaultRootWindow(s.display);
  }
  WatchX11WindowId(s.window);

  XWindowAttributes attributes{};
  const Status found = XGetWindowAttributes(s.display, s.window, &attributes);
  XSync(s.display, False);
  std::string problem;
  if (found == 0 || WatchedX11WindowGone()) {
    problem = "there is no window " + Hex(s.window) + " on the display";
  } else if (attributes.c_class != InputOutput) {
    problem = "window " + Hex(s.window) + " takes no drawing (it is input-only)";
  } else if (attributes.visual->c_class != TrueColor || attributes.depth < 24 ||
             attributes.visual->red_mask != 0xFF0000 || attributes.visual->green_mask != 0xFF00 ||
             attributes.visual->blue_mask != 0xFF) {
    problem = "cannot draw into window " + Hex(s.window) +
              ": it is not 24-bit true colour (depth " + std::to_string(attributes.depth) + ")";
  }
  if (!problem.empty()) {
    XCloseDisplay(s.display);
    throw EmbeddedError(problem);
  }
  s.visual = attributes.visual;
  s.depth = attributes.depth;
  s.size = {attributes.width, attributes.height};
  if (window) {
    if (const auto child = CoveringChild(s.display, s.window, s.size)) {
      // Drawn all the same (the child may go), but a person would see nothing.
      std::fprintf(stderr,
                   "zeltran: window %s is covered by a window of its own, %s, so the picture "
                   "cannot be seen; give --window-id %s instead\n",
                   Hex(s.window).c_str(), Hex(*child).c_str(), Hex(*child).c_str());
    }
  }
  // Our own selection on another client's window: its owner's stays as it is.
  XSelectInput(s.display, s.window, StructureNotifyMask | ExposureMask);
  s.gc = XCreateGC(s.display, s.window, 0, nullptr);
  XSync(s.display, False);
  if (WatchedX11WindowGone()) {
    XCloseDisplay(s.display);
    throw EmbeddedError("window " + Hex(s.window) + " went away");
  }
  s.image.emplace(s.display, s.visual, s.depth);
  s.MakeImage({1, 1});
  if (s.image->bits_per_pixel() != 32) {
    s.image.reset();
    XCloseDisplay(s.display);
    throw EmbeddedError("cannot draw into window " + Hex(s.window) + ": its pixels are not 32-bit");
  }
}

EmbeddedScreen::~EmbeddedScreen() {
  State& s = *state_;
  s.image.reset();
  if (s.gc != nullptr) XFreeGC(s.display, s.gc);
  XCloseDisplay(s.display);
  WatchX11WindowId(0);
}

std::uint32_t EmbeddedScreen::window_id() const {
  return static_cast<std::uint32_t>(state_->window);
}

PixelSize EmbeddedScreen::size() const { return state_->size; }

bool EmbeddedScreen::damaged() const { return state_->needs_redraw; }

void EmbeddedScreen::Wait(std::optional<Clock::time_point> until) {
  const auto longest = Clock::now() + kLongestWait;
  pollfd connection{ConnectionNumber(state_->display), POLLIN, 0};
  wait_.Wait({&connection, 1}, until && *until < longest ? *until : longest);
}

std::optional<ProgramExit> EmbeddedScreen::TakeEvents(const LiveStatus&) {
  // The desktop ending the screensaver, or its window gone: at once, and
  // silently.
  if (signals_.TakeRaised()) return ProgramExit{kExitOk, ""};
  State& s = *state_;
  while (XPending(s.display) > 0) {
    XEvent event;
    XNextEvent(s.display, &event);
    switch (event.type) {
      case DestroyNotify:
        if (event.xdestroywindow.window == s.window) return ProgramExit{kExitOk, ""};
        break;
      case ConfigureNotify:
        if (event.xconfigure.window == s.window) {
          s.size = {event.xconfigure.width, event.xconfigure.height};
          s.needs_redraw = true;
        }
        break;
      case Expose:
        s.needs_redraw = true;
        break;
      default:
        break;
    }
  }
  if (WatchedX11WindowGone()) return ProgramExit{kExitOk, ""};
  return std::nullopt;
}

SurfaceTarget EmbeddedScreen::Acquire(PixelRect picture) {
  State& s = *state_;
  const PixelSize size{std::max(picture.width, 1), std::max(picture.height, 1)};
  const bool retained = size == s.image->size();
  if (!retained) s.MakeImage(size);
  s.place = {picture.x, picture.y, size.width, size.height};
  return {s.image->pixels(), s.image->pitch(), s.place, retained};
}

void EmbeddedScreen::Present() {
  State& s = *state_;
  // The bars with every picture (above); four rectangles filled by the
  // server cost next to nothing.
  s.FillBars(s.place);
  s.needs_redraw = false;
  s.image->Put(s.window, s.gc, s.place.x, s.place.y);
}

}  // namespace zeltran
