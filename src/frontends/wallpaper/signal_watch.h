// The wallpaper's signals, read from a file descriptor in its poll loop:
// blocked on the calling thread while a SignalWatch lives (threads started
// meanwhile inherit the block, so none of them takes one), and unblocked as
// they were when it goes.
#pragma once

#include <signal.h>

#include <optional>

namespace zeltran {

class SignalWatch {
 public:
  // Throws WallpaperError when no signalfd can be made.
  explicit SignalWatch(const sigset_t& signals);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int fd() const { return fd_; }
  // The next signal that has arrived, without waiting; nullopt when none has.
  std::optional<int> Take() const;

 private:
  sigset_t previous_mask_;
  int fd_ = -1;
};

}  // namespace zeltran
