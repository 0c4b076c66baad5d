/*
 * Opens the X connection, finds the monitors as they lie on the screen, and keeps one desktop
 * window over a monitor chosen by name. Events drive the window: HandleEvents drains the queue,
 * tracks whether the window can be seen, passes clicks on, and looks the monitor up again after a
 * change, moving the window or reporting that the monitor is gone. Frames go through BeginFrame,
 * which fits the image to the current picture size, and then Commit, which puts it on the window.
 * The window uses the connection up to its own destructor, so the connection must outlive it.
 */
#include "frontends/wallpaper/x11_desktop.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontends/wallpaper/wallpaper_error.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include "live/x11/shm_image.h"

namespace zeltran {
namespace {

// The header holds the display as void* to keep Xlib's macros out of the files that include it.
Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

// The window's place and its one size, which a window manager keeps it to.
void SetSizeHints(Display* display, Window window, const PixelRect& area) {
  // Equal minimum and maximum sizes leave a window manager no other size to choose, and the US
  // flags mark place and size as the user's own wish. This has to be called again before each
  // resize, or the old limits would hold.
  XSizeHints size_hints{};
  size_hints.flags = USPosition | USSize | PMinSize | PMaxSize;
  size_hints.x = area.x;
  size_hints.y = area.y;
  size_hints.width = size_hints.min_width = size_hints.max_width = area.width;
  size_hints.height = size_hints.min_height = size_hints.max_height = area.height;
  XSetWMNormalHints(display, window, &size_hints);
}

// Global because Xlib's handler for a lost connection takes no data of ours.
void (*gone_hook)() = nullptr;

// The server is gone: the session is over, and so is the wallpaper.
int ServerGone(Display*) {
  // Xlib does not expect this handler to return. _Exit skips static destructors and atexit
  // functions, which might otherwise use the dead connection.
  if (gone_hook != nullptr) gone_hook();
  std::_Exit(0);
}

// A request that failed (a monitor that went between two requests) is
// survived.
int RequestFailed(Display*, XErrorEvent*) { return 0; }

// Where the image goes in a window over `area`.
PixelRect PictureIn(const PixelRect& area) {
  // Relative to the window, not to the screen, hence the corner at 0, 0.
  return FitWithin({0, 0, area.width, area.height}, kLargestLivePicture);
}

// The desktop window uses no click: each goes on to the root window, where
// the window manager's own bindings take it (openbox's menu on a right
// click) as they would on a bare desktop, as desktop-icon programs hand
// theirs on. A press has given us the pointer (the grab that every press
// starts), so it is let go first: the window manager grabs it for its menu.
void PassToRoot(Display* display, const XButtonEvent& button) {
  const Window root = DefaultRootWindow(display);
  // The press's own time is passed, as the server ignores a release of the pointer dated before
  // the grab.
  if (button.type == ButtonPress) XUngrabPointer(display, button.time);
  XEvent passed{};
  passed.xbutton = button;
  passed.xbutton.window = root;
  passed.xbutton.root = root;
  passed.xbutton.subwindow = 0;  // on the root itself, no window of ours
  // The event now belongs to the root, so its position is the one on the root: a click at 10, 20
  // in a window placed at 1920, 0 is sent as 1930, 20.
  passed.xbutton.x = button.x_root;
  passed.xbutton.y = button.y_root;
  passed.xbutton.same_screen = True;
  // The mask selects who receives it: the clients that listen for this kind of button event on the
  // root.
  XSendEvent(display, root, False, button.type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
             &passed);
  XFlush(display);
}

}  // namespace

// Intersects the monitor with the screen. On a screen of 1920x1080, a monitor at -100, 50 of
// 500x400 has its edges at 0, 50, 400 and 450, which gives 0, 50 with 400x400.
PixelRect OnScreen(PixelRect monitor, PixelSize screen) {
  // In 64 bits: a monitor's corner may lie anywhere XRandR lets a client say.
  const std::int64_t left = std::max<std::int64_t>(monitor.x, 0);
  const std::int64_t top = std::max<std::int64_t>(monitor.y, 0);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t{monitor.x} + monitor.width, screen.width);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{monitor.y} + monitor.height, screen.height);
  // Merely touching the screen's edge counts as outside: a monitor starting at x 1920 on a screen
  // 1920 wide has left equal to right, and the empty rectangle comes back.
  if (right <= left || bottom <= top) return {};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

