// The front end that the program's machine talks to when it runs in a window.
// Everything here is called on the program's thread and returns at once: a
// frame is copied into the mailbox, where the window's thread finds it and
// shows it at the display's own pace. Nothing here calls SDL.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "frontends/window/scene_counter.h"
#include "frontends/window/snapshot_mailbox.h"
#include "platform/frontend.h"
#include "presentation/drawn_rows.h"

namespace zeltran {

class WindowFrontend final : public Frontend {
 public:
  WindowFrontend() = default;
  // With a probe (--hires), each frame also carries the scene behind each row.
  explicit WindowFrontend(const ProgramProbe& probe) : tracker_(std::in_place, probe) {}
  WindowFrontend(const WindowFrontend&) = delete;
  WindowFrontend& operator=(const WindowFrontend&) = delete;

  void Present(const AdapterSnapshot& snapshot) override {
    mailbox_.Post(snapshot, scenes_.scene(), tracker_ ? &tracker_->rows() : nullptr);
  }
  void SeedChosen(std::uint32_t seed) override {
    seed_.store(static_cast<std::int64_t>(seed), std::memory_order_release);
  }
  // Every platform call, from the machine's trace, to number the scenes and
  // follow their rows.
  void ObserveCall(const PlatformEvent& event) {
    scenes_.Observe(event.call);
    if (tracker_) tracker_->Observe(event);
  }

  // The window's thread.
  SnapshotMailbox& mailbox() { return mailbox_; }
  std::optional<std::uint32_t> seed() const {
    const std::int64_t seed = seed_.load(std::memory_order_acquire);
    if (seed < 0) return std::nullopt;
    return static_cast<std::uint32_t>(seed);
  }

 private:
  SnapshotMailbox mailbox_;
  SceneCounter scenes_;
  std::optional<DrawingTracker> tracker_;
  std::atomic<std::int64_t> seed_{-1};  // -1: not chosen yet
};

}  // namespace zeltran
