/*
 * Lets callers keep the same block and restore pair on both systems.
 */
#include "host/signal_set.h"

namespace zeltran::host {

SignalSet BlockSignals(const SignalSet&) { return {}; }

void RestoreSignals(const SignalSet&) {}

}  // namespace zeltran::host
