/*
 * Draws into shared memory buffers and hands them to the compositor, at most one frame per frame
 * callback. BeginFrame picks or makes a free buffer and remembers it in drawing_; Commit attaches
 * it, marks it busy and asks for the next callback. Drawing may go on once two events have come,
 * in either order: the frame callback and the release of a buffer. Both handlers end in
 * EndWaitIfFree, which clears the waiting time when the two conditions hold.
 */
#include "frontends/wallpaper/shm_surface.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "frontends/wallpaper/wallpaper_error.h"

namespace zeltran {

// One wl_shm buffer in a memory file of its own, XRGB8888.
struct ShmSurface::Buffer {
  ShmSurface& owner;
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  std::size_t bytes = 0;
  PixelSize size;
  bool busy = false;  // the compositor holds it until its release

  // `buffer_size` lies within kLargestLivePicture, so that the stride and
  // the pool's size fit the protocol's 32 bits.
  Buffer(ShmSurface& surface, PixelSize buffer_size) : owner(surface), size(buffer_size) {
    const std::size_t row_bytes = static_cast<std::size_t>(size.width) * 4;
    bytes = row_bytes * static_cast<std::size_t>(size.height);
    // The byte count above wraps for a negative size, but it is unsigned arithmetic and this check
    // throws before the result is used.
    if (size.width <= 0 || size.height <= 0 || size.width > kLargestLivePicture.width ||
        size.height > kLargestLivePicture.height) {
      throw WallpaperError("cannot make a buffer of " + std::to_string(size.width) + " x " +
                           std::to_string(size.height) + " pixels");
    }
    const auto stride = static_cast<std::int32_t>(row_bytes);
    const int fd = memfd_create("zeltran-wallpaper", MFD_CLOEXEC);
    if (fd < 0) throw WallpaperError(std::string("cannot make a buffer: ") + std::strerror(errno));
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
      // close() may overwrite errno, so the cause is saved first.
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
    wl_shm_pool* pool = wl_shm_create_pool(owner.shm_, fd, static_cast<std::int32_t>(bytes));
    buffer =
        wl_shm_pool_create_buffer(pool, 0, size.width, size.height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);  // the buffer keeps the memory
    // The mapping and the compositor's own copy of the descriptor keep the memory alive without
    // this one.
    close(fd);
    static constexpr wl_buffer_listener kListener{[](void* data, wl_buffer*) {
      auto& self = *static_cast<Buffer*>(data);
      self.busy = false;
      // A release can be the last thing awaited, when the frame callback came while the buffers
      // were all held.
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

struct ShmSurface::Listeners {
  static void FrameDone(void* data, wl_callback* callback, std::uint32_t) {
    auto& self = *static_cast<ShmSurface*>(data);
    wl_callback_destroy(callback);
    // A callback fires once and is destroyed here; clearing the member keeps the destructor from
    // destroying it a second time.
    if (self.frame_callback_ == callback) {
      self.frame_callback_ = nullptr;
      self.EndWaitIfFree();
    }
  }
  static constexpr wl_callback_listener kFrame{FrameDone};
};

ShmSurface::ShmSurface(wl_compositor* compositor, wl_shm* shm)
    : compositor_(compositor), shm_(shm) {
  surface_ = wl_compositor_create_surface(compositor);
  // Clicks and touches go through to the desktop: the wallpaper takes none.
  wl_region* nothing = wl_compositor_create_region(compositor);
  wl_surface_set_input_region(surface_, nothing);
  wl_region_destroy(nothing);
}

ShmSurface::~ShmSurface() {
  // A pending callback carries a pointer to this object, so it must not outlive it.
  if (frame_callback_ != nullptr) wl_callback_destroy(frame_callback_);
  wl_surface_destroy(surface_);
  for (auto& buffer : buffers_) buffer.reset();
}

bool ShmSurface::HasFreeBuffer() const {
  for (const auto& buffer : buffers_) {
    // An empty slot counts as free because BeginFrame can fill it.
    if (!buffer || !buffer->busy) return true;
  }
  return false;
}

void ShmSurface::EndWaitIfFree() {
  if (frame_callback_ == nullptr && HasFreeBuffer()) awaited_since_.reset();
}

bool ShmSurface::CanDraw() const { return frame_callback_ == nullptr && HasFreeBuffer(); }

ArgbTarget ShmSurface::BeginFrame(PixelSize size) {
  // After a change of size, free buffers of the old size are dropped here. Busy ones stay, since
  // the compositor may still read them, and go in a later call once released.
  for (auto& buffer : buffers_) {
    if (buffer && !buffer->busy && !(buffer->size == size)) buffer.reset();
  }
  // Takes the first slot that is empty or free. CanDraw() must have been true, otherwise no slot
  // matches and drawing_ points at no buffer. If making a buffer throws, the slot simply stays
  // empty.
  for (auto& buffer : buffers_) {
    if (!buffer) {
      buffer = std::make_unique<Buffer>(*this, size);
      drawing_ = buffer.get();
      break;
    }
    if (!buffer->busy) {
      drawing_ = buffer.get();
      break;
    }
  }
  // The last value is the row length in pixels, equal to the width because rows have no padding.
  return {drawing_->pixels, drawing_->size, drawing_->size.width};
}

void ShmSurface::Commit(int scale) {
  Buffer& buffer = *drawing_;
  drawing_ = nullptr;
  if (scale != scale_) {
    scale_ = scale;
    wl_surface_set_buffer_scale(surface_, scale_);
  }
  // All of it is ours and opaque.
  wl_region* everything = wl_compositor_create_region(compositor_);
  // The opaque region is measured in surface units, the damage below in buffer pixels: a buffer
  // 3000 wide at scale 2 gives a region 1500 wide.
  wl_region_add(everything, 0, 0, buffer.size.width / scale_, buffer.size.height / scale_);
  wl_surface_set_opaque_region(surface_, everything);
  wl_region_destroy(everything);
  wl_surface_attach(surface_, buffer.buffer, 0, 0);
  wl_surface_damage_buffer(surface_, 0, 0, buffer.size.width, buffer.size.height);
  // The callback must be requested before the commit, as the request belongs to the state which
  // that commit applies.
  frame_callback_ = wl_surface_frame(surface_);
  wl_callback_add_listener(frame_callback_, &Listeners::kFrame, this);
  awaited_since_ = std::chrono::steady_clock::now();
  wl_surface_commit(surface_);
  // From here until its release the buffer belongs to the compositor, and BeginFrame passes over
  // it.
  buffer.busy = true;
  ++frames_committed_;
}

}  // namespace zeltran
