/*
 * Turns SIGINT and SIGTERM into a flag that is polled with TakeRaised, and lets a scope block both
 * signals in its thread. Both classes put back on destruction what they found.
 */
#include "frontends/window/termination_signals.h"

#include <pthread.h>

namespace zeltran {
namespace {

volatile std::sig_atomic_t signal_raised = 0;

extern "C" void OnTerminationSignal(int) { signal_raised = 1; }

sigset_t TerminationSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

TerminationSignals::TerminationSignals() {
  signal_raised = 0;
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // System calls that can be restarted resume after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_interrupt_);
  sigaction(SIGTERM, &action, &previous_terminate_);
}

TerminationSignals::~TerminationSignals() {
  sigaction(SIGINT, &previous_interrupt_, nullptr);
  sigaction(SIGTERM, &previous_terminate_, nullptr);
}

bool TerminationSignals::TakeRaised() {
  if (signal_raised == 0) return false;
  // Signals raised since the last call count as one.
  signal_raised = 0;
  return true;
}

// Threads started inside the scope inherit the blocked signals.
ScopedSignalBlock::ScopedSignalBlock() {
  const sigset_t set = TerminationSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

ScopedSignalBlock::~ScopedSignalBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace zeltran
