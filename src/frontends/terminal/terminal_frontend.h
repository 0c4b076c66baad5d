// The front end that the program's machine talks to when it runs in a
// terminal. Present is called on the program's thread and returns at once:
// the frame is copied into a mailbox of three buffers (a pointer swap under a
// lock), and one byte on a non-blocking pipe wakes the terminal's thread,
// which takes the newest frame when it gets round to it. Nothing here calls
// curses or waits on the terminal.
#pragma once

#include <unistd.h>

#include <memory>
#include <mutex>
#include <utility>

#include "platform/frontend.h"

namespace zeltran {

class TerminalFrontend final : public Frontend {
 public:
  // `wake_fd`: the non-blocking write end of the terminal loop's pipe.
  explicit TerminalFrontend(int wake_fd)
      : wake_fd_(wake_fd),
        back_(std::make_unique<AdapterSnapshot>()),
        middle_(std::make_unique<AdapterSnapshot>()),
        front_(std::make_unique<AdapterSnapshot>()) {}
  TerminalFrontend(const TerminalFrontend&) = delete;
  TerminalFrontend& operator=(const TerminalFrontend&) = delete;

  void Present(const AdapterSnapshot& snapshot) override {
    *back_ = snapshot;
    {
      std::lock_guard lock(mutex_);
      std::swap(back_, middle_);
      fresh_ = true;
    }
    Wake();
  }

  // Also from the program's thread, when the program has ended.
  void Wake() const {
    const char wake = 'f';
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t ignored = write(wake_fd_, &wake, 1);
  }

  // The terminal's thread: the newest frame, or nullptr when nothing new was
  // posted since the last call. Valid until the next call.
  const AdapterSnapshot* TakeNewest() {
    std::lock_guard lock(mutex_);
    if (!fresh_) return nullptr;
    std::swap(front_, middle_);
    fresh_ = false;
    return front_.get();
  }

 private:
  const int wake_fd_;
  std::unique_ptr<AdapterSnapshot> back_;  // the program's thread's
  std::mutex mutex_;
  std::unique_ptr<AdapterSnapshot> middle_;  // guarded by mutex_
  bool fresh_ = false;                       // guarded by mutex_
  std::unique_ptr<AdapterSnapshot> front_;   // the terminal's thread's
};

}  // namespace zeltran
