// The hand-over of the adapter's frames from the program's thread to a live
// front end's thread. Three buffers: the writer fills its own, then swaps it with
// the middle one; the reader swaps the middle one with its own when it holds
// a newer frame. The lock is held only for the swaps, so neither side ever
// waits for the other's copying or drawing, and the reader always gets the
// newest frame (older unread ones are dropped).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/hardware.h"
#include "presentation/drawn_rows.h"

namespace zeltran {

struct PostedFrame {
  AdapterSnapshot snapshot;
  int scene = 0;   // the scene being shown, 0 before the first
  DrawnRows rows;  // with --hires only: the scene behind each row
  std::chrono::steady_clock::time_point posted_at{};
};

class SnapshotMailbox {
 public:
  SnapshotMailbox();
  SnapshotMailbox(const SnapshotMailbox&) = delete;
  SnapshotMailbox& operator=(const SnapshotMailbox&) = delete;

  // Writer side (one thread): copies `snapshot` (and `rows`, if given) in
  // and publishes it.
  void Post(const AdapterSnapshot& snapshot, int scene, const DrawnRows* rows = nullptr);

  // Reader side (one thread): moves the newest posted frame into current()
  // and returns true, or returns false when nothing new was posted.
  bool TakeNewest();
  // The frame taken last; valid once TakeNewest has returned true.
  const PostedFrame& current() const { return *front_; }
  bool has_frame() const { return has_frame_; }

 private:
  std::unique_ptr<PostedFrame> back_;   // the writer's
  std::unique_ptr<PostedFrame> front_;  // the reader's
  std::mutex mutex_;
  std::unique_ptr<PostedFrame> middle_;  // guarded by mutex_
  bool fresh_ = false;                   // guarded by mutex_
  bool has_frame_ = false;               // the reader's
};

}  // namespace zeltran
