// Getting the terminal back as it was, however the run ends.
//
// The ordinary road (ESC, a break, a failure) leaves curses and then writes
// the palette resets. Signals cannot take that road: a signal handler may
// only make async-signal-safe calls. So the whole restore (attributes reset,
// palette slots back to their defaults, cursor shown, keypad and normal
// screen back) is built in advance as one byte sequence, and a handler only
// write()s it and puts the saved terminal modes back with tcsetattr().
//
// SIGINT, SIGTERM and SIGHUP act as a break, as in the window: the first one
// only wakes the terminal's loop, which presses Break, and the program ends
// on the ordinary road with exit code 255. A second one while the first is
// still being acted on restores at once and ends the process with 255. Fatal
// signals (SIGSEGV, SIGABRT, ...) and SIGQUIT restore and then take their
// default action.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

namespace zeltran {

class TerminalRestore {
 public:
  // Saves the terminal modes of standard input and installs the handlers;
  // `wake_fd` is the write end of the terminal loop's wake-up pipe. Installed
  // before curses starts, so that curses keeps its hands off these signals.
  explicit TerminalRestore(int wake_fd);
  // Takes the handlers away again (the terminal must have been restored).
  ~TerminalRestore();
  TerminalRestore(const TerminalRestore&) = delete;
  TerminalRestore& operator=(const TerminalRestore&) = delete;

  // The sequences to write: `full` for a handler, `palette` (the slot resets
  // alone) after curses has restored the rest. Called on the terminal's
  // thread; a handler sees either the old sequence or the new one, whole.
  void SetSequences(std::string_view full, std::string_view palette);

  // The ordinary road, once curses has ended: the palette resets and the
  // saved modes.
  void RestoreAfterCurses() const;

  // The first SIGINT, SIGTERM or SIGHUP that has arrived, or 0.
  int StopSignal() const;

 private:
  struct sigaction previous_[8]{};
};

// The asynchronous signals: blocked on the program's thread, so that they
// (and SIGWINCH, which curses turns into a resize) land on the terminal's.
sigset_t AsyncSignalSet();

}  // namespace zeltran
