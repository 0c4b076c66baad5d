/*
 * Ties a layer surface's role to a ShmSurface that holds its pixels. The constructor states the
 * layer, anchors and zone and commits without a buffer; the compositor's answer arrives in
 * Configure, which stores the logical size or a refusal. From then on size() multiplies the
 * logical size by BufferScale(), and frames go through CanDraw, BeginFrame and Commit in that
 * order.
 */
#include "frontends/wallpaper/layer_surface.h"

#include <wayland-client.h>

#include <algorithm>
#include <string>

#include "frontends/wallpaper/wayland_display.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace zeltran {

struct LayerSurface::Listeners {
  static void Configure(void* data, zwlr_layer_surface_v1* layer_surface, std::uint32_t serial,
                        std::uint32_t width, std::uint32_t height) {
    auto& self = *static_cast<LayerSurface*>(data);
    // The acknowledgement goes out for a size that is then refused as well; what follows decides
    // merely whether anything is drawn.
    zwlr_layer_surface_v1_ack_configure(layer_surface, serial);
    // A refusal is final: later sizes, even small ones, no longer change the state.
    if (!self.refusal_.empty()) return;
    // The comparison is made on the unsigned values, before the casts to int below, so a huge
    // number cannot turn negative and slip through.
    if (width > static_cast<std::uint32_t>(kLargestLivePicture.width) ||
        height > static_cast<std::uint32_t>(kLargestLivePicture.height)) {
      self.refusal_ = "the Wayland compositor asked for a wallpaper of " + std::to_string(width) +
                      " x " + std::to_string(height) + " pixels, more than the " +
                      std::to_string(kLargestLivePicture.width) + " x " +
                      std::to_string(kLargestLivePicture.height) + " it draws";
      self.configured_ = false;
      return;
    }
    self.logical_ = {static_cast<int>(width), static_cast<int>(height)};
    // A zero in either direction means the compositor has left the size open, so there is nothing
    // to draw at yet.
    self.configured_ = width > 0 && height > 0;
  }
  static void Closed(void* data, zwlr_layer_surface_v1*) {
    static_cast<LayerSurface*>(data)->closed_ = true;
  }
  static constexpr zwlr_layer_surface_v1_listener kLayerSurface{Configure, Closed};
};

LayerSurface::LayerSurface(WaylandDisplay& display, const WaylandOutput& output)
    : display_(display), output_(output), surface_(display.compositor(), display.shm()) {
  layer_surface_ = zwlr_layer_shell_v1_get_layer_surface(
      display.layer_shell(), surface_.surface(), output.output,
      ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "wallpaper");
  zwlr_layer_surface_v1_add_listener(layer_surface_, &Listeners::kLayerSurface, this);
  // Zero by zero leaves the size to the compositor, which the protocol allows because the surface
  // is anchored to opposite edges both ways.
  zwlr_layer_surface_v1_set_size(layer_surface_, 0, 0);
  zwlr_layer_surface_v1_set_anchor(
      layer_surface_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                          ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  // With -1 the surface is not moved aside for panels that reserve space, and extends beneath
  // them.
  zwlr_layer_surface_v1_set_exclusive_zone(layer_surface_, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      layer_surface_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  // The first commit, without a buffer, asks for the first configure.
  wl_surface_commit(surface_.surface());
}

LayerSurface::~LayerSurface() {
  // The role goes before its surface (ShmSurface, a member, goes after).
  zwlr_layer_surface_v1_destroy(layer_surface_);
  wl_display_flush(display_.display());
}

int LayerSurface::BufferScale() const {
  // Starts from the output's scale and steps down until both sides fit: if three times the logical
  // width is too large but twice is not, and the height fits, an output scale of 3 gives 2. The
  // products are taken in 64 bits, so they cannot overflow before the comparison.
  int scale = std::max(output_.scale, 1);
  while (scale > 1 &&
         (static_cast<std::int64_t>(logical_.width) * scale > kLargestLivePicture.width ||
          static_cast<std::int64_t>(logical_.height) * scale > kLargestLivePicture.height)) {
    --scale;
  }
  return scale;
}

PixelSize LayerSurface::size() const {
  if (!configured_ || !refusal_.empty()) return {};
  const int scale = BufferScale();
  return {logical_.width * scale, logical_.height * scale};
}

bool LayerSurface::CanDraw() const {
  return configured_ && !closed_ && refusal_.empty() && surface_.CanDraw();
}

// Needs CanDraw() first: before a configure or after a refusal size() is empty, and a buffer
// cannot be made for that.
ArgbTarget LayerSurface::BeginFrame() { return surface_.BeginFrame(size()); }

// The scale the buffer was made for in BeginFrame, nothing having come between.
void LayerSurface::Commit() { surface_.Commit(BufferScale()); }

}  // namespace zeltran
