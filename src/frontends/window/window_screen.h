// The window itself: shows the adapter's frame where the painter
// (presentation/screen_painter.h) places it, black around it. Used on the
// thread that created it only.
//
// When the GPU draws, an accelerated renderer with vsync does the scaling
// from one streaming texture per picture size, or with --hires OpenGL looks
// the picture's indices up in the colour registers (GlPainter). When it would
// be the CPU (no accelerated renderer, or an OpenGL that rasterises in
// software such as Mesa's llvmpipe under Xvfb or in a virtual machine, which
// costs about half a core at 60 frames a second), the painter paints straight
// into the window's own framebuffer in one pass: X11's MIT-SHM image, paced
// by the caller, or on Wayland buffers of our own (WaylandFramebuffer), paced
// by the compositor. SDL's software renderer would scale pixel by pixel and
// copy the result once more (on Wayland twice: its surface is a texture drawn
// through OpenGL).
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontends/window/hires_gl.h"
#include "frontends/window/wayland_framebuffer.h"
#include "live/snapshot_mailbox.h"
#include "platform/hardware.h"
#include "presentation/geometry.h"
#include "presentation/screen_painter.h"

namespace zeltran {

class BitmapFont;

// The window or its renderer cannot be made. The message says why.
class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SDL's last error, or a stand-in when it has none.
std::string SdlErrorText();

struct SdlDeleter {
  void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
  void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
  void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SdlWindowHandle = std::unique_ptr<SDL_Window, SdlDeleter>;
using SdlRendererHandle = std::unique_ptr<SDL_Renderer, SdlDeleter>;
using SdlTextureHandle = std::unique_ptr<SDL_Texture, SdlDeleter>;
using SdlSurfaceHandle = std::unique_ptr<SDL_Surface, SdlDeleter>;

// The window's size at --scale `asked` (0: none given), fitted to the usable
// area of the first display (FittedWindowScale); a reduced --scale is said on
// stderr. SDL's video must be up.
PixelSize FittedWindowSize(int asked, bool square_pixels);

class WindowScreen {
 public:
  // Opens the window at `size` (or desktop fullscreen). Throws WindowError.
  // With `hires`, the graphics picture is drawn at the window's resolution,
  // by OpenGL where the window has a GPU's OpenGL 3.3 and on the CPU where
  // not; ZELTRAN_HIRES_DRAWING=gl or =cpu in the environment chooses either
  // way (to measure them). The picture's workers wake the window's thread
  // with an event of WakeEventType.
  WindowScreen(PixelSize size, bool fullscreen, bool square_pixels, const BitmapFont& text_font,
               bool hires = false);
  WindowScreen(const WindowScreen&) = delete;
  WindowScreen& operator=(const WindowScreen&) = delete;

  // `title` in UTF-8; `plain_title` says the same in ASCII, for X11's
  // Latin-1 WM_NAME (see x11_window.h).
  void SetTitle(const std::string& title, const std::string& plain_title);
  void ToggleFullscreen();
  // Whether `event` says that another client has destroyed the window.
  bool IsDestroyedBy(const SDL_Event& event) const;
  // Why the connection to the display has failed, once it has (on Wayland,
  // where SDL then posts SDL_QUIT); otherwise nothing.
  std::optional<std::string> ConnectionLost() const { return WaylandConnectionLost(window_.get()); }

  // With --hires: follows `frame`'s rows at the window's size; returns
  // whether the picture changed since it was last shown. Without, false.
  bool Follow(const PostedFrame& frame);
  // With --hires: the picture as shown, or null.
  const HiresPicture* redrawn() const { return painter_->redrawn(); }
  // The SDL event type that tells the window's thread that a band is done,
  // or that the compositor asks for the next frame.
  static Uint32 WakeEventType();
  void WokenUp() { wake_pending_.store(false, std::memory_order_relaxed); }
  // After a change of the window's size or state: the next Show draws all of
  // the window again, bars included (SDL may give the new surface the old
  // one's address).
  void Forget() {
    painted_ = {};
    if (wayland_) wayland_->Forget();
  }

  // Shows `snapshot`, the text screen blinking as at retrace `blink_frame`.
  // With vsync this returns after the display's next refresh. ReadyToShow
  // first.
  void Show(const AdapterSnapshot& snapshot, std::uint64_t blink_frame);

  // How the window keeps the display's pace.
  enum class Pacing : std::uint8_t {
    kVsync,       // Show waits for the display's next refresh
    kCompositor,  // the compositor asks for each frame: ReadyToShow turns
                  // true, with an event of WakeEventType
    kTimer,       // the caller shows at most once per RefreshPeriod
  };
  Pacing pacing() const {
    if (wayland_) return Pacing::kCompositor;
    const bool vsync = gl_ ? gl_->vsync() : renderer_ != nullptr && renderer_vsync_;
    return vsync ? Pacing::kVsync : Pacing::kTimer;
  }
  // Whether a frame may be shown now; false only while the compositor has
  // not asked for the next one.
  bool ReadyToShow() const { return !wayland_ || wayland_->Ready(); }
  std::chrono::nanoseconds RefreshPeriod() const;
  // "opengl", "direct3d", ... or "framebuffer".
  std::string drawing_path() const;

 private:
  // A new hidden window in place of the one there is (SDL's renderers and
  // OpenGL contexts make theirs OpenGL windows, which our own buffers do not
  // need).
  void OpenWindow(Uint32 flags);
  // Draws into our own buffers on Wayland from now on; throws WindowError
  // where the compositor gives none.
  void UseWaylandFramebuffer();
  void CreateRenderer();
  void ShowWithGl(const AdapterSnapshot& snapshot, std::uint64_t blink_frame);
  void ShowWithRenderer(const AdapterSnapshot& snapshot, std::uint64_t blink_frame);
  void ShowInFramebuffer(const AdapterSnapshot& snapshot, std::uint64_t blink_frame);
  void ShowInWaylandBuffer(const AdapterSnapshot& snapshot, std::uint64_t blink_frame);

  PixelSize asked_size_;  // the window's size when opened
  Uint32 window_flags_ = 0;
  SdlWindowHandle window_;
  // The GPU's paths; all null when the painter paints into the framebuffer.
  SdlRendererHandle renderer_;
  SdlTextureHandle graphics_texture_;
  SdlTextureHandle text_texture_;
  bool renderer_vsync_ = false;
  std::unique_ptr<GlPainter> gl_;  // --hires only
  // The CPU's path: a staging surface only when the framebuffer is not 32-bit
  // XRGB.
  struct PaintedSurface {
    const SDL_Surface* surface = nullptr;
    const SDL_Surface* staging = nullptr;
    PixelSize size;
    friend bool operator==(const PaintedSurface&, const PaintedSurface&) = default;
  };
  PaintedSurface painted_;  // what the painter painted into last, untouched since
  SdlSurfaceHandle staging_;
  // On Wayland, where SDL gives the window no framebuffer of its own.
  std::unique_ptr<WaylandFramebuffer> wayland_;
  std::vector<std::uint32_t> pixels_;  // the GPU's upload
  // Before the painter: its picture's workers use it until the picture has gone.
  std::atomic<bool> wake_pending_{false};
  std::unique_ptr<ScreenPainter> painter_;
};

}  // namespace zeltran
