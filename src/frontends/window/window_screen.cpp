#include "frontends/window/window_screen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "frontends/window/x11_window.h"

namespace zeltran {
namespace {

constexpr char kWindowTitle[] = "ZELTRAN";
// When the display does not say how often it refreshes (Xvfb does not).
constexpr int kFallbackRefreshHz = 60;

SdlTextureHandle MakeTexture(SDL_Renderer* renderer, PixelSize size) {
  SdlTextureHandle texture(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                             SDL_TEXTUREACCESS_STREAMING, size.width, size.height));
  if (!texture) throw WindowError("cannot make a texture (" + SdlErrorText() + ")");
  // The pictures are opaque: copied, never blended.
  SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_NONE);
  return texture;
}

// Whether the OpenGL behind an "opengl" or "opengles2" renderer, whose context
// is current after SDL_CreateRenderer, rasterises on the CPU.
bool OpenGlRunsOnCpu(std::string_view renderer_name) {
  if (renderer_name.substr(0, 6) != "opengl") return false;
  using GetStringFunction = const unsigned char* (*)(unsigned int);
  constexpr unsigned int kGlRenderer = 0x1F01;
  const auto get_string = reinterpret_cast<GetStringFunction>(SDL_GL_GetProcAddress("glGetString"));
  if (get_string == nullptr) return false;
  const unsigned char* name = get_string(kGlRenderer);
  if (name == nullptr) return false;
  const std::string_view gl_renderer(reinterpret_cast<const char*>(name));
  constexpr std::array<std::string_view, 4> kCpuRasterisers = {"llvmpipe", "softpipe", "swrast",
                                                               "Software Rasterizer"};
  for (const std::string_view rasteriser : kCpuRasterisers) {
    if (gl_renderer.find(rasteriser) != std::string_view::npos) return true;
  }
  return false;
}

// Where the window's own framebuffer comes from, should OpenGL run on the
// CPU.
enum class Framebuffer : std::uint8_t {
  kSdl,      // SDL's window surface (X11's MIT-SHM image)
  kWayland,  // none from SDL, whose window surface is a texture drawn by a
             // renderer: our own wl_shm buffers (WaylandFramebuffer)
  kNone,     // none (KMS): the renderer, whatever it runs on
};

Framebuffer FramebufferOfDriver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  const std::string_view name = driver != nullptr ? driver : "";
  if (name == "wayland") return Framebuffer::kWayland;
  return name == "KMSDRM" ? Framebuffer::kNone : Framebuffer::kSdl;
}

// 32-bit pixels laid out as 0x??RRGGBB, which the scaler writes directly.
bool IsXrgb(const SDL_PixelFormat& format) {
  return format.BytesPerPixel == 4 && format.Rmask == 0x00FF0000 && format.Gmask == 0x0000FF00 &&
         format.Bmask == 0x000000FF;
}

}  // namespace

std::string SdlErrorText() {
  const char* error = SDL_GetError();
  return error != nullptr && error[0] != '\0' ? error : "no reason given";
}

PixelSize FittedWindowSize(int asked, bool square_pixels) {
  SDL_Rect usable{};
  PixelSize area;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) area = {usable.w, usable.h};
  const int scale = FittedWindowScale(asked, square_pixels, area);
  if (asked > 0 && scale < asked) {
    std::fprintf(stderr,
                 "zeltran: --scale %d does not fit the screen's usable %d x %d pixels; "
                 "using --scale %d\n",
                 asked, area.width, area.height, scale);
  }
  return DefaultWindowSize(scale, square_pixels);
}

Uint32 WindowScreen::WakeEventType() {
  static const Uint32 type = SDL_RegisterEvents(1);
  return type;
}

