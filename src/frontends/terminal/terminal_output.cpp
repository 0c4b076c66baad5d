/*
 * Sends the pending bytes from offset_ onwards and empties the buffer once they are written or the
 * terminal fails. WriteSome stops when the descriptor would block and keeps its place for the next
 * call; WriteAll repeats it, with poll() between the tries.
 */
#include "frontends/terminal/terminal_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "frontends/terminal/terminal_restore.h"

namespace zeltran {
namespace {

// A second open file description of the terminal on standard output, whose
// O_NONBLOCK concerns no one else; -1 when there is none.
int OpenTerminalAgain() {
  const char* const name = ttyname(STDOUT_FILENO);
  if (name == nullptr) return -1;
  const int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  // The name was opened afresh, so the device numbers must show that it leads to the same terminal
  // as standard output.
  struct stat ours {};
  struct stat standard {};
  if (fstat(fd, &ours) != 0 || fstat(STDOUT_FILENO, &standard) != 0 ||
      ours.st_rdev != standard.st_rdev) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TerminalOutput::TerminalOutput() : fd_(OpenTerminalAgain()) {
  own_fd_ = fd_ >= 0;
  if (!own_fd_) fd_ = STDOUT_FILENO;
}

TerminalOutput::~TerminalOutput() {
  if (own_fd_) close(fd_);
}

void TerminalOutput::Drop() {
  bytes_.clear();
  offset_ = 0;
}

bool TerminalOutput::WriteSome() {
  while (Pending()) {
    ssize_t written = 0;
    {
      // Held for one write only, so a fatal signal's handler on another thread never waits for the
      // whole frame.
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
      // Emptying the buffer ends the loop, so a lost terminal also returns true and WriteAll
      // cannot spin on it.
      Drop();  // the terminal has gone
    }
  }
  Drop();
  return true;
}

void TerminalOutput::WriteAll() {
  while (!WriteSome()) {
    pollfd output{fd_, POLLOUT, 0};
    if (poll(&output, 1, -1) < 0 && errno != EINTR) {
      Drop();
      return;
    }
    // After EINTR revents is still 0, so the loop simply tries again.
    if ((output.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      Drop();
      return;
    }
  }
}

}  // namespace zeltran
