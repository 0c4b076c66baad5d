/*
 * Sends a frame's bytes to the terminal in whatever pieces it accepts. WriteSome moves an offset
 * through the buffer and stops at EAGAIN, leaving the rest for a later call; WriteAll repeats it,
 * polling between tries until a deadline. Each write sits in its own TerminalWriteScope, which is
 * closed again before any wait.
 */
#include "frontends/terminal/terminal_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "frontends/terminal/terminal_restore.h"

namespace zeltran {

int OpenTerminalAgain() {
  const char* const name = ttyname(STDOUT_FILENO);
  if (name == nullptr) return -1;
  const int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat ours {};
  struct stat standard {};
  // The name alone proves little: the descriptor is kept only if its device number matches
  // standard output's.
  if (fstat(fd, &ours) != 0 || fstat(STDOUT_FILENO, &standard) != 0 ||
      ours.st_rdev != standard.st_rdev) {
    close(fd);
    return -1;
  }
  return fd;
}

TerminalOutput::TerminalOutput() : fd_(OpenTerminalAgain()) {
  own_fd_ = fd_ >= 0;
  if (!own_fd_) fd_ = STDOUT_FILENO;
}

TerminalOutput::~TerminalOutput() {
  if (own_fd_) close(fd_);
}

void TerminalOutput::Drop() {
  bytes_.clear();
  // Must go with the bytes: an offset left at 500 would skip the next frame's first 500 bytes.
  offset_ = 0;
}

bool TerminalOutput::WriteSome() {
  while (Pending()) {
    ssize_t written = 0;
    {
      const TerminalWriteScope scope;
      written = write(fd_, bytes_.data() + offset_, bytes_.size() - offset_);
    }
    if (written > 0) {
      offset_ += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      return false;
    } else {
      Drop();  // the terminal has gone
    }
  }
  Drop();
  return true;
}

bool TerminalOutput::WriteAll(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!WriteSome()) {
    // Rounded up, so that 0.4 ms left counts as 1 and not as expired.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (offset_ > 0) {
        // The frame stops somewhere in it, maybe inside a sequence: CAN
        // ends that, so that what follows is read as it stands.
        const char cancel = '\x18';
        const TerminalWriteScope scope;
        [[maybe_unused]] const ssize_t ignored = write(fd_, &cancel, 1);
      }
      Drop();
      return false;
    }
    pollfd output{fd_, POLLOUT, 0};
    // After EINTR revents is still 0, so the loop tries again with the time left.
    if (poll(&output, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      Drop();
      return false;
    }
    if ((output.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      Drop();
      return false;
    }
  }
  return true;
}

}  // namespace zeltran