WindowScreen::WindowScreen(PixelSize size, bool fullscreen, bool square_pixels,
                           const BitmapFont& text_font, bool hires)
    : asked_size_(size), pixels_(kTextPicturePixels) {
  // Sharp pixels: every scaled copy is nearest-neighbour.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  // Hidden until the drawing path is chosen: SDL's OpenGL renderer replaces a
  // window made without OpenGL by a new one, and the first window, shown for
  // a few milliseconds, would flash on a desktop and could be found by a
  // script that looks for our window before it dies. --hires makes its own
  // OpenGL context, so its window is made for OpenGL from the start.
  OpenWindow(SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
             (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) | (hires ? SDL_WINDOW_OPENGL : 0));
  PainterOptions painting{.square_pixels = square_pixels};
  if (hires) {
    painting.picture = PictureSource::kRedrawn;
    const char* choice = std::getenv("ZELTRAN_HIRES_DRAWING");
    const std::string_view drawing = choice != nullptr ? choice : "";
    const Framebuffer framebuffer = FramebufferOfDriver();
    // Without a framebuffer of the window's own (KMS), OpenGL on the CPU is
    // the cheapest way left.
    if (drawing != "cpu") {
      gl_ = GlPainter::Create(window_.get(), drawing == "gl" || framebuffer == Framebuffer::kNone);
    }
    if (gl_) {
      // Past the driver's largest texture the picture stays at that size and
      // the GPU scales it up.
      painting.largest_redrawn = {gl_->max_texture_side(), gl_->max_texture_side()};
    } else if (framebuffer == Framebuffer::kWayland) {
      OpenWindow(window_flags_ & ~static_cast<Uint32>(SDL_WINDOW_OPENGL));
      UseWaylandFramebuffer();
    } else if (framebuffer == Framebuffer::kSdl) {
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
  } else {
    CreateRenderer();
  }
  painter_ = std::make_unique<ScreenPainter>(text_font, painting);
  if (hires) {
    const Uint32 wake_type = WakeEventType();
    painter_->SetBandDoneCallback([this, wake_type] {
      // One event at a time is enough to wake the window's thread.
      if (wake_pending_.exchange(true, std::memory_order_relaxed)) return;
      SDL_Event event{};
      event.type = wake_type;
      SDL_PushEvent(&event);
    });
  }
  // From here on the window keeps its X id; only errors on it mean that it
  // has gone.
  WatchX11Window(window_.get());
  SDL_ShowWindow(window_.get());
  if (gl_) return;  // it draws everything, the first black frame too

  // Black until the first frame arrives.
  if (wayland_) {
    PixelSize output;
    SDL_GetWindowSizeInPixels(window_.get(), &output.width, &output.height);
    if (output.width > 0 && output.height > 0) {
      const SurfaceTarget target = wayland_->Acquire(output, {});
      for (int y = 0; target.pixels != nullptr && y < output.height; ++y) {
        std::fill_n(target.pixels + static_cast<std::ptrdiff_t>(y) * target.pitch, output.width,
                    0xFF000000u);
      }
      wayland_->Present();
    }
  } else if (renderer_) {
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer_.get());
    SDL_RenderPresent(renderer_.get());
  } else {
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (surface == nullptr) {
      throw WindowError("cannot draw in the window (" + SdlErrorText() + ")");
    }
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_UpdateWindowSurface(window_.get());
  }
}

void WindowScreen::OpenWindow(Uint32 flags) {
  window_.reset();
  window_flags_ = flags;
  window_.reset(SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 asked_size_.width, asked_size_.height, flags));
  if (!window_) throw WindowError("cannot open a window (" + SdlErrorText() + ")");
}

void WindowScreen::UseWaylandFramebuffer() {
  wayland_ = WaylandFramebuffer::Create(window_.get(), WakeEventType());
  if (!wayland_) {
    if (const auto lost = WaylandConnectionLost(window_.get())) {
      throw WindowError("lost the display (" + *lost + ")");
    }
    throw WindowError("cannot draw in the window (the Wayland compositor shares no memory)");
  }
}

void WindowScreen::CreateRenderer() {
  renderer_.reset(
      SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC));
  SDL_RendererInfo info{};
  const bool on_cpu = !renderer_ || SDL_GetRendererInfo(renderer_.get(), &info) != 0 ||
                      (info.flags & SDL_RENDERER_SOFTWARE) != 0 ||
                      (info.name != nullptr && OpenGlRunsOnCpu(info.name));
  const Framebuffer framebuffer = FramebufferOfDriver();
  if (on_cpu && framebuffer == Framebuffer::kSdl) {
    renderer_.reset();
    // The window system's own framebuffer (MIT-SHM on X11), not one drawn
    // through OpenGL; SDL_FRAMEBUFFER_ACCELERATION in the environment wins.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return;
  }
  if (on_cpu && framebuffer == Framebuffer::kWayland) {
    renderer_.reset();
    OpenWindow(window_flags_ & ~static_cast<Uint32>(SDL_WINDOW_OPENGL));
    UseWaylandFramebuffer();
    return;
  }
  if (!renderer_) {
    // No accelerated renderer: SDL's own, on the CPU, into what surface the
    // window system gives.
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer_ || SDL_GetRendererInfo(renderer_.get(), &info) != 0) {
      throw WindowError("cannot draw in the window (" + SdlErrorText() + ")");
    }
  }
  renderer_vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  graphics_texture_ = MakeTexture(renderer_.get(), kGraphicsPictureSize);
  text_texture_ = MakeTexture(renderer_.get(), kTextPictureSize);
}

std::string WindowScreen::drawing_path() const {
  if (gl_) return "opengl-hires (" + gl_->renderer() + ")";
  if (wayland_) return painter_->redrawn() != nullptr ? "wl_shm-hires" : "wl_shm";
  if (painter_->redrawn() != nullptr) return "framebuffer-hires";
  SDL_RendererInfo info{};
  if (renderer_ && SDL_GetRendererInfo(renderer_.get(), &info) == 0 && info.name != nullptr) {
    return info.name;
  }
  return "framebuffer";
}

void WindowScreen::SetTitle(const std::string& title, const std::string& plain_title) {
  if (SetX11WindowTitle(window_.get(), title, plain_title)) return;
  SDL_SetWindowTitle(window_.get(), title.c_str());
}

