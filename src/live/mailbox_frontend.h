// The front end that the program's machine talks to in every live front end.
// Everything here is called on the program's thread and returns at once: a
// frame is copied into the mailbox, where the front end's own thread finds
// it and shows it at its own pace, and the wake-up hook, if there is one,
// tells that thread (a byte on a pipe, say) without waiting for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "advance/scene_tracker.h"
#include "live/snapshot_mailbox.h"
#include "platform/frontend.h"
#include "presentation/drawn_rows.h"

namespace zeltran {

class MailboxFrontend final : public Frontend {
 public:
  // Called after each frame is posted; it must not block.
  using WakeHook = std::function<void()>;

  explicit MailboxFrontend(WakeHook wake = {}) : wake_(std::move(wake)) {}
  // With a probe (--hires), each frame also carries the scene behind each row.
  explicit MailboxFrontend(std::optional<ProgramProbe> probe, WakeHook wake = {})
      : wake_(std::move(wake)) {
    if (probe) tracker_.emplace(*probe);
  }
  MailboxFrontend(const MailboxFrontend&) = delete;
  MailboxFrontend& operator=(const MailboxFrontend&) = delete;

  void Present(const AdapterSnapshot& snapshot) override {
    mailbox_.Post(snapshot, scenes_.scene(), tracker_ ? &tracker_->rows() : nullptr);
    if (wake_) wake_();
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

  // The front end's own thread.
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
  WakeHook wake_;
  std::atomic<std::int64_t> seed_{-1};  // -1: not chosen yet
};

}  // namespace zeltran
