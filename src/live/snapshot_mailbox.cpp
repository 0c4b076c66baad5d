/*
 * Passes frames between two threads by swapping buffer pointers, so the frame's copy is made
 * outside the lock.
 */
#include "live/snapshot_mailbox.h"

#include <utility>

namespace zeltran {

SnapshotMailbox::SnapshotMailbox()
    : back_(std::make_unique<PostedFrame>()),
      front_(std::make_unique<PostedFrame>()),
      middle_(std::make_unique<PostedFrame>()) {}

void SnapshotMailbox::Post(const AdapterSnapshot& snapshot, int scene, const DrawnRows* rows) {
  back_->snapshot = snapshot;
  back_->scene = scene;
  // Without rows, the buffer keeps those of an earlier post.
  if (rows != nullptr) back_->rows = *rows;
  back_->posted_at = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  std::swap(back_, middle_);
  fresh_ = true;
}

bool SnapshotMailbox::TakeNewest() {
  std::lock_guard lock(mutex_);
  if (!fresh_) return false;
  // The reader's old buffer becomes the middle one, which the next Post takes back for writing.
  std::swap(front_, middle_);
  fresh_ = false;
  has_frame_ = true;
  return true;
}

}  // namespace zeltran
