// A wl_surface drawn from two wl_shm buffers that take turns, XRGB8888, one
// frame callback per commit: what the wallpaper's two kinds of surface (a
// layer surface, a window the desktop's shell shows) draw with.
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

#include "presentation/geometry.h"
#include "presentation/indexed_conversion.h"

struct wl_callback;
struct wl_compositor;
struct wl_shm;
struct wl_surface;

namespace zeltran {

class ShmSurface {
 public:
  ShmSurface(wl_compositor* compositor, wl_shm* shm);
  ~ShmSurface();
  ShmSurface(const ShmSurface&) = delete;
  ShmSurface& operator=(const ShmSurface&) = delete;

  wl_surface* surface() const { return surface_; }
  // Whether a frame may be drawn now: the last frame's callback has come,
  // and a buffer is free.
  bool CanDraw() const;
  // Since when the next frame waits on the compositor (the last frame's
  // callback, or a buffer it still holds); nullopt when nothing keeps it
  // (or no frame was committed yet).
  std::optional<std::chrono::steady_clock::time_point> awaited_since() const {
    return awaited_since_;
  }
  // A free buffer of `size` pixels, to draw the next frame into (CanDraw
  // first); then Commit shows it, at `scale` pixels to the surface's unit.
  ArgbTarget BeginFrame(PixelSize size);
  void Commit(int scale);
  // Frames committed so far.
  std::uint64_t frames_committed() const { return frames_committed_; }

 private:
  struct Buffer;
  struct Listeners;
  bool HasFreeBuffer() const;
  // Ends the wait once the callback has come and a buffer is free.
  void EndWaitIfFree();

  wl_compositor* compositor_;
  wl_shm* shm_;
  wl_surface* surface_ = nullptr;
  wl_callback* frame_callback_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> awaited_since_;
  int scale_ = 1;  // the buffer scale set on the surface
  std::unique_ptr<Buffer> buffers_[2];
  Buffer* drawing_ = nullptr;  // between BeginFrame and Commit
  std::uint64_t frames_committed_ = 0;
};

}  // namespace zeltran
