/*
 * Shows frames through two shared-memory buffers attached to SDL's own Wayland surface. A frame
 * goes from Ready to Acquire, which picks a free buffer for the painter, and on to Present, which
 * attaches, damages and commits it. The compositor's release frees a buffer and its frame callback
 * allows the next frame; either one pushes the SDL event if Ready then holds. Records of what was
 * painted into each buffer and what is on show decide how much must be drawn and damaged again.
 * Apart from this, libwayland's last log line is kept, to explain a lost connection.
 */
#include "frontends/window/wayland_framebuffer.h"

#include <SDL_syswm.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "frontends/window/window_screen.h"

namespace zeltran {
namespace {

[[noreturn]] void CannotMakeBuffer(PixelSize size, const char* what, int error) {
  throw WindowError("cannot make the window's " + std::to_string(size.width) + " x " +
                    std::to_string(size.height) + " buffer (" + what + ": " + std::strerror(error) +
                    ")");
}

// The last line libwayland logged, without its newline.
std::mutex log_mutex;
char last_log_line[512];  // guarded by log_mutex

// Each line replaces the one before, cut to 511 characters. Without a newline, strcspn gives the
// string's length, and the write falls harmlessly on the terminator.
extern "C" void KeepLogLine(const char* format, va_list arguments) {
  const std::lock_guard lock(log_mutex);
  std::vsnprintf(last_log_line, sizeof last_log_line, format, arguments);
  last_log_line[std::strcspn(last_log_line, "\n")] = '\0';
}

std::string LastLogLine() {
  const std::lock_guard lock(log_mutex);
  return last_log_line;
}

wl_display* DisplayOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL reads the version to learn which layout of the structure the caller was built with, so it
  // must be filled in before the query.
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_WAYLAND) {
    return nullptr;
  }
  return info.info.wl.display;
}

}  // namespace

void KeepWaylandLog() { wl_log_set_handler_client(KeepLogLine); }

std::optional<std::string> WaylandConnectionLost(SDL_Window* window) {
  wl_display* display = DisplayOf(window);
  const int error = display != nullptr ? wl_display_get_error(display) : 0;
  if (error == 0) return std::nullopt;
  // libwayland reports a protocol error as EPROTO; only then is there a code and an object to ask
  // for.
  if (error != EPROTO) return "the Wayland compositor closed the connection";
  const wl_interface* interface = nullptr;
  std::uint32_t id = 0;
  const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
  std::string object = "an object already destroyed";
  if (interface != nullptr) {
    object = interface->name;
    object += ' ';
    object += std::to_string(id);
  }
  std::string why = "the Wayland compositor ended the connection: protocol error " +
                    std::to_string(code) + " on " + object;
  // What it said, from libwayland's line "wl_surface@28: error 2: ...".
  const std::string logged = LastLogLine();
  // For code 2, the line "wl_surface@28: error 2: bad size" is searched for ": error 2: " and
  // yields "bad size". A line left by some other message does not match, and the reason then goes
  // without the detail.
  const std::string said = ": error " + std::to_string(code) + ": ";
  if (const auto at = logged.find(said);
      at != std::string::npos && logged.size() > at + said.size()) {
    why += " (" + logged.substr(at + said.size()) + ")";
  }
  return why;
}

// One wl_shm buffer in a memory file of its own, XRGB8888.
struct WaylandFramebuffer::Buffer {
  WaylandFramebuffer& owner;
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;
  std::size_t bytes = 0;
  PixelSize size;
  bool busy = false;  // the compositor holds it until its release
  Painted painted;

