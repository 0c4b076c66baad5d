#include "host/sleep.h"

#include <windows.h>

#include <cstdint>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace zeltran::host {
namespace {

// One timer per thread that sleeps: Windows 10 (1803) and later have timers
// of about half a millisecond; before, there is none (and the handle is null).
struct HighResolutionTimer {
  HANDLE handle = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                           TIMER_ALL_ACCESS);
  HighResolutionTimer() = default;
  ~HighResolutionTimer() {
    if (handle != nullptr) ::CloseHandle(handle);
  }
  HighResolutionTimer(const HighResolutionTimer&) = delete;
  HighResolutionTimer& operator=(const HighResolutionTimer&) = delete;
};

}  // namespace

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
  using std::chrono::duration_cast;
  const auto remaining = deadline - std::chrono::steady_clock::now();
  if (remaining <= std::chrono::steady_clock::duration::zero()) return;
  thread_local HighResolutionTimer timer;
  if (timer.handle != nullptr) {
    // A relative due time, in units of 100 ns, negative.
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<std::int64_t>(
        duration_cast<std::chrono::nanoseconds>(remaining).count() / 100);
    if (::SetWaitableTimerEx(timer.handle, &due, 0, nullptr, nullptr, nullptr, 0)) {
      ::WaitForSingleObject(timer.handle, INFINITE);
      return;
    }
  }
  // Without one: the system's timer at 1 ms while this sleep lasts, and a
  // millisecond less than asked, since Sleep may overshoot by one tick.
  const auto whole_ms = duration_cast<std::chrono::milliseconds>(remaining).count() - 1;
  if (whole_ms <= 0) return;
  ::timeBeginPeriod(1);
  ::Sleep(static_cast<DWORD>(whole_ms));
  ::timeEndPeriod(1);
}

}  // namespace zeltran::host
