#include "live/termination_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace zeltran {
namespace {

// Set by the handler, which may run on any thread that has the signals
// unblocked, and taken by the front end's thread: a lock-free atomic is both
// safe in a handler and seen across threads, which volatile is not.
std::atomic<bool> signal_raised{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnTerminationSignal(int) { signal_raised.store(true); }

// The handlers before, for the one instance that lives.
struct sigaction previous_interrupt {};
struct sigaction previous_terminate {};

}  // namespace

host::SignalSet TerminationSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

TerminationSignals::TerminationSignals() {
  signal_raised.store(false);
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_interrupt);
  sigaction(SIGTERM, &action, &previous_terminate);
  // A process inherits its parent's blocked signals: one started with them
  // blocked would never see the signals that are meant to end it.
  const sigset_t set = TerminationSignalSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TerminationSignals::~TerminationSignals() {
  sigaction(SIGINT, &previous_interrupt, nullptr);
  sigaction(SIGTERM, &previous_terminate, nullptr);
}

bool TerminationSignals::TakeRaised() { return signal_raised.exchange(false); }

}  // namespace zeltran
