// The bytes of a frame on their way to the terminal, written without ever
// waiting for it: a descriptor of our own on the terminal, non-blocking (the
// shell's shares its flags with standard output, so that one stays as it
// is). The loop appends a frame only once the last one has gone, so at most
// one frame waits here, beyond what the kernel holds for the terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace zeltran {

// How long the end may take to reach the terminal: the last frame, curses'
// end and the resets. A terminal that does not read (a frozen SSH session)
// would hold each of them for good; what has not gone by then is given up.
inline constexpr std::chrono::milliseconds kEndingLimit{1000};

// A second open file description of the terminal on standard output, whose
// O_NONBLOCK concerns no one else; -1 when there is none.
int OpenTerminalAgain();

class TerminalOutput {
 public:
  // Opens the terminal on standard output again; where that cannot be done,
  // writes to standard output itself, which may wait.
  TerminalOutput();
  ~TerminalOutput();
  TerminalOutput(const TerminalOutput&) = delete;
  TerminalOutput& operator=(const TerminalOutput&) = delete;

  // Where the next frame goes; only while nothing is pending.
  std::string& Frame() { return bytes_; }
  bool Pending() const { return offset_ < bytes_.size(); }
  // Poll this for POLLOUT while something is pending.
  int descriptor() const { return fd_; }

  // Writes what the terminal takes now; true when nothing is left.
  bool WriteSome();
  // Writes everything, waiting for the terminal at most `limit`; what it has
  // not taken by then is given up (after a CAN, where the frame was cut).
  // False when something was given up, or the terminal has gone.
  bool WriteAll(std::chrono::milliseconds limit);

 private:
  void Drop();

  int fd_;
  bool own_fd_ = false;
  std::string bytes_;
  std::size_t offset_ = 0;
};

}  // namespace zeltran
