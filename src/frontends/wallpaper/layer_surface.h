// The wallpaper of one Wayland output: a layer surface on the background
// layer, anchored to all four edges over everyone's exclusive zones, taking
// neither keys nor the pointer, drawn (ShmSurface) at the output's physical
// resolution (the configured size times the output's scale), a frame only
// when the compositor asks for one.
//
// The compositor's word on the size is not taken blindly: a configured size
// past kLargestLivePicture (no monitor has one) is refused, and the buffer's
// scale is the output's only as far as the buffer stays within it (else the
// largest that does, down to 1: an 8K monitor at a fractional scale, which
// the protocol rounds up, gets its logical pixels scaled by the compositor).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "frontends/wallpaper/shm_surface.h"
#include "presentation/geometry.h"
#include "presentation/indexed_conversion.h"

struct zwlr_layer_surface_v1;

namespace zeltran {

class WaylandDisplay;
struct WaylandOutput;

class LayerSurface {
 public:
  LayerSurface(WaylandDisplay& display, const WaylandOutput& output);
  ~LayerSurface();
  LayerSurface(const LayerSurface&) = delete;
  LayerSurface& operator=(const LayerSurface&) = delete;

  // The compositor has given the surface up (its output went away).
  bool closed() const { return closed_; }
  // Why the surface cannot be drawn as configured (a size past
  // kLargestLivePicture), one line; empty while it can.
  const std::string& refusal() const { return refusal_; }
  // The size to draw at, in pixels, within kLargestLivePicture; empty before
  // the first configure and once refused.
  PixelSize size() const;
  // Whether a frame may be drawn now: configured, and the surface can take
  // one (ShmSurface::CanDraw).
  bool CanDraw() const;
  // As ShmSurface::awaited_since.
  std::optional<std::chrono::steady_clock::time_point> awaited_since() const {
    return surface_.awaited_since();
  }
  // A free buffer of size(), to draw the next frame into (CanDraw first);
  // then Commit shows it.
  ArgbTarget BeginFrame();
  void Commit();
  // Frames committed so far.
  std::uint64_t frames_committed() const { return surface_.frames_committed(); }

 private:
  struct Listeners;
  // The buffer's scale for the configured size and the output's scale.
  int BufferScale() const;

  WaylandDisplay& display_;
  const WaylandOutput& output_;
  ShmSurface surface_;
  zwlr_layer_surface_v1* layer_surface_ = nullptr;
  PixelSize logical_;  // as configured, within kLargestLivePicture
  bool configured_ = false;
  bool closed_ = false;
  std::string refusal_;
};

}  // namespace zeltran
