// Where there is no Wayland (Windows): no framebuffer of ours is ever made.
#include "frontends/window/wayland_framebuffer.h"

namespace zeltran {

void KeepWaylandLog() {}
std::optional<std::string> WaylandConnectionLost(SDL_Window*) { return std::nullopt; }

struct WaylandFramebuffer::Buffer {};

std::unique_ptr<WaylandFramebuffer> WaylandFramebuffer::Create(SDL_Window*, Uint32) {
  return nullptr;
}
WaylandFramebuffer::~WaylandFramebuffer() = default;
bool WaylandFramebuffer::Ready() const { return false; }
SurfaceTarget WaylandFramebuffer::Acquire(PixelSize, PixelRect) { return {}; }
void WaylandFramebuffer::Present() {}
void WaylandFramebuffer::Forget() {}

}  // namespace zeltran
