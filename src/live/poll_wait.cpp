/*
 * Joins an eventfd to the caller's descriptors in a single poll(), so that a Wake from another
 * thread makes it readable and ends the sleep, and Wait empties it before returning.
 */
#include "live/poll_wait.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace zeltran {

PollWait::PollWait() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_ < 0) throw std::system_error(errno, std::generic_category(), "cannot make an eventfd");
}

PollWait::~PollWait() { close(wake_); }

void PollWait::Wake() {
  const std::uint64_t one = 1;
  // A full counter would refuse the write, but it is readable then anyway, so the result does not
  // matter.
  [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

void PollWait::Wait(std::span<pollfd> descriptors,
                    std::optional<std::chrono::steady_clock::time_point> until) {
  assert(descriptors.size() <= kMaxDescriptors);
  std::array<pollfd, kMaxDescriptors + 1> fds{};
  const std::size_t count = std::min(descriptors.size(), kMaxDescriptors);
  std::copy_n(descriptors.begin(), count, fds.begin());
  fds[count] = {wake_, POLLIN, 0};
  int timeout_ms = -1;
  if (until) {
    // Rounded up: 0.4 ms left sleeps 1 ms instead of spinning on 0. A time already past gives 0, a
    // mere look.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
    timeout_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
  poll(fds.data(), static_cast<nfds_t>(count + 1), timeout_ms);
  for (std::size_t i = 0; i < count; ++i) descriptors[i].revents = fds[i].revents;
  std::uint64_t woken = 0;
  // Resets the counter to 0, so several Wakes end one Wait; with none pending, the non-blocking
  // read returns at once.
  [[maybe_unused]] const ssize_t drained = read(wake_, &woken, sizeof woken);
}

}  // namespace zeltran
