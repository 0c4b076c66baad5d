#include "frontends/wallpaper/x11_desktop.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontends/wallpaper/wallpaper_error.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

namespace zeltran {
namespace {

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

void (*gone_hook)() = nullptr;
int errors_seen = 0;

// The server is gone: the session is over, and so is the wallpaper.
int ServerGone(Display*) {
  if (gone_hook != nullptr) gone_hook();
  std::_Exit(0);
}

// A request that failed (a monitor that went between two requests, an
// MIT-SHM segment the server cannot reach) is counted and survived.
int RequestFailed(Display*, XErrorEvent*) {
  ++errors_seen;
  return 0;
}

}  // namespace

X11Connection::X11Connection() {
  const char* named = std::getenv("DISPLAY");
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
    XCloseDisplay(AsDisplay(display_));
    throw WallpaperError("the X server has no XRandR, which tells the wallpaper its monitors");
  }
}

X11Connection::~X11Connection() { XCloseDisplay(AsDisplay(display_)); }

void X11Connection::SetGoneHook(void (*hook)()) { gone_hook = hook; }

int X11Connection::fd() const { return ConnectionNumber(AsDisplay(display_)); }

std::vector<X11Monitor> X11Connection::Monitors() const {
  Display* display = AsDisplay(display_);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  std::vector<X11Monitor> result;
  for (int i = 0; i < count; ++i) {
    char* name = XGetAtomName(display, monitors[i].name);
    if (name == nullptr) continue;
    result.push_back({name, {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height}});
    XFree(name);
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return result;
}

void X11Connection::WatchMonitors() {
  Display* display = AsDisplay(display_);
  XRRSelectInput(display, DefaultRootWindow(display),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  XFlush(display);
}

bool X11Connection::TakeMonitorEvents() {
  Display* display = AsDisplay(display_);
  bool changed = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == randr_event_base_ + RRScreenChangeNotify ||
        event.type == randr_event_base_ + RRNotify) {
      XRRUpdateConfiguration(&event);
      changed = true;
    }
  }
  return changed;
}

// The frame's pixels, shared with the server through MIT-SHM where it can
// reach our memory, else sent through the connection.
struct DesktopWindow::Image {
  Display* display;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool use_shm = false;
  std::vector<char> plain;

  Image(Display* display_in, Visual* visual, int depth, PixelSize size) : display(display_in) {
    const auto width = static_cast<unsigned>(size.width);
    const auto height = static_cast<unsigned>(size.height);
    if (XShmQueryExtension(display) == True) {
      image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                              width, height);
      if (image != nullptr) {
        const auto bytes =
            static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height);
        shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        void* address = shm.shmid >= 0 ? shmat(shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
        // Marked for removal before the server hears of it, so that the
        // segment is gone once both sides have detached, even if we are
        // killed in the round trip.
        if (shm.shmid >= 0) shmctl(shm.shmid, IPC_RMID, nullptr);
        const int errors_before = errors_seen;
        if (address != reinterpret_cast<void*>(-1)) {
          shm.shmaddr = image->data = static_cast<char*>(address);
          shm.readOnly = False;
          XShmAttach(display, &shm);
          XSync(display, False);
        }
        if (address != reinterpret_cast<void*>(-1) && errors_seen == errors_before) {
          use_shm = true;
          return;
        }
        if (address != reinterpret_cast<void*>(-1)) shmdt(address);
        shm = {};
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
      }
    }
    image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, width,
                         height, 32, 0);
    if (image == nullptr) throw WallpaperError("cannot make an image of the monitor's size");
    plain.assign(static_cast<std::size_t>(image->bytes_per_line) * height, 0);
    image->data = plain.data();
  }
  ~Image() {
    if (use_shm) {
      XShmDetach(display, &shm);
      XSync(display, False);
      shmdt(shm.shmaddr);
    }
    image->data = nullptr;  // not Xlib's to free
    XDestroyImage(image);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
};