void WindowScreen::ToggleFullscreen() {
  const bool fullscreen = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
  SDL_SetWindowFullscreen(window_.get(), fullscreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

bool WindowScreen::IsDestroyedBy(const SDL_Event& event) const {
  return WindowDestroyedBy(event, window_.get());
}

bool WindowScreen::Follow(const PostedFrame& frame) {
  if (painter_->redrawn() == nullptr) return false;
  PixelSize output;
  SDL_GetWindowSizeInPixels(window_.get(), &output.width, &output.height);
  return painter_->Follow(frame.snapshot, frame.rows, output);
}

void WindowScreen::Show(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) {
  if (gl_) {
    ShowWithGl(snapshot, blink_frame);
  } else if (wayland_) {
    ShowInWaylandBuffer(snapshot, blink_frame);
  } else if (renderer_) {
    ShowWithRenderer(snapshot, blink_frame);
  } else {
    ShowInFramebuffer(snapshot, blink_frame);
  }
}

void WindowScreen::ShowWithGl(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) {
  const PixelSize output = gl_->DrawableSize();
  const PixelRect place = painter_->Place(snapshot.mode, output);
  HiresPicture* picture = painter_->redrawn();
  if (snapshot.mode == VideoMode::kGraphics320x200 && picture->size().width > 0) {
    gl_->DrawIndexed(picture->pixels(), picture->size(), picture->TakeChangedRows(), snapshot.dac,
                     place, output);
  } else {
    painter_->PaintUnscaled(snapshot, blink_frame, pixels_);
    gl_->DrawArgb(pixels_, painter_->UnscaledSize(snapshot.mode), place, output);
  }
  gl_->Present();
}

void WindowScreen::ShowWithRenderer(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) {
  painter_->PaintUnscaled(snapshot, blink_frame, pixels_);
  const PixelSize picture = painter_->UnscaledSize(snapshot.mode);
  SDL_Texture* texture =
      snapshot.mode == VideoMode::kGraphics320x200 ? graphics_texture_.get() : text_texture_.get();
  SDL_UpdateTexture(texture, nullptr, pixels_.data(),
                    picture.width * static_cast<int>(sizeof(std::uint32_t)));

  // The output in pixels, which on HiDPI screens exceeds the window's size.
  PixelSize output;
  if (SDL_GetRendererOutputSize(renderer_.get(), &output.width, &output.height) != 0) {
    SDL_GetWindowSize(window_.get(), &output.width, &output.height);
  }
  const PixelRect rect = painter_->Place(snapshot.mode, output);
  if (rect.width < output.width || rect.height < output.height) {
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer_.get());
  }
  const SDL_Rect target{rect.x, rect.y, rect.width, rect.height};
  SDL_RenderCopy(renderer_.get(), texture, nullptr, &target);
  SDL_RenderPresent(renderer_.get());
}

void WindowScreen::ShowInFramebuffer(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) {
  // Valid until the window's size changes; SDL makes a new one then.
  SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
  if (surface == nullptr) return;
  const PixelSize output{surface->w, surface->h};
  const PixelRect whole{0, 0, output.width, output.height};
  if (IsXrgb(*surface->format)) {
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const PaintedSurface painting{surface, nullptr, output};
    painter_->Paint(snapshot, blink_frame, output,
                    {static_cast<std::uint32_t*>(surface->pixels), surface->pitch / 4, whole,
                     painting == painted_});
    painted_ = painting;
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  } else {
    // Another pixel format: paint in 32 bits, and let SDL convert the copy.
    if (!staging_ || staging_->w != output.width || staging_->h != output.height) {
      staging_.reset(SDL_CreateRGBSurfaceWithFormat(0, output.width, output.height, 32,
                                                    SDL_PIXELFORMAT_ARGB8888));
      if (!staging_) return;
      SDL_SetSurfaceBlendMode(staging_.get(), SDL_BLENDMODE_NONE);
    }
    const PaintedSurface painting{surface, staging_.get(), output};
    painter_->Paint(snapshot, blink_frame, output,
                    {static_cast<std::uint32_t*>(staging_->pixels), staging_->pitch / 4, whole,
                     painting == painted_});
    painted_ = painting;
    SDL_BlitSurface(staging_.get(), nullptr, surface, nullptr);
  }
  SDL_UpdateWindowSurface(window_.get());
}

void WindowScreen::ShowInWaylandBuffer(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) {
  PixelSize output;
  SDL_GetWindowSizeInPixels(window_.get(), &output.width, &output.height);
  if (output.width <= 0 || output.height <= 0) return;
  const SurfaceTarget target = wayland_->Acquire(output, painter_->Place(snapshot.mode, output));
  if (target.pixels == nullptr) return;
  painter_->Paint(snapshot, blink_frame, output, target);
  wayland_->Present();
}

std::chrono::nanoseconds WindowScreen::RefreshPeriod() const {
  SDL_DisplayMode mode{};
  int refresh_hz = kFallbackRefreshHz;
  const int display = SDL_GetWindowDisplayIndex(window_.get());
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
    refresh_hz = mode.refresh_rate;
  }
  return std::chrono::nanoseconds(1'000'000'000 / refresh_hz);
}

}  // namespace zeltran