X11Connection::X11Connection() {
  const char* named = std::getenv("DISPLAY");
  // Both handlers hold for the whole process, not for this connection alone. They are set before
  // the connection opens, so they cover it from its first request.
  XSetIOErrorHandler(ServerGone);
  XSetErrorHandler(RequestFailed);
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) {
    throw WallpaperError(named == nullptr || named[0] == '\0'
                             ? std::string("no display available (neither WAYLAND_DISPLAY nor "
                                           "DISPLAY is set)")
                             : std::string("cannot reach the X server at ") + named);
  }
  int error_base = 0;
  if (!XRRQueryExtension(AsDisplay(display_), &randr_event_base_, &error_base)) {
    // The destructor does not run when a constructor throws, so the display is closed here.
    XCloseDisplay(AsDisplay(display_));
    throw WallpaperError("the X server has no XRandR, which tells the wallpaper its monitors");
  }
}

X11Connection::~X11Connection() { XCloseDisplay(AsDisplay(display_)); }

void X11Connection::SetGoneHook(void (*hook)()) { gone_hook = hook; }

int X11Connection::fd() const { return ConnectionNumber(AsDisplay(display_)); }

std::vector<X11Monitor> X11Connection::Monitors() const {
  Display* display = AsDisplay(display_);
  // The screen as it is now (XRandR may have resized it since we connected).
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border,
               &depth);
  const PixelSize screen{static_cast<int>(width), static_cast<int>(height)};
  int count = 0;
  // True asks for active monitors only.
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  std::vector<X11Monitor> result;
  for (int i = 0; i < count; ++i) {
    const PixelRect area =
        OnScreen({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height}, screen);
    // OnScreen's empty result for a monitor outside the screen is dropped here, so callers never
    // see an area without pixels.
    if (area.width <= 0 || area.height <= 0) continue;
    char* name = XGetAtomName(display, monitors[i].name);
    // With RequestFailed ignoring errors, a null name is how a failed lookup shows; that monitor
    // is left out.
    if (name == nullptr) continue;
    result.push_back({name, area});
    XFree(name);
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return result;
}

std::optional<PixelRect> X11Connection::MonitorArea(std::string_view name) const {
  // Asks the server afresh on each call, so the answer follows monitors that moved. The first
  // monitor of that name wins.
  for (const X11Monitor& monitor : Monitors()) {
    if (monitor.name == name) return monitor.area;
  }
  return std::nullopt;
}

void X11Connection::WatchMonitors() {
  Display* display = AsDisplay(display_);
  XRRSelectInput(display, DefaultRootWindow(display),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  // A monitor set or deleted by a client (xrandr --setmonitor, --delmonitor)
  // sends no XRandR event, but the root's ConfigureNotify.
  XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
  XFlush(display);
}

bool X11Connection::TakeMonitorEvents() {
  Display* display = AsDisplay(display_);
  bool changed = false;
  // Empties the whole queue and drops events that are not about monitors. HandleEvents reads the
  // same queue, so with a DesktopWindow on this connection its events would be lost here.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    // XRandR's event numbers are assigned by the server, so they count from the base found at
    // connecting. RRNotify covers both the CRTC and the output notices.
    if (event.type == randr_event_base_ + RRScreenChangeNotify ||
        event.type == randr_event_base_ + RRNotify ||
        (event.type == ConfigureNotify && event.xconfigure.window == DefaultRootWindow(display))) {
      // Refreshes the screen size that Xlib keeps on the client's side.
      XRRUpdateConfiguration(&event);
      changed = true;
    }
  }
  return changed;
}

