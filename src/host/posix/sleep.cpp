/*
 * Leaves the wait to the standard library, which returns at once for a past deadline.
 */
#include "host/sleep.h"

#include <thread>

namespace zeltran::host {

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  std::this_thread::sleep_until(deadline);
}

}  // namespace zeltran::host
