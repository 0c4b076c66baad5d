/*
 * Connects to the compositor, gathers its globals and outputs through listener callbacks, and runs
 * the connection's read cycle. The constructor binds what it needs over two roundtrips; later
 * changes reach the same callbacks whenever Prepare, Finish or Roundtrip dispatches events. An
 * output is stored as soon as it is announced, but callers get to see it once ready() holds, that
 * is, once it has both a name and its first done event. Changes to ready outputs raise
 * outputs_version_, so a caller can tell that its list is stale. Prepare and Finish share
 * reading_, which records that a read is announced and must be ended.
 */
#include "frontends/wallpaper/wayland_display.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frontends/wallpaper/wallpaper_error.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace zeltran {
namespace {

// The versions we speak: wl_output 4 has the name event; the layer shell's
// version 4 is the one our protocol file describes.
constexpr std::uint32_t kOutputVersion = 4;
constexpr std::uint32_t kLayerShellVersion = 4;
constexpr std::uint32_t kXdgOutputVersion = 2;   // the first with names
constexpr std::uint32_t kCompositorVersion = 4;  // damage_buffer

// Lets go of an output and its xdg-output.
void ReleaseOutput(WaylandOutput& output) {
  // The xdg-output goes first, as it was made from the wl_output. The output's release request
  // exists from its version 3 on; for an older one there is nothing to send, and only the client's
  // side is destroyed.
  if (output.xdg_output != nullptr) zxdg_output_v1_destroy(output.xdg_output);
  if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
    wl_output_release(output.output);
  } else {
    wl_output_destroy(output.output);
  }
}

}  // namespace

