// A live front end's wait on POSIX descriptors (LiveSurface::Wait and Wake):
// poll() on its own (a display's socket, a signalfd) and on an eventfd that
// Wake writes, so that the program's thread and the picture's workers can
// end it from theirs.
#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <span>

namespace zeltran {

class PollWait {
 public:
  // At most this many descriptors of the front end's own.
  static constexpr std::size_t kMaxDescriptors = 4;

  // Throws std::system_error when no eventfd can be made.
  PollWait();
  ~PollWait();
  PollWait(const PollWait&) = delete;
  PollWait& operator=(const PollWait&) = delete;

  // Any thread; never blocks.
  void Wake();
  // Waits until one of `descriptors` has an event it asks for, Wake is
  // called, or `until` passes (nullopt: no limit); sets their revents.
  void Wait(std::span<pollfd> descriptors,
            std::optional<std::chrono::steady_clock::time_point> until);

 private:
  int wake_ = -1;
};

}  // namespace zeltran
