// The wallpaper of one Wayland output: a layer surface on the background
// layer, anchored to all four edges over everyone's exclusive zones, taking
// neither keys nor the pointer, drawn into wl_shm buffers at the output's
// physical resolution (the configured size times the output's scale).
//
// The compositor's word on the size is not taken blindly: a configured size
// past kLargestLivePicture (no monitor has one) is refused, and the buffer's
// scale is the output's only as far as the buffer stays within it (else the
// largest that does, down to 1: an 8K monitor at a fractional scale, which
// the protocol rounds up, gets its logical pixels scaled by the compositor).
//
// A frame is drawn only when the compositor has asked for one: each commit
// asks for a frame callback, and the next frame waits for it and for a
// buffer the compositor has let go. A compositor sends no callback to a
// surface nobody can see (sway), or sends it but keeps both buffers until it
// shows the surface again (KWin), so a covered wallpaper draws nothing; how
// long the next frame has waited tells the run that it is unseen.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "presentation/geometry.h"
#include "presentation/indexed_conversion.h"

struct wl_surface;
struct wl_callback;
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
  // Whether a frame may be drawn now: configured, the previous frame's
  // callback has come, and a buffer is free.
  bool CanDraw() const;
  // Since when the next frame waits on the compositor (the last frame's
  // callback, or a buffer it still holds); nullopt when nothing keeps it
  // (or no frame was committed yet).
  std::optional<std::chrono::steady_clock::time_point> awaited_since() const;
  // A free buffer of size(), to draw the next frame into (CanDraw first);
  // then Commit shows it.
  ArgbTarget BeginFrame();
  void Commit();
  // Frames committed so far.
  std::uint64_t frames_committed() const { return frames_committed_; }

 private:
  struct Buffer;
  struct Listeners;
  bool HasFreeBuffer() const;
  // Ends the wait once the callback has come and a buffer is free.
  void EndWaitIfFree();
  // The buffer's scale for the configured size and the output's scale.
  int BufferScale() const;

  WaylandDisplay& display_;
  const WaylandOutput& output_;
  wl_surface* surface_ = nullptr;
  zwlr_layer_surface_v1* layer_surface_ = nullptr;
  wl_callback* frame_callback_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> awaited_since_;
  PixelSize logical_;  // as configured, within kLargestLivePicture
  int scale_ = 1;      // the buffer scale set on the surface
  bool configured_ = false;
  bool closed_ = false;
  std::string refusal_;
  std::unique_ptr<Buffer> buffers_[2];
  Buffer* drawing_ = nullptr;  // between BeginFrame and Commit
  std::uint64_t frames_committed_ = 0;
};

}  // namespace zeltran
