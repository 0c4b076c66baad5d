// --hires in the window: the picture at the pixel size of the 4:3 area it
// fills, kept up to date from the rows of each frame (HiresPicture, on worker
// threads), and shown through the colour registers either by the GPU
// (GlPainter) or, where OpenGL would rasterise on the CPU anyway, by a
// threaded conversion into the window's framebuffer. Used on the window's
// thread only; the workers wake it with an SDL event when a band is done.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "frontends/window/hires_gl.h"
#include "live/snapshot_mailbox.h"
#include "presentation/geometry.h"
#include "presentation/hires_picture.h"
#include "presentation/indexed_conversion.h"

namespace zeltran {

class BitmapFont;

class HiresView {
 public:
  // Draws with OpenGL when `window` (made with SDL_WINDOW_OPENGL) has a
  // GPU's OpenGL 3.3; ZELTRAN_HIRES_DRAWING=gl or =cpu in the environment
  // chooses either way (to measure them).
  HiresView(SDL_Window* window, const BitmapFont& text_font);
  HiresView(const HiresView&) = delete;
  HiresView& operator=(const HiresView&) = delete;

  bool uses_gl() const { return gl_ != nullptr; }
  bool synced_to_display() const { return gl_ != nullptr && gl_->vsync(); }
  std::string drawing_path() const;

  // Follows the frame's rows at the size that `output` gives; returns whether
  // the picture changed (bands done, a new size ready).
  bool Update(const PostedFrame& frame, PixelSize output);
  // The GPU's path: the whole frame, text screen included, then presents.
  void ShowWithGl(const AdapterSnapshot& snapshot, std::uint64_t blink_frame);
  // The CPU's path: the graphics picture through `dac` into `target`.
  void ConvertInto(const DacArray& dac, ArgbTarget target);

  const HiresPicture& picture() const { return picture_; }

  // The SDL event type that tells the window's thread that a band is done.
  static Uint32 WakeEventType();
  void WokenUp() { wake_pending_.store(false, std::memory_order_relaxed); }

 private:
  SDL_Window* window_;
  const BitmapFont& text_font_;
  // Before the picture: its workers use it until the picture has gone.
  std::atomic<bool> wake_pending_{false};
  HiresPicture picture_;
  std::unique_ptr<GlPainter> gl_;
  IndexedConverter converter_;
  std::vector<std::uint32_t> text_pixels_;
};

}  // namespace zeltran