  Buffer(WaylandFramebuffer& framebuffer, PixelSize buffer_size)
      : owner(framebuffer), size(buffer_size) {
    const std::size_t row_bytes = static_cast<std::size_t>(size.width) * 4;
    // A 1280 x 800 buffer has rows of 5120 bytes and 4096000 bytes in all. A negative side turns
    // into a huge unsigned number here, but the check below throws before the result is used.
    bytes = row_bytes * static_cast<std::size_t>(size.height);
    // The protocol's stride and pool size are 32-bit.
    if (size.width <= 0 || size.height <= 0 ||
        bytes > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      CannotMakeBuffer(size, "its size", EINVAL);
    }
    const int fd = memfd_create("zeltran-window", MFD_CLOEXEC);
    if (fd < 0) CannotMakeBuffer(size, "memfd_create", errno);
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
      // Saved first, since close may overwrite errno. The destructor does not run for a
      // constructor that throws, so the descriptor has to be closed here.
      const int error = errno;
      close(fd);
      CannotMakeBuffer(size, "ftruncate", error);
    }
    void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
      const int error = errno;
      close(fd);
      CannotMakeBuffer(size, "mmap", error);
    }
    pixels = static_cast<std::uint32_t*>(address);
    wl_shm_pool* pool = wl_shm_create_pool(owner.shm_, fd, static_cast<std::int32_t>(bytes));
    buffer =
        wl_shm_pool_create_buffer(pool, 0, size.width, size.height,
                                  static_cast<std::int32_t>(row_bytes), WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);  // the buffer keeps the memory
    // Neither the mapping nor the pool request needs this descriptor any longer: libwayland
    // duplicated it when the request was queued.
    close(fd);
    // The release handler gets this Buffer's address, so a Buffer must stay where it was made;
    // copying is deleted and the owner holds it by pointer.
    static constexpr wl_buffer_listener kListener{[](void* data, wl_buffer*) {
      auto& self = *static_cast<Buffer*>(data);
      self.busy = false;
      self.owner.SayIfReady();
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

struct WaylandFramebuffer::Listeners {
  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t) {
    auto& shm = *static_cast<wl_shm**>(data);
    // data points at Create's local shm pointer; the first wl_shm announced is bound and later
    // ones are ignored.
    if (shm == nullptr && std::strcmp(interface, wl_shm_interface.name) == 0) {
      shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    }
  }
  static void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener kRegistry{Global, GlobalRemove};

  static void FrameDone(void* data, wl_callback* callback, std::uint32_t) {
    auto& self = *static_cast<WaylandFramebuffer*>(data);
    // Compared before the callback is destroyed. Only the latest commit's callback may clear
    // frame_callback_; an older one is just cleaned up.
    const bool latest = self.frame_callback_ == callback;
    wl_callback_destroy(callback);
    if (!latest) return;
    self.frame_callback_ = nullptr;
    self.SayIfReady();
  }
  static constexpr wl_callback_listener kFrame{FrameDone};
};

std::unique_ptr<WaylandFramebuffer> WaylandFramebuffer::Create(SDL_Window* window,
                                                               Uint32 ready_event) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND ||
      info.info.wl.display == nullptr || info.info.wl.surface == nullptr) {
    return nullptr;
  }
  wl_display* display = info.info.wl.display;
  // The globals are asked for on a queue of our own, so that SDL's handlers
  // never see their events; the second round trip takes in wl_shm's
  // formats, which nobody needs (XRGB8888 is always there).
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  // The registry inherits its queue from the wrapper, so it is on ours from birth. Moving it after
  // creation would leave a gap in which its events could land on SDL's queue.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_shm* shm = nullptr;
  wl_registry_add_listener(registry, &Listeners::kRegistry, &shm);
  // The first round trip delivers the globals, and with them the bind; if it fails or wl_shm is
  // not offered, the second is skipped.
  const bool answered = wl_display_roundtrip_queue(display, queue) >= 0 && shm != nullptr &&
                        wl_display_roundtrip_queue(display, queue) >= 0;
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  // Its buffers' releases then come through SDL's pump, as the frame
  // callbacks of the window's surface do.
  if (shm != nullptr) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(shm), nullptr);
  // Last, once the registry and the wrapper are gone and shm has moved to the default queue: no
  // proxy may still be using a queue that is destroyed.
  wl_event_queue_destroy(queue);
  if (!answered) {
    if (shm != nullptr) wl_shm_destroy(shm);
    return nullptr;
  }
  // The new object takes over shm and destroys it at its end; the display and the surface remain
  // SDL's.
  return std::unique_ptr<WaylandFramebuffer>(
      new WaylandFramebuffer(display, info.info.wl.surface, shm, ready_event));
}

WaylandFramebuffer::WaylandFramebuffer(wl_display* display, wl_surface* surface, wl_shm* shm,
                                       Uint32 ready_event)
    : display_(display), surface_(surface), shm_(shm), ready_event_(ready_event) {}

