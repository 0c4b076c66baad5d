// The wallpaper of one monitor as an ordinary window (an xdg toplevel) of
// the monitor's physical size, for a desktop shell without a layer shell
// (GNOME's) that shows the window as the monitor's background itself: its
// extension (data/gnome-shell/) starts the program with --shell-window WxH,
// hides the window and puts a copy of it over the monitor's backgrounds.
// The window takes neither keys nor the pointer and is drawn as the layer
// surface is (ShmSurface), at its own fixed size, whatever the shell
// suggests.
//
// The shell's own word on whether the background can be seen comes on
// standard input, a pipe from the extension: a line "hide" when nothing of
// it can (a window over all of it, the screen locked or blanked), "show"
// when it can again; its end means the shell wants the program gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "frontends/wallpaper/shm_surface.h"
#include "presentation/geometry.h"
#include "presentation/indexed_conversion.h"

struct xdg_surface;
struct xdg_toplevel;

namespace zeltran {

class WaylandDisplay;

class ShellWindow {
 public:
  // The window for the monitor `name`, of `size` pixels.
  ShellWindow(WaylandDisplay& display, const std::string& name, PixelSize size);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  PixelSize size() const { return configured_ ? size_ : PixelSize{}; }
  // Configured, and the surface can take a frame (ShmSurface::CanDraw).
  bool CanDraw() const { return configured_ && surface_.CanDraw(); }
  ArgbTarget BeginFrame() { return surface_.BeginFrame(size_); }
  void Commit() { surface_.Commit(1); }
  std::uint64_t frames_committed() const { return surface_.frames_committed(); }

 private:
  struct Listeners;

  WaylandDisplay& display_;
  PixelSize size_;
  ShmSurface surface_;
  xdg_surface* xdg_surface_ = nullptr;
  xdg_toplevel* toplevel_ = nullptr;
  bool configured_ = false;
};

// The shell's word on standard input. Used on one thread, around poll() on
// fd().
class ShellWord {
 public:
  ShellWord();
  int fd() const { return 0; }
  // Reads what came; false once the pipe has ended (or failed).
  bool Take();
  // Since when the shell has said that nothing can be seen; nullopt while
  // it can.
  std::optional<std::chrono::steady_clock::time_point> hidden_since() const {
    return hidden_since_;
  }

 private:
  std::string line_;  // a line begun
  std::optional<std::chrono::steady_clock::time_point> hidden_since_;
};

}  // namespace zeltran
