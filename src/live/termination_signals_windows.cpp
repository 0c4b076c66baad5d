// Windows: the console's events stand for SIGINT and SIGTERM. Ctrl+C and
// Ctrl+Break in the console set the flag, as the signals do. Closing the
// console, logging off and shutting down set it too, and then keep the
// handler's thread: Windows ends the process as soon as the handler returns
// (or five seconds after the event), and the front end needs that time to
// end the program with its break, as it does on a SIGTERM.
#include <windows.h>

#include <atomic>

#include "live/termination_signals.h"

namespace zeltran {
namespace {

std::atomic<bool> signal_raised{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  signal_raised.store(true);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The process ends before this does.
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

host::SignalSet TerminationSignalSet() { return {}; }

TerminationSignals::TerminationSignals() {
  signal_raised.store(false);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TerminationSignals::~TerminationSignals() { ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

bool TerminationSignals::TakeRaised() { return signal_raised.exchange(false); }

}  // namespace zeltran