// The callbacks libwayland calls while it dispatches. Nested in the class so that they reach its
// private members; `data` is the WaylandDisplay that was given when each listener was added.
struct WaylandDisplay::Listeners {
  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto& self = *static_cast<WaylandDisplay*>(data);
    // Binds at the lower of the offered version and ours, since asking for more than is offered is
    // a protocol error. A wl_output offered at 3 is bound at 3, and then gets its name through
    // xdg-output.
    const auto bind = [&](const wl_interface* wanted, std::uint32_t most) {
      return wl_registry_bind(registry, name, wanted, std::min(version, most));
    };
    // Too old a compositor global is passed over, which leaves compositor_ null for the
    // constructor to report.
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 &&
        version >= kCompositorVersion) {
      self.compositor_ =
          static_cast<wl_compositor*>(bind(&wl_compositor_interface, kCompositorVersion));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
      self.shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
      self.layer_shell_ = static_cast<zwlr_layer_shell_v1*>(
          bind(&zwlr_layer_shell_v1_interface, kLayerShellVersion));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
      self.wm_base_ = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
      xdg_wm_base_add_listener(self.wm_base_, &kWmBase, &self);
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 &&
               version >= kXdgOutputVersion) {
      self.xdg_output_manager_ = static_cast<zxdg_output_manager_v1*>(
          bind(&zxdg_output_manager_v1_interface, kXdgOutputVersion));
      // Globals come in any order: outputs announced before this manager could not get their
      // xdg-output in AddOutput, so they get it now.
      for (auto& output : self.outputs_) self.StartXdgOutput(*output);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
      self.AddOutput(name, version);
    }
  }
  static void GlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    static_cast<WaylandDisplay*>(data)->RemoveOutput(name);
  }

  // Events we have no use for still need a function, because libwayland aborts on an event whose
  // listener entry is null.
  static void Geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       std::int32_t, const char*, const char*, std::int32_t) {}
  static void Mode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
  static void Done(void* data, wl_output* wl) {
    auto& self = *static_cast<WaylandDisplay*>(data);
    for (auto& output : self.outputs_) {
      // A done event follows later changes too; only the first one completes the description. If
      // the name is still to come, the version is left for SetName to raise, so becoming ready
      // counts once whichever arrives last.
      if (output->output != wl || output->done) continue;
      output->done = true;
      if (output->ready()) ++self.outputs_version_;
    }
  }
  static void Scale(void* data, wl_output* wl, std::int32_t factor) {
    auto& self = *static_cast<WaylandDisplay*>(data);
    for (auto& output : self.outputs_) {
      if (output->output != wl) continue;
      // Kept within 1 to 8 whatever is sent: 0 becomes 1, and 12 becomes 8. A change before the
      // output is ready is stored without raising the version, as no caller has seen that output
      // yet.
      const int scale = std::clamp(factor, 1, 8);
      if (scale != output->scale) {
        output->scale = scale;
        if (output->ready()) ++self.outputs_version_;
      }
    }
  }
  static void Name(void* data, wl_output* wl, const char* name) {
    static_cast<WaylandDisplay*>(data)->SetName(
        [wl](const WaylandOutput& output) { return output.output == wl; }, name);
  }
  static void Description(void*, wl_output*, const char*) {}

  static void XdgPosition(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
  static void XdgSize(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
  static void XdgDone(void*, zxdg_output_v1*) {}
  static void XdgName(void* data, zxdg_output_v1* xdg, const char* name) {
    static_cast<WaylandDisplay*>(data)->SetName(
        [xdg](const WaylandOutput& output) { return output.xdg_output == xdg; }, name);
  }
  static void XdgDescription(void*, zxdg_output_v1*, const char*) {}

  // The shell asks whether we still answer.
  static void Ping(void*, xdg_wm_base* base, std::uint32_t serial) {
    xdg_wm_base_pong(base, serial);
  }

  // libwayland keeps the pointer to a listener instead of copying it, so these tables are static.
  // Their entries must stand in the order of the protocol's events.
  static constexpr wl_registry_listener kRegistry{Global, GlobalRemove};
  static constexpr wl_output_listener kOutput{Geometry, Mode, Done, Scale, Name, Description};
  static constexpr zxdg_output_v1_listener kXdgOutput{XdgPosition, XdgSize, XdgDone, XdgName,
                                                      XdgDescription};
  static constexpr xdg_wm_base_listener kWmBase{Ping};
};

// Names the output that `match` picks, by its wl_output or by its xdg-output, so both name events
// follow one rule. A name that arrives after done makes the output ready here and raises the
// version.
template <typename Match>
void WaylandDisplay::SetName(Match match, const char* name) {
  for (auto& output : outputs_) {
    // The first name stays: wl_output and xdg-output tell the same one.
    if (!match(*output) || !output->name.empty() || name == nullptr || name[0] == '\0') continue;
    output->name = name;
    if (output->ready()) ++outputs_version_;
  }
}

WaylandDisplay::WaylandDisplay(Role role) {
  // Read for the error message alone: wl_display_connect(nullptr) finds the socket by itself.
  const char* named = std::getenv("WAYLAND_DISPLAY");
  display_ = wl_display_connect(nullptr);
  if (display_ == nullptr) {
    throw WallpaperError(named == nullptr || named[0] == '\0'
                             ? std::string("no Wayland compositor (WAYLAND_DISPLAY is not set)")
                             : std::string("cannot reach the Wayland compositor at ") + named);
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &Listeners::kRegistry, this);
  // The globals, then what the outputs and their xdg-outputs say.
  if (!Roundtrip() || !Roundtrip()) {
    // Taken before the throw, while the display can still be asked. The reason is added only for a
    // protocol error; otherwise the message ends at "closed the connection".
    const std::string why = error();
    throw WallpaperError("the Wayland compositor closed the connection" +
                         (why.empty() ? std::string() : ": " + why));
  }
  if (compositor_ == nullptr || shm_ == nullptr) {
    throw WallpaperError("the Wayland compositor offers no wl_compositor 4 and wl_shm");
  }
  // Each role demands its own shell and ignores the lack of the other, so a window role works on a
  // compositor without a layer shell.
  if (role == Role::kShellWindow) {
    if (wm_base_ == nullptr) throw WallpaperError("the Wayland compositor offers no xdg_wm_base");
    return;
  }
  if (layer_shell_ == nullptr) {
    throw WallpaperError(
        "the Wayland compositor offers no layer shell (zwlr_layer_shell_v1), which a live "
        "wallpaper needs: sway, Hyprland, KDE Plasma and other wlroots compositors have one");
  }
}

WaylandDisplay::~WaylandDisplay() {
  // A read announced by Prepare must be ended before the display goes. The proxies then go before
  // the connection they belong to, and the flush sends their last requests.
  if (reading_) wl_display_cancel_read(display_);
  for (auto& output : outputs_) ReleaseOutput(*output);
  if (xdg_output_manager_ != nullptr) zxdg_output_manager_v1_destroy(xdg_output_manager_);
  if (layer_shell_ != nullptr) zwlr_layer_shell_v1_destroy(layer_shell_);
  if (wm_base_ != nullptr) xdg_wm_base_destroy(wm_base_);
  if (shm_ != nullptr) wl_shm_destroy(shm_);
  if (compositor_ != nullptr) wl_compositor_destroy(compositor_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  wl_display_flush(display_);
  wl_display_disconnect(display_);
}

void WaylandDisplay::AddOutput(std::uint32_t global, std::uint32_t version) {
  // Held by pointer, so an output's address stays the same when outputs_ grows, and pointers
  // handed out by ReadyOutputs and FindOutput last until that output is removed.
  auto output = std::make_unique<WaylandOutput>();
  output->global = global;
  output->output = static_cast<wl_output*>(
      wl_registry_bind(registry_, global, &wl_output_interface, std::min(version, kOutputVersion)));
  wl_output_add_listener(output->output, &Listeners::kOutput, this);
  StartXdgOutput(*output);
  outputs_.push_back(std::move(output));
}

void WaylandDisplay::StartXdgOutput(WaylandOutput& output) {
  // wl_output names itself from version 4 on.
  if (xdg_output_manager_ == nullptr || output.xdg_output != nullptr ||
      wl_output_get_version(output.output) >= WL_OUTPUT_NAME_SINCE_VERSION) {
    return;
  }
  // Reached at most once per output, from AddOutput or from the manager's arrival, whichever finds
  // both present.
  output.xdg_output = zxdg_output_manager_v1_get_xdg_output(xdg_output_manager_, output.output);
  zxdg_output_v1_add_listener(output.xdg_output, &Listeners::kXdgOutput, this);
}

void WaylandDisplay::RemoveOutput(std::uint32_t global) {
  const auto found = std::find_if(outputs_.begin(), outputs_.end(), [global](const auto& output) {
    return output->global == global;
  });
  // The registry reports the removal of any global by its number, so one that is no output of ours
  // is ignored.
  if (found == outputs_.end()) return;
  ReleaseOutput(**found);
  // Releasing the proxies leaves `done` and `name` alone, so ready() still tells whether callers
  // knew this output. Pointers to it are dead after the erase; the raised version is their sign to
  // fetch the list again.
  if ((*found)->ready()) ++outputs_version_;
  outputs_.erase(found);
}

std::vector<const WaylandOutput*> WaylandDisplay::ReadyOutputs() const {
  std::vector<const WaylandOutput*> ready;
  for (const auto& output : outputs_) {
    if (output->ready()) ready.push_back(output.get());
  }
  return ready;
}

const WaylandOutput* WaylandDisplay::FindOutput(std::string_view name) const {
  for (const auto& output : outputs_) {
    if (output->ready() && output->name == name) return output.get();
  }
  return nullptr;
}

int WaylandDisplay::fd() const { return wl_display_get_fd(display_); }

void WaylandDisplay::Prepare() {
  // A second call before Finish must not announce another read, as Finish ends just one.
  if (reading_) return;
  // prepare_read refuses while events are queued, so they are dispatched until it agrees;
  // otherwise poll() could sleep on events already received. On a failed dispatch reading_ stays
  // false, and Finish then skips the read and reports the failure.
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return;
  }
  reading_ = true;
  wl_display_flush(display_);
}

bool WaylandDisplay::Finish(bool readable) {
  if (reading_) {
    // Cleared first, because both reading and cancelling end the announced read, even when the
    // read fails. Cancelling after a poll() that found nothing avoids blocking on an empty socket.
    reading_ = false;
    if (readable) {
      if (wl_display_read_events(display_) < 0) return false;
    } else {
      wl_display_cancel_read(display_);
    }
  }
  // Reading only queues the events; the listeners run here.
  return wl_display_dispatch_pending(display_) >= 0 && wl_display_get_error(display_) == 0;
}

bool WaylandDisplay::Roundtrip() {
  // Blocks, and dispatches while it waits, so outputs may come or go during the call.
  return wl_display_roundtrip(display_) >= 0 && wl_display_get_error(display_) == 0;
}

std::string WaylandDisplay::error() const {
  const int code = wl_display_get_error(display_);
  // Other codes give an empty string, as only EPROTO has an object and a code to tell. With code 1
  // on wl_surface 7 the text is "protocol error 1 on wl_surface 7".
  if (code != EPROTO) return {};
  const wl_interface* interface = nullptr;
  std::uint32_t id = 0;
  const std::uint32_t protocol_code = wl_display_get_protocol_error(display_, &interface, &id);
  return std::string("protocol error ") + std::to_string(protocol_code) + " on " +
         (interface != nullptr ? interface->name : "an object") + " " + std::to_string(id);
}

}  // namespace zeltran
