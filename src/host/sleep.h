// Sleeping up to a moment on the steady clock, as closely as the system
// allows. Windows' timers tick every 15.6 ms unless asked otherwise, a whole
// retrace; there a high-resolution timer is used, and the call may return a
// little early so that the caller's spin ends the wait on time.
#pragma once

#include <chrono>

namespace zeltran::host {

void SleepUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace zeltran::host
