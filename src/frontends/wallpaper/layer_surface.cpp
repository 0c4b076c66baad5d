#include "frontends/wallpaper/layer_surface.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "frontends/wallpaper/wallpaper_error.h"
#include "frontends/wallpaper/wayland_display.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace zeltran {

// One wl_shm buffer in a memory file of its own, XRGB8888.
struct LayerSurface::Buffer {
  LayerSurface& owner;
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  std::size_t bytes = 0;
  PixelSize size;
  bool busy = false;  // the compositor holds it until its release

  // `buffer_size` lies within kLargestLivePicture, so that the stride and
  // the pool's size fit the protocol's 32 bits.
  Buffer(LayerSurface& surface, wl_shm* shm, PixelSize buffer_size)
      : owner(surface), size(buffer_size) {
    const std::size_t row_bytes = static_cast<std::size_t>(size.width) * 4;
    bytes = row_bytes * static_cast<std::size_t>(size.height);
    if (size.width <= 0 || size.height <= 0 || size.width > kLargestLivePicture.width ||
        size.height > kLargestLivePicture.height) {
      throw WallpaperError("cannot make a buffer of " + std::to_string(size.width) + " x " +
                           std::to_string(size.height) + " pixels");
    }
    const auto stride = static_cast<std::int32_t>(row_bytes);
    const int fd = memfd_create("zeltran-wallpaper", MFD_CLOEXEC);
    if (fd < 0) throw WallpaperError(std::string("cannot make a buffer: ") + std::strerror(errno));
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
      const int error = errno;
      close(fd);
      throw WallpaperError(std::string("cannot make a buffer: ") + std::strerror(error));
    }
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
      const int error = errno;
      close(fd);
      throw WallpaperError(std::string("cannot map a buffer: ") + std::strerror(error));
    }
    pixels = static_cast<std::uint32_t*>(address);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(bytes));
    buffer =
        wl_shm_pool_create_buffer(pool, 0, size.width, size.height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);  // the buffer keeps the memory
    close(fd);
    static constexpr wl_buffer_listener kListener{[](void* data, wl_buffer*) {
      auto& self = *static_cast<Buffer*>(data);
      self.busy = false;
      self.owner.EndWaitIfFree();
    }};
    wl_buffer_add_listener(buffer, &kListener, this);
  }
  ~Buffer() {
    wl_buffer_destroy(buffer);
    munmap(pixels, bytes);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

struct LayerSurface::Listeners {
  static void Configure(void* data, zwlr_layer_surface_v1* layer_surface, std::uint32_t serial,
                        std::uint32_t width, std::uint32_t height) {
    auto& self = *static_cast<LayerSurface*>(data);
    zwlr_layer_surface_v1_ack_configure(layer_surface, serial);
    if (!self.refusal_.empty()) return;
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
    self.configured_ = width > 0 && height > 0;
  }
  static void Closed(void* data, zwlr_layer_surface_v1*) {
    static_cast<LayerSurface*>(data)->closed_ = true;
  }
  static void FrameDone(void* data, wl_callback* callback, std::uint32_t) {
    auto& self = *static_cast<LayerSurface*>(data);
    wl_callback_destroy(callback);
    if (self.frame_callback_ == callback) {
      self.frame_callback_ = nullptr;
      self.EndWaitIfFree();
    }
  }
  static constexpr zwlr_layer_surface_v1_listener kLayerSurface{Configure, Closed};
  static constexpr wl_callback_listener kFrame{FrameDone};
};

LayerSurface::LayerSurface(WaylandDisplay& display, const WaylandOutput& output)
    : display_(display), output_(output) {
  surface_ = wl_compositor_create_surface(display.compositor());
  // Clicks and touches go through to the desktop: the wallpaper takes none.
  wl_region* nothing = wl_compositor_create_region(display.compositor());
  wl_surface_set_input_region(surface_, nothing);
  wl_region_destroy(nothing);
  layer_surface_ =
      zwlr_layer_shell_v1_get_layer_surface(display.layer_shell(), surface_, output.output,
                                            ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "wallpaper");
  zwlr_layer_surface_v1_add_listener(layer_surface_, &Listeners::kLayerSurface, this);
  zwlr_layer_surface_v1_set_size(layer_surface_, 0, 0);
  zwlr_layer_surface_v1_set_anchor(
      layer_surface_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                          ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_exclusive_zone(layer_surface_, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      layer_surface_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  // The first commit, without a buffer, asks for the first configure.
  wl_surface_commit(surface_);
}

LayerSurface::~LayerSurface() {
  if (frame_callback_ != nullptr) wl_callback_destroy(frame_callback_);
  zwlr_layer_surface_v1_destroy(layer_surface_);
  wl_surface_destroy(surface_);
  for (auto& buffer : buffers_) buffer.reset();
  wl_display_flush(display_.display());
}

int LayerSurface::BufferScale() const {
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

bool LayerSurface::HasFreeBuffer() const {
  for (const auto& buffer : buffers_) {
    if (!buffer || !buffer->busy) return true;
  }
  return false;
}

void LayerSurface::EndWaitIfFree() {
  if (frame_callback_ == nullptr && HasFreeBuffer()) awaited_since_.reset();
}

bool LayerSurface::CanDraw() const {
  return configured_ && !closed_ && refusal_.empty() && frame_callback_ == nullptr &&
         HasFreeBuffer();
}

std::optional<std::chrono::steady_clock::time_point> LayerSurface::awaited_since() const {
  return awaited_since_;
}

ArgbTarget LayerSurface::BeginFrame() {
  const PixelSize wanted = size();
  for (auto& buffer : buffers_) {
    if (buffer && !buffer->busy && !(buffer->size == wanted)) buffer.reset();
  }
  for (auto& buffer : buffers_) {
    if (!buffer) {
      buffer = std::make_unique<Buffer>(*this, display_.shm(), wanted);
      drawing_ = buffer.get();
      break;
    }
    if (!buffer->busy) {
      drawing_ = buffer.get();
      break;
    }
  }
  return {drawing_->pixels, drawing_->size, drawing_->size.width};
}

void LayerSurface::Commit() {
  Buffer& buffer = *drawing_;
  drawing_ = nullptr;
  // The scale the buffer was made for in BeginFrame, nothing having come between.
  const int scale = BufferScale();
  if (scale != scale_) {
    scale_ = scale;
    wl_surface_set_buffer_scale(surface_, scale_);
  }
  // The whole output is ours and opaque.
  wl_region* everything = wl_compositor_create_region(display_.compositor());
  wl_region_add(everything, 0, 0, logical_.width, logical_.height);
  wl_surface_set_opaque_region(surface_, everything);
  wl_region_destroy(everything);
  wl_surface_attach(surface_, buffer.buffer, 0, 0);
  wl_surface_damage_buffer(surface_, 0, 0, buffer.size.width, buffer.size.height);
  frame_callback_ = wl_surface_frame(surface_);
  wl_callback_add_listener(frame_callback_, &Listeners::kFrame, this);
  awaited_since_ = std::chrono::steady_clock::now();
  wl_surface_commit(surface_);
  buffer.busy = true;
  ++frames_committed_;
}

}  // namespace zeltran
