// Getting the terminal back as it was, however the run ends.
//
// The ordinary road (ESC, a break, a failure) leaves curses and then writes
// the resets that curses does not make. Signals cannot take that road: a
// signal handler may only make async-signal-safe calls. So the whole restore
// (attributes reset, palette slots back to their defaults, the title, cursor
// shown, keypad and normal screen back) is built in advance as one byte
// sequence, and a handler only write()s it and puts the saved terminal modes
// back with tcsetattr().
//
// SIGINT, SIGTERM and SIGHUP act as a break, as in the window: the first one
// only wakes the terminal's loop, which presses Break, and the program ends
// on the ordinary road with exit code 255. A second one while the first is
// still being acted on restores at once and ends the process with 255.
//
// The end has a time limit (kEndingLimit), counted from the first such
// signal or from the program's end: a terminal that stops reading (a frozen
// SSH session) would otherwise hold a write on the ordinary road, and the
// process, for good. At the limit a timer's signal on the terminal's thread
// gives up what the terminal has not taken (its output queue is flushed),
// writes the restore in its place as far as it fits, and ends the process.
// Every write from a handler waits for the terminal a bounded time. Fatal
// signals (SIGSEGV, SIGABRT, ...) and SIGQUIT restore and then take their
// default action. SIGTSTP (a stop from outside: in raw mode Ctrl+Z is a key)
// and SIGCONT only wake the loop, which leaves the terminal, stops the
// process and takes the terminal back when it is continued.
//
// Every write to the terminal, and every change of the restore sequence, goes
// between BeginTerminalWrite and EndTerminalWrite. A fatal signal may come on
// the program's thread while the terminal's thread writes: its handler first
// closes that door and waits for a write under way to end, so its restore is
// the last thing the terminal gets and it never reads a sequence being
// changed.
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
  // The calling thread is the terminal's.
  explicit TerminalRestore(int wake_fd);
  // Takes the handlers away again (the terminal must have been restored).
  ~TerminalRestore();
  TerminalRestore(const TerminalRestore&) = delete;
  TerminalRestore& operator=(const TerminalRestore&) = delete;

  // The sequences to write: `full` for a handler, `after_curses` (what curses
  // does not reset itself) after curses has ended. Called on the terminal's
  // thread; a handler sees the old sequence or the new one, whole.
  void SetSequences(std::string_view full, std::string_view after_curses);

  // The ordinary road, once curses has ended: the resets curses does not
  // make and the saved modes.
  void RestoreAfterCurses() const;

  // The program has ended with `exit_code`: the end is limited from now on
  // (unless a stop signal limited it already).
  void LimitEnding(int exit_code);
  // The ordinary road is done: at the limit, the process only ends.
  void Restored();

  // The first SIGINT, SIGTERM or SIGHUP that has arrived, or 0.
  int StopSignal() const;

  // Whether a SIGTSTP, or a SIGCONT, has come since the last call.
  bool TakeSuspend();
  bool TakeContinued();
  // Stops the process as SIGTSTP would and returns once it is continued (at
  // once where the shell has no job control and a stop would be lost). The
  // terminal must have been given back first.
  void StopProcess();

 private:
  struct sigaction previous_[11]{};
  bool suspend_handled_ = false;  // SIGTSTP was not ignored when we started
};

// A write to the terminal is under way between these. BeginTerminalWrite
// never returns once a fatal signal is restoring the terminal: the process is
// about to end, and nothing may follow the restore.
void BeginTerminalWrite();
void EndTerminalWrite();

class TerminalWriteScope {
 public:
  TerminalWriteScope() { BeginTerminalWrite(); }
  ~TerminalWriteScope() { EndTerminalWrite(); }
  TerminalWriteScope(const TerminalWriteScope&) = delete;
  TerminalWriteScope& operator=(const TerminalWriteScope&) = delete;
};

// The asynchronous signals: blocked on the program's thread, so that they
// (and SIGWINCH, which curses turns into a resize) land on the terminal's.
sigset_t AsyncSignalSet();

}  // namespace zeltran
