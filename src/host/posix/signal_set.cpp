/*
 * SIG_SETMASK puts the saved mask back whole, so signals that were blocked before BlockSignals
 * stay blocked.
 */
#include "host/signal_set.h"

#include <pthread.h>

namespace zeltran::host {

SignalSet BlockSignals(const SignalSet& signals) {
  SignalSet previous;
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  return previous;
}

void RestoreSignals(const SignalSet& previous) { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

}  // namespace zeltran::host