// The pending callback goes first, since its handler would reach into this object, and the buffers
// go while their owner is still whole. The flush sends the destroy requests, which are otherwise
// only queued.
WaylandFramebuffer::~WaylandFramebuffer() {
  if (frame_callback_ != nullptr) wl_callback_destroy(frame_callback_);
  for (auto& buffer : buffers_) buffer.reset();
  wl_shm_destroy(shm_);
  wl_display_flush(display_);
}

bool WaylandFramebuffer::Ready() const {
  if (frame_callback_ != nullptr) return false;
  for (const auto& buffer : buffers_) {
    // An empty slot counts as free, because Acquire can fill it.
    if (!buffer || !buffer->busy) return true;
  }
  return false;
}

void WaylandFramebuffer::SayIfReady() {
  // Both a frame callback and a free buffer are needed, so whichever arrives last pushes the
  // event. A second buffer released while Ready already holds pushes another.
  if (!Ready()) return;
  SDL_Event event{};
  event.type = ready_event_;
  SDL_PushEvent(&event);
}

SurfaceTarget WaylandFramebuffer::Acquire(PixelSize size, PixelRect place) {
  // After a resize, free buffers of the old size go at once; a busy one stays until an Acquire
  // that follows its release.
  for (auto& buffer : buffers_) {
    if (buffer && !buffer->busy && buffer->size != size) buffer.reset();
  }
  drawing_ = nullptr;
  // The buffer that held this picture last, so that its bars stay.
  for (auto& buffer : buffers_) {
    if (buffer && !buffer->busy && buffer->painted.Holds(size, place)) drawing_ = buffer.get();
  }
  for (auto& buffer : buffers_) {
    if (drawing_ != nullptr) break;
    // Buffers are made on demand: the second one comes into being only when a frame is wanted
    // while the first is held.
    if (!buffer) buffer = std::make_unique<Buffer>(*this, size);
    if (!buffer->busy) drawing_ = buffer.get();
  }
  if (drawing_ == nullptr) return {};  // not Ready: both buffers held
  // Has to be read before the next line records the new frame, after which it would always be
  // true.
  const bool retained = drawing_->painted.Holds(size, place);
  drawing_->painted = {size, place, true};
  return {drawing_->pixels, drawing_->size.width, {0, 0, size.width, size.height}, retained};
}

void WaylandFramebuffer::Present() {
  if (drawing_ == nullptr) return;
  Buffer& buffer = *drawing_;
  drawing_ = nullptr;
  wl_surface_attach(surface_, buffer.buffer, 0, 0);
  // Where the frame on show had its picture at the same place, only the
  // picture differs from it.
  const bool same_place = on_show_.Holds(buffer.painted.size, buffer.painted.place);
  // With a 960 x 720 picture at 160, 0 in a 1280 x 720 window, a repeat at that place damages 960
  // x 720 and leaves out the bars; a moved picture damages the whole buffer.
  const PixelRect changed =
      same_place ? buffer.painted.place : PixelRect{0, 0, buffer.size.width, buffer.size.height};
  // A compositor offering an older wl_surface would treat the buffer request as a protocol error
  // and end the connection.
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >=
      WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION) {
    wl_surface_damage_buffer(surface_, changed.x, changed.y, changed.width, changed.height);
  } else {
    // In the surface's coordinates, which the buffer's scale divides: all of it.
    wl_surface_damage(surface_, 0, 0, std::numeric_limits<std::int32_t>::max(),
                      std::numeric_limits<std::int32_t>::max());
  }
  // The frame request is part of the state that the commit applies, so it has to come before it.
  frame_callback_ = wl_surface_frame(surface_);
  wl_callback_add_listener(frame_callback_, &Listeners::kFrame, this);
  wl_surface_commit(surface_);
  // From the commit until the release the compositor may read these pixels, so Acquire must pass
  // the buffer over.
  buffer.busy = true;
  on_show_ = buffer.painted;
  ++frames_presented_;
  wl_display_flush(display_);
}

// Keeps the buffers and drops only the records: the next Acquire then reports nothing retained,
// and its Present damages everything.
void WaylandFramebuffer::Forget() {
  for (auto& buffer : buffers_) {
    if (buffer) buffer->painted = {};
  }
  on_show_ = {};
}

}  // namespace zeltran
