// The wallpaper on X11: the monitors XRandR describes, and for one of them a
// window of the EWMH desktop type covering it, below every other window, on
// every desktop, never focused, left out of taskbars and pagers. Frames go
// into it as images, through MIT-SHM where the server offers it. Whether
// anything of it can be seen comes from VisibilityNotify and its mapping.
// Clicks on it go on to the root window, for the window manager.
//
// Any client may declare a monitor of any size (xrandr --setmonitor), so a
// monitor is taken as the part of it that lies on the screen, and the image
// is at most kLargestLivePicture, centred in the window, which shows black
// around it. Used on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/geometry.h"
#include "presentation/indexed_conversion.h"

namespace zeltran {

class ShmImage;

struct X11Monitor {
  std::string name;
  PixelRect area;  // in the screen's pixels, within the screen
  friend bool operator==(const X11Monitor&, const X11Monitor&) = default;
};

// What of `monitor` lies on a screen of `screen`'s size; empty when nothing does.
PixelRect OnScreen(PixelRect monitor, PixelSize screen);

// The connection to $DISPLAY with the handlers every wallpaper process
// wants: the server going away ends the process with 0 and nothing on
// stderr (the session is over); other errors are not fatal.
// Throws WallpaperError without an X server.
class X11Connection {
 public:
  X11Connection();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  void* display() const { return display_; }  // Display*
  int fd() const;
  // The monitors of the default screen, active ones, in XRandR's order,
  // each clipped to the screen; those that lie wholly outside it are left out.
  std::vector<X11Monitor> Monitors() const;
  // Where monitor `name` is; nullopt when there is none of that name.
  std::optional<PixelRect> MonitorArea(std::string_view name) const;
  // Asks for XRandR's notices of screen changes on the root window, and its
  // ConfigureNotify (all that a monitor set by a client sends).
  void WatchMonitors();
  // Takes the events that arrived; returns whether one of them said that
  // the monitors may have changed.
  bool TakeMonitorEvents();

  // What the process does once the server is gone, before it ends (the
  // parent ends its children). Must not touch the connection.
  static void SetGoneHook(void (*hook)());

 private:
  void* display_ = nullptr;
  int randr_event_base_ = 0;
};

class DesktopWindow {
 public:
  // A window over monitor `name`. Throws MonitorMissing when there is no
  // such monitor on the screen, WallpaperError when there is no 24-bit
  // true-colour visual.
  DesktopWindow(X11Connection& connection, std::string_view name);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Takes the window's events (and the monitors' changes). Returns false
  // once the monitor has gone.
  bool HandleEvents();
  // The image's size: the monitor's, within kLargestLivePicture.
  PixelSize size() const { return {picture_.width, picture_.height}; }
  // Mapped and not fully obscured.
  bool visible() const { return mapped_ && !obscured_; }
  // Since when nothing of the window can be seen; nullopt while visible.
  std::optional<std::chrono::steady_clock::time_point> unseen_since() const {
    return unseen_since_;
  }
  // Exposed (or resized) since the last frame.
  bool needs_redraw() const { return needs_redraw_; }
  // The image to draw the next frame into, at size(); Commit puts it on the
  // window and waits until the server has taken it.
  ArgbTarget BeginFrame();
  void Commit();
  std::uint64_t frames_committed() const { return frames_committed_; }
  std::uint32_t window_id() const { return static_cast<std::uint32_t>(window_); }

 private:
  void SetVisibility(bool mapped, bool obscured);
  void Place(const PixelRect& area);

  X11Connection& connection_;
  std::string name_;
  PixelRect area_;     // the window's, on the screen
  PixelRect picture_;  // the image's, in the window
  unsigned long window_ = 0;
  void* gc_ = nullptr;  // GC
  std::unique_ptr<ShmImage> image_;
  bool mapped_ = false;
  bool obscured_ = false;
  bool needs_redraw_ = true;
  std::optional<std::chrono::steady_clock::time_point> unseen_since_;
  std::uint64_t frames_committed_ = 0;
};

}  // namespace zeltran
