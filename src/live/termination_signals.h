// SIGINT and SIGTERM as a break request: while an instance lives, the two
// signals only set a flag (all a handler may safely do), which the front end's
// loop polls and turns into Ctrl-Break. The previous handlers come back when
// it goes. Made on the front end's thread, it unblocks them there, whatever
// mask the process was started with. One lives at a time. On Windows the
// console's events stand for the signals (termination_signals_windows.cpp).
#pragma once

#include "host/signal_set.h"

namespace zeltran {

class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Whether a signal has arrived since the last call; clears the flag.
  bool TakeRaised();
};

// SIGINT and SIGTERM: blocked on the program's thread, so that they land on
// the front end's.
host::SignalSet TerminationSignalSet();

}  // namespace zeltran
