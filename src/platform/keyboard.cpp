/*
 * Keeps keystrokes in a ring buffer beside the pause, hold, break and stop state. Each change to
 * them ends in ChangedLocked, which updates the lock-free flags, bumps the version and wakes a
 * sleeper. A reader takes Version before it checks its condition and passes that number to
 * WaitForChange, so a change that lands in between ends the wait at once.
 */
#include "platform/keyboard.h"

namespace zeltran {

// Needs mutex_ held and the new state already in place, since the flags are worked out from it
// here.
void Keyboard::ChangedLocked() {
  paused_flag_.store(paused_ || held_, std::memory_order_release);
  stop_flag_.store(stop_.has_value(), std::memory_order_release);
  ++version_;
  changed_.notify_all();
}

void Keyboard::Press(Keystroke keystroke) {
  std::lock_guard lock(mutex_);
  if (paused_) {
    paused_ = false;  // the key that ends a pause never reaches the queue
  } else {
    // The indices run from 0 to 15: after slot 15 comes slot 0, and with head_ at 0 that means the
    // ring is full.
    const int next = (tail_ + 1) % (kQueueCapacity + 1);
    if (next == head_) return;  // buffer full: the BIOS drops the key (and beeps)
    queue_[tail_] = keystroke;
    tail_ = next;
  }
  ChangedLocked();
}

void Keyboard::PressPause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
  ChangedLocked();
}

void Keyboard::PressBreak() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  break_requested_ = true;
  // The zero keystroke makes KeyWaiting true, so the program reaches a
  // character read soon and acts on the request there.
  const int next = (tail_ + 1) % (kQueueCapacity + 1);
  // In a full ring the keys already queued make HasKeystroke true, so the request is still
  // noticed.
  if (next != head_) {
    queue_[tail_] = Keystroke{0, 0};
    tail_ = next;
  }
  ChangedLocked();
}

void Keyboard::RequestStop(StopRequest request) {
  std::lock_guard lock(mutex_);
  if (!stop_) stop_ = std::move(request);
  // held_ stays as it is: the machine's wait loop looks at PendingStop before Paused, so a held
  // program still ends.
  paused_ = false;
  ChangedLocked();
}

void Keyboard::SetHeld(bool held) {
  std::lock_guard lock(mutex_);
  // No version bump for an unchanged value, so repeated calls do not wake the waiter.
  if (held_ == held) return;
  held_ = held;
  ChangedLocked();
}

bool Keyboard::HasKeystroke() const {
  std::lock_guard lock(mutex_);
  return head_ != tail_;
}

std::optional<Keystroke> Keyboard::PopKeystroke() {
  std::lock_guard lock(mutex_);
  if (head_ == tail_) return std::nullopt;
  const Keystroke keystroke = queue_[head_];
  head_ = (head_ + 1) % (kQueueCapacity + 1);
  ChangedLocked();
  return keystroke;
}

void Keyboard::ClearQueue() {
  std::lock_guard lock(mutex_);
  head_ = tail_;
  ChangedLocked();
}

bool Keyboard::Paused() const { return paused_flag_.load(std::memory_order_acquire); }

bool Keyboard::BreakRequested() const {
  std::lock_guard lock(mutex_);
  return break_requested_;
}

void Keyboard::ClearBreakRequest() {
  std::lock_guard lock(mutex_);
  break_requested_ = false;
  ChangedLocked();
}

std::optional<StopRequest> Keyboard::PendingStop() const {
  // stop_ is never cleared once set, so a true flag still holds when the lock is taken.
  if (!stop_flag_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return stop_;
}

int Keyboard::QueuedCount() const {
  std::lock_guard lock(mutex_);
  // Adding 16 keeps the difference from going negative after a wrap: head_ 14 and tail_ 2 give (2
  // - 14 + 16) % 16 = 4.
  return (tail_ - head_ + kQueueCapacity + 1) % (kQueueCapacity + 1);
}

std::uint64_t Keyboard::Version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

void Keyboard::WaitForChange(std::uint64_t seen_version,
                             std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  const auto changed = [&] { return version_ != seen_version; };
  // Written under the lock that the wait gives up, so another thread cannot see it before this one
  // sleeps.
  waiter_saw_ = seen_version;
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    changed_.wait(lock, changed);  // no deadline: wait_until would overflow
  } else {
    changed_.wait_until(lock, deadline, changed);
  }
  waiter_saw_.reset();
}

bool Keyboard::WaiterIsUpToDate() const {
  std::lock_guard lock(mutex_);
  // An empty waiter_saw_ equals no version, so the answer is false while nobody waits.
  return waiter_saw_ == version_;
}

}  // namespace zeltran