DesktopWindow::DesktopWindow(X11Connection& connection, std::string_view name)
    : connection_(connection), name_(name) {
  Display* display = AsDisplay(connection.display());
  bool found = false;
  for (const X11Monitor& monitor : connection.Monitors()) {
    if (monitor.name == name) {
      area_ = monitor.area;
      found = true;
    }
  }
  if (!found) throw WallpaperError("there is no monitor " + name_ + " on the display");

  const int screen = DefaultScreen(display);
  XVisualInfo wanted{};
  if (XMatchVisualInfo(display, screen, 24, TrueColor, &wanted) == 0 ||
      wanted.red_mask != 0xFF0000 || wanted.green_mask != 0xFF00 || wanted.blue_mask != 0xFF) {
    throw WallpaperError("the X server has no 24-bit true-colour visual to draw the wallpaper in");
  }
  visual_ = wanted.visual;
  depth_ = wanted.depth;
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes attributes{};
  attributes.colormap = XCreateColormap(display, root, wanted.visual, AllocNone);
  attributes.background_pixel = 0;
  attributes.border_pixel = 0;
  attributes.event_mask = ExposureMask | VisibilityChangeMask | StructureNotifyMask;
  window_ =
      XCreateWindow(display, root, area_.x, area_.y, static_cast<unsigned>(area_.width),
                    static_cast<unsigned>(area_.height), 0, depth_, InputOutput, wanted.visual,
                    CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);

  // What a desktop window is to an EWMH window manager.
  const auto atom = [display](const char* atom_name) {
    return XInternAtom(display, atom_name, False);
  };
  const Atom type = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  XChangeProperty(display, window_, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  const Atom states[] = {atom("_NET_WM_STATE_BELOW"), atom("_NET_WM_STATE_STICKY"),
                         atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")};
  XChangeProperty(display, window_, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), 4);
  const long every_desktop = 0xFFFFFFFF;
  XChangeProperty(display, window_, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&every_desktop), 1);
  // Never focused: it takes no keys.
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = False;
  hints.initial_state = NormalState;
  XSetWMHints(display, window_, &hints);
  XSizeHints size_hints{};
  size_hints.flags = USPosition | USSize | PMinSize | PMaxSize;
  size_hints.x = area_.x;
  size_hints.y = area_.y;
  size_hints.width = size_hints.min_width = size_hints.max_width = area_.width;
  size_hints.height = size_hints.min_height = size_hints.max_height = area_.height;
  XSetWMNormalHints(display, window_, &size_hints);
  const std::string title = "ZELTRAN wallpaper " + name_;
  XStoreName(display, window_, title.c_str());
  XChangeProperty(display, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  char class_name[] = "zeltran";
  char class_class[] = "Zeltran";
  XClassHint class_hint{class_name, class_class};
  XSetClassHint(display, window_, &class_hint);

  gc_ = XCreateGC(display, window_, 0, nullptr);
  connection.WatchMonitors();
  unseen_since_ = std::chrono::steady_clock::now();  // until it is mapped
  XMapWindow(display, window_);
  XSync(display, False);
}

DesktopWindow::~DesktopWindow() {
  Display* display = AsDisplay(connection_.display());
  image_.reset();
  XFreeGC(display, static_cast<GC>(gc_));
  XDestroyWindow(display, window_);
  XSync(display, False);
}

void DesktopWindow::SetVisibility(bool mapped, bool obscured) {
  const bool was_visible = visible();
  mapped_ = mapped;
  obscured_ = obscured;
  if (visible() && !was_visible) {
    unseen_since_.reset();
    needs_redraw_ = true;
  } else if (!visible() && was_visible) {
    unseen_since_ = std::chrono::steady_clock::now();
  }
}

void DesktopWindow::Place(const PixelRect& area) {
  if (area == area_) return;
  area_ = area;
  Display* display = AsDisplay(connection_.display());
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
    if (event.xany.window != window_) {
      // XRandR's notices arrive on the root window.
      XRRUpdateConfiguration(&event);
      monitors_changed = true;
      continue;
    }
    switch (event.type) {
      case MapNotify:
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
      case DestroyNotify:
        return false;
      default:
        break;
    }
  }
  if (monitors_changed) {
    bool found = false;
    for (const X11Monitor& monitor : connection_.Monitors()) {
      if (monitor.name == name_) {
        Place(monitor.area);
        found = true;
      }
    }
    if (!found) return false;
  }
  return true;
}

ArgbTarget DesktopWindow::BeginFrame() {
  if (!image_ || image_->image->width != area_.width || image_->image->height != area_.height) {
    image_.reset();
    image_ = std::make_unique<Image>(AsDisplay(connection_.display()),
                                     static_cast<Visual*>(visual_), depth_, size());
    if (image_->image->bits_per_pixel != 32) {
      throw WallpaperError("cannot draw the wallpaper: the X server's pixels are not 32-bit");
    }
  }
  return {reinterpret_cast<std::uint32_t*>(image_->image->data), size(),
          image_->image->bytes_per_line / 4};
}

void DesktopWindow::Commit() {
  Display* display = AsDisplay(connection_.display());
  const auto width = static_cast<unsigned>(area_.width);
  const auto height = static_cast<unsigned>(area_.height);
  if (image_->use_shm) {
    XShmPutImage(display, window_, static_cast<GC>(gc_), image_->image, 0, 0, 0, 0, width, height,
                 False);
  } else {
    XPutImage(display, window_, static_cast<GC>(gc_), image_->image, 0, 0, 0, 0, width, height);
  }
  // The server has the pixels once it has answered: the image may change.
  XSync(display, False);
  needs_redraw_ = false;
  ++frames_committed_;
}

}  // namespace zeltran