DesktopWindow::DesktopWindow(X11Connection& connection, std::string_view name)
    : connection_(connection), name_(name) {
  Display* display = AsDisplay(connection.display());
  const std::optional<PixelRect> area = connection.MonitorArea(name);
  if (!area) {
    std::string names;
    // Lists what there is for the message, so that a mistyped name is easy to put right.
    for (const X11Monitor& monitor : connection.Monitors()) {
      names += (names.empty() ? "" : ", ") + monitor.name;
    }
    throw MonitorMissing("there is no monitor " + name_ +
                         " on the screen (the monitors: " + (names.empty() ? "none" : names) + ")");
  }
  area_ = *area;
  picture_ = PictureIn(area_);

  const int screen = DefaultScreen(display);
  XVisualInfo wanted{};
  // The masks matter as much as the depth: they make a pixel 0xRRGGBB, so an image can be put on
  // the window without reordering its colours.
  if (XMatchVisualInfo(display, screen, 24, TrueColor, &wanted) == 0 ||
      wanted.red_mask != 0xFF0000 || wanted.green_mask != 0xFF00 || wanted.blue_mask != 0xFF) {
    throw WallpaperError("the X server has no 24-bit true-colour visual to draw the wallpaper in");
  }
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes attributes{};
  // This visual may differ from the root's. Such a window needs its own colormap and border pixel,
  // or the server refuses it with BadMatch, an error that RequestFailed would swallow.
  attributes.colormap = XCreateColormap(display, root, wanted.visual, AllocNone);
  attributes.background_pixel = 0;
  attributes.border_pixel = 0;
  attributes.event_mask = ExposureMask | VisibilityChangeMask | StructureNotifyMask |
                          ButtonPressMask | ButtonReleaseMask;
  window_ = XCreateWindow(display, root, area_.x, area_.y, static_cast<unsigned>(area_.width),
                          static_cast<unsigned>(area_.height), 0, wanted.depth, InputOutput,
                          wanted.visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask,
                          &attributes);

  // What a desktop window is to an EWMH window manager.
  const auto atom = [display](const char* atom_name) {
    return XInternAtom(display, atom_name, False);
  };
  // The type and states are set before mapping, since a window manager reads them when the window
  // is mapped.
  const Atom type = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  XChangeProperty(display, window_, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  const Atom states[] = {atom("_NET_WM_STATE_BELOW"), atom("_NET_WM_STATE_STICKY"),
                         atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")};
  XChangeProperty(display, window_, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), 4);
  // Xlib takes properties of format 32 as an array of long, even where long has 64 bits, so a
  // 32-bit variable would be read past its end. All bits set means every desktop in EWMH.
  const long every_desktop = 0xFFFFFFFF;
  XChangeProperty(display, window_, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&every_desktop), 1);
  // Never focused: it takes no keys.
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = False;
  hints.initial_state = NormalState;
  XSetWMHints(display, window_, &hints);
  SetSizeHints(display, window_, area_);
  const std::string title = "ZELTRAN wallpaper " + name_;
  XStoreName(display, window_, title.c_str());
  XChangeProperty(display, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  char class_name[] = "zeltran";
  char class_class[] = "Zeltran";
  XClassHint class_hint{class_name, class_class};
  XSetClassHint(display, window_, &class_hint);

  // Made against the window rather than the root, because a GC can be used only with drawables of
  // its own depth.
  gc_ = XCreateGC(display, window_, 0, nullptr);
  image_ = std::make_unique<ShmImage>(display, wanted.visual, wanted.depth);
  connection.WatchMonitors();
  unseen_since_ = std::chrono::steady_clock::now();  // until it is mapped
  XMapWindow(display, window_);
  XSync(display, False);
}

DesktopWindow::~DesktopWindow() {
  Display* display = AsDisplay(connection_.display());
  // The image goes while the display is still open and before the window it was drawn to.
  image_.reset();
  XFreeGC(display, static_cast<GC>(gc_));
  XDestroyWindow(display, window_);
  XSync(display, False);
}

// Callers pass the current value for whichever half did not change. Only a change of visible() has
// an effect: a window first covered and then unmapped keeps the time at which it was covered.
// Thus, once constructed, unseen_since_ holds a time exactly while the window is not visible.
void DesktopWindow::SetVisibility(bool mapped, bool obscured) {
  const bool was_visible = visible();
  mapped_ = mapped;
  obscured_ = obscured;
  if (visible() && !was_visible) {
    unseen_since_.reset();
    // The server need not have kept what was covered, so coming into view asks for a new frame.
    needs_redraw_ = true;
  } else if (!visible() && was_visible) {
    unseen_since_ = std::chrono::steady_clock::now();
  }
}

void DesktopWindow::Place(const PixelRect& area) {
  // Many notices change nothing for this monitor; leaving here spares the window a needless move
  // and redraw.
  if (area == area_) return;
  area_ = area;
  picture_ = PictureIn(area_);
  Display* display = AsDisplay(connection_.display());
  // The new size first: a window manager holds the window to the old one.
  SetSizeHints(display, window_, area);
  XMoveResizeWindow(display, window_, area.x, area.y, static_cast<unsigned>(area.width),
                    static_cast<unsigned>(area.height));
  needs_redraw_ = true;
}

bool DesktopWindow::HandleEvents() {
  Display* display = AsDisplay(connection_.display());
  bool monitors_changed = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    // Whatever is not for our window counts as a possible monitor change. It is only noted here,
    // so a burst of notices costs one lookup after the queue is empty.
    if (event.xany.window != window_) {
      // XRandR's notices arrive on the root window.
      XRRUpdateConfiguration(&event);
      monitors_changed = true;
      continue;
    }
    switch (event.type) {
      case MapNotify:
        // A map or unmap event says nothing of covering, and a visibility event nothing of
        // mapping, so each passes the other half on unchanged. Partly covered still counts as
        // visible.
        SetVisibility(true, obscured_);
        break;
      case UnmapNotify:
        SetVisibility(false, obscured_);
        break;
      case VisibilityNotify:
        SetVisibility(mapped_, event.xvisibility.state == VisibilityFullyObscured);
        break;
      case Expose:
        needs_redraw_ = true;
        break;
      case ButtonPress:
      case ButtonRelease:
        PassToRoot(display, event.xbutton);
        break;
      case DestroyNotify:
        return false;
      default:
        break;
    }
  }
  if (monitors_changed) {
    const std::optional<PixelRect> area = connection_.MonitorArea(name_);
    // The monitor is known by its name, so one that was renamed or now lies off the screen counts
    // as gone too.
    if (!area) return false;
    Place(*area);
  }
  return true;
}

ArgbTarget DesktopWindow::BeginFrame() {
  // Place only changes the picture's size; the image follows here, at the next frame. While the
  // size stays the same, the image is used again and the checks are skipped.
  if (!(image_->size() == size())) {
    if (!image_->Resize(size())) throw WallpaperError("cannot make an image of the monitor's size");
    // A depth of 24 does not settle how pixels are stored: a server may pack them in 24 bits,
    // while the target returned here is written as 32-bit pixels.
    if (image_->bits_per_pixel() != 32) {
      throw WallpaperError("cannot draw the wallpaper: the X server's pixels are not 32-bit");
    }
  }
  return {image_->pixels(), size(), image_->pitch()};
}

void DesktopWindow::Commit() {
  // Uses the picture's present corner, so BeginFrame must have run since the last Place for the
  // image to match it.
  image_->Put(window_, static_cast<GC>(gc_), picture_.x, picture_.y);
  needs_redraw_ = false;
  ++frames_committed_;
}

}  // namespace zeltran
