// The wallpaper's connection to a Wayland compositor: the globals it draws
// with (wl_compositor, wl_shm, and zwlr_layer_shell_v1 or, for a window the
// desktop's shell shows as the background, xdg_wm_base) and the outputs, each
// with its name and scale, followed as they come and go. The name comes
// from wl_output itself from version 4 on, else from xdg-output. Used on one
// thread, around poll() on the connection's socket.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_shm;
struct wl_output;
struct zwlr_layer_shell_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct xdg_wm_base;

namespace zeltran {

struct WaylandOutput {
  std::uint32_t global = 0;  // its name in the registry
  wl_output* output = nullptr;
  zxdg_output_v1* xdg_output = nullptr;
  std::string name;
  int scale = 1;
  bool done = false;  // its first description is complete
  bool ready() const { return done && !name.empty(); }
};

class WaylandDisplay {
 public:
  // What the wallpaper's surface is: a layer surface, or an ordinary window
  // (an xdg toplevel) that the desktop's shell shows as the background.
  enum class Role { kLayerSurface, kShellWindow };

  // Connects to $WAYLAND_SOCKET or $WAYLAND_DISPLAY and waits for the
  // globals and the outputs' descriptions. Throws WallpaperError without a
  // compositor, or when it offers no layer shell (or no xdg shell).
  explicit WaylandDisplay(Role role = Role::kLayerSurface);
  ~WaylandDisplay();
  WaylandDisplay(const WaylandDisplay&) = delete;
  WaylandDisplay& operator=(const WaylandDisplay&) = delete;

  wl_display* display() const { return display_; }
  wl_compositor* compositor() const { return compositor_; }
  wl_shm* shm() const { return shm_; }
  zwlr_layer_shell_v1* layer_shell() const { return layer_shell_; }
  xdg_wm_base* wm_base() const { return wm_base_; }

  // The outputs that have a name, in the order they came.
  std::vector<const WaylandOutput*> ReadyOutputs() const;
  const WaylandOutput* FindOutput(std::string_view name) const;
  // Moves on whenever an output is added, removed or changes its scale.
  std::uint64_t outputs_version() const { return outputs_version_; }

  // The loop: Prepare before poll() (it flushes what is queued), Finish
  // after it with whether the socket was readable, which reads and
  // dispatches what came. Finish returns false once the connection is
  // over; error() then says how.
  int fd() const;
  void Prepare();
  bool Finish(bool readable);
  // Empty when the compositor closed the connection, else what went wrong.
  std::string error() const;
  // Sends what is queued and waits until the compositor has answered it.
  bool Roundtrip();

 private:
  struct Listeners;
  void AddOutput(std::uint32_t global, std::uint32_t version);
  void RemoveOutput(std::uint32_t global);
  void StartXdgOutput(WaylandOutput& output);
  template <typename Match>
  void SetName(Match match, const char* name);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_layer_shell_v1* layer_shell_ = nullptr;
  xdg_wm_base* wm_base_ = nullptr;
  zxdg_output_manager_v1* xdg_output_manager_ = nullptr;
  std::vector<std::unique_ptr<WaylandOutput>> outputs_;
  std::uint64_t outputs_version_ = 0;
  bool reading_ = false;  // between Prepare and Finish
};

}  // namespace zeltran
