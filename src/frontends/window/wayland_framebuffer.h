// The window's own framebuffer on Wayland, which SDL's Wayland driver does
// not give (its window surface is a texture that a renderer draws): two
// wl_shm buffers attached to the window's wl_surface in turn, as the
// wallpaper draws its own. Where OpenGL would rasterise on the CPU, drawing
// the window through it costs the whole window's pixels twice more each
// frame (the textured quad, then the copy into shared memory); here the
// painter writes each pixel once, the compositor is told only what changed,
// and a frame waits for the compositor's frame callback, so that a window
// nobody sees draws nothing.
//
// The buffers' events arrive through SDL's own event pump (they are on the
// display's default queue); when a frame may be drawn again, an SDL event
// of the given type wakes the window's thread. Used on that thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "presentation/geometry.h"
#include "presentation/screen_painter.h"

struct wl_buffer;
struct wl_callback;
struct wl_display;
struct wl_shm;
struct wl_surface;

namespace zeltran {

// Keeps libwayland's own error lines off stderr: the window says in one line
// why it ended (WaylandConnectionLost). Call it before SDL_Init.
void KeepWaylandLog();
// Under SDL's Wayland driver, once the connection to the compositor has
// failed (SDL then posts SDL_QUIT, as if the window had been closed): why,
// "the Wayland compositor closed the connection" or the protocol error it
// ended it with. Nothing while it holds, and under any other driver.
std::optional<std::string> WaylandConnectionLost(SDL_Window* window);

class WaylandFramebuffer {
 public:
  // A framebuffer for `window` under SDL's Wayland driver, or null under any
  // other driver or without the compositor's shared memory. `ready_event`
  // is the type of the SDL event pushed when Ready turns true.
  static std::unique_ptr<WaylandFramebuffer> Create(SDL_Window* window, Uint32 ready_event);
  ~WaylandFramebuffer();
  WaylandFramebuffer(const WaylandFramebuffer&) = delete;
  WaylandFramebuffer& operator=(const WaylandFramebuffer&) = delete;

  // Whether a frame may be drawn: the compositor has called back since the
  // last one was committed, and a buffer is free.
  bool Ready() const;
  // A free buffer of `size` pixels for a frame whose picture goes to
  // `place`; retained when the buffer already holds black around that
  // place. Ready first.
  SurfaceTarget Acquire(PixelSize size, PixelRect place);
  // Shows the buffer of the last Acquire, the compositor told that only its
  // picture changed where the one on show has its picture at the same place.
  void Present();
  // The window's size or state changed: the next frame is drawn and damaged
  // whole.
  void Forget();

  // Frames committed so far.
  std::uint64_t frames_presented() const { return frames_presented_; }

 private:
  struct Buffer;
  struct Listeners;
  // What the painter put into a buffer, or into the frame on show.
  struct Painted {
    PixelSize size;
    PixelRect place;
    bool valid = false;
    bool Holds(PixelSize other_size, PixelRect other_place) const {
      return valid && size == other_size && place == other_place;
    }
  };
  WaylandFramebuffer(wl_display* display, wl_surface* surface, wl_shm* shm, Uint32 ready_event);
  // Pushes the ready event once Ready has turned true.
  void SayIfReady();

  wl_display* display_;
  wl_surface* surface_;
  wl_shm* shm_;
  const Uint32 ready_event_;
  wl_callback* frame_callback_ = nullptr;  // the last commit's, until the compositor calls back
  std::unique_ptr<Buffer> buffers_[2];
  Buffer* drawing_ = nullptr;  // between Acquire and Present
  Painted on_show_;            // what the last commit showed
  std::uint64_t frames_presented_ = 0;
};

}  // namespace zeltran
