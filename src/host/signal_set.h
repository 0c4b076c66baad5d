// Signals kept off a thread, so that they land on another: POSIX delivers a
// process's signals to any thread that does not block them. Windows has no
// such signals (a console's events come on a thread of their own): there a
// set is empty and blocking it does nothing.
#pragma once

#if defined(_WIN32)
namespace zeltran::host {
struct SignalSet {};
}  // namespace zeltran::host
#else
#include <csignal>
namespace zeltran::host {
using SignalSet = sigset_t;
}  // namespace zeltran::host
#endif

namespace zeltran::host {

// Blocks `signals` on the calling thread, in addition to those it blocks,
// and returns the mask before; RestoreSignals gives it back.
SignalSet BlockSignals(const SignalSet& signals);
void RestoreSignals(const SignalSet& previous);

}  // namespace zeltran::host
