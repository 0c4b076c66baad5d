/*
 * Shows the wallpaper in an xdg toplevel of fixed size and follows the shell's hide and show lines
 * on standard input. ShellWindow commits once without a buffer and may draw after the first
 * configure, while ShellWord is drained whenever poll() reports input and keeps the time at which
 * hiding began.
 */
#include "frontends/wallpaper/shell_window.h"

#include <fcntl.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>

#include "frontends/wallpaper/wayland_display.h"
#include "xdg-shell-client-protocol.h"

namespace zeltran {

struct ShellWindow::Listeners {
  static void Configure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto& self = *static_cast<ShellWindow*>(data);
    xdg_surface_ack_configure(surface, serial);
    self.configured_ = true;
  }
  // The size the shell suggests is not taken: the window is the monitor's.
  static void ToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
  // Closing is the extension's business: it ends the program.
  static void Close(void*, xdg_toplevel*) {}
  // (Later versions' events; xdg_wm_base is bound at version 1.)
  static void Bounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
  static void Capabilities(void*, xdg_toplevel*, wl_array*) {}
  static constexpr xdg_surface_listener kSurface{Configure};
  static constexpr xdg_toplevel_listener kToplevel{ToplevelConfigure, Close, Bounds, Capabilities};
};

ShellWindow::ShellWindow(WaylandDisplay& display, const std::string& name, PixelSize size)
    : display_(display), size_(size), surface_(display.compositor(), display.shm()) {
  xdg_surface_ = xdg_wm_base_get_xdg_surface(display.wm_base(), surface_.surface());
  xdg_surface_add_listener(xdg_surface_, &Listeners::kSurface, this);
  toplevel_ = xdg_surface_get_toplevel(xdg_surface_);
  xdg_toplevel_add_listener(toplevel_, &Listeners::kToplevel, this);
  xdg_toplevel_set_app_id(toplevel_, "zeltran");
  xdg_toplevel_set_title(toplevel_, ("ZELTRAN wallpaper " + name).c_str());
  // Equal minimum and maximum sizes tell the shell that the window cannot be resized.
  xdg_toplevel_set_min_size(toplevel_, size.width, size.height);
  xdg_toplevel_set_max_size(toplevel_, size.width, size.height);
  // The first commit, without a buffer, asks for the first configure.
  wl_surface_commit(surface_.surface());
}

ShellWindow::~ShellWindow() {
  // The protocol wants the roles taken down from the outside in: toplevel, xdg_surface, then the
  // wl_surface, which the member surface_ destroys after this body.
  xdg_toplevel_destroy(toplevel_);
  xdg_surface_destroy(xdg_surface_);
  wl_display_flush(display_.display());
}

// Take() reads until nothing is left, so a blocking descriptor would stall it on its last read.
ShellWord::ShellWord() { fcntl(fd(), F_SETFL, fcntl(fd(), F_GETFL) | O_NONBLOCK); }

bool ShellWord::Take() {
  char buffer[256];
  for (;;) {
    const ssize_t got = read(fd(), buffer, sizeof buffer);
    if (got == 0) return false;
    // An empty pipe or an interrupted read is no end; bytes still waiting make the next poll()
    // return at once.
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != '\n') {
        // Text past 64 characters is dropped, which bounds the memory; such a line can match
        // neither word.
        if (line_.size() < 64) line_ += buffer[i];
        continue;
      }
      // A repeated "hide" keeps the first time, so the hidden span is counted from its start.
      if (line_ == "hide" && !hidden_since_) hidden_since_ = std::chrono::steady_clock::now();
      if (line_ == "show") hidden_since_.reset();
      line_.clear();
    }
  }
}

}  // namespace zeltran
