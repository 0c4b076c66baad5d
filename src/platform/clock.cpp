/*
 * Gives machine time in two ways: read from the steady clock, or counted up by the caller's own
 * calls. The real clock keeps a start instant, a lag that holds time back after a late wake-up,
 * and a floor raised by charges; reading the time combines the three. Both derive a time of day,
 * one from the system clock, the other from a start time plus the time counted.
 */
#include "platform/clock.h"

#include <algorithm>
#include <ctime>
#include "host/local_time.h"
#include "host/sleep.h"
#include "platform/timing.h"

namespace zeltran {

RealClock::RealClock() : RealClock(std::chrono::steady_clock::now()) {}

RealClock::RealClock(std::chrono::steady_clock::time_point start) : start_(start) {}

Nanoseconds RealClock::Elapsed() const {
  return std::chrono::duration_cast<Nanoseconds>(std::chrono::steady_clock::now() - start_);
}

// The charged time is a floor: it holds until the steady clock, less the lag, passes it.
Nanoseconds RealClock::Now() const { return std::max(Elapsed() - lag_, charged_until_); }

void RealClock::SettleAt(Nanoseconds deadline) {
  // A wake-up later than this is not lateness but a stall (a suspended
  // process, a loaded host); machine time then simply goes on.
  constexpr Nanoseconds kLatestWakeUp{1'000'000};
  const Nanoseconds late = Elapsed() - deadline;
  // Woken at 5,020,000 ns for a deadline of 5,000,000, the lag is 20,000 and time resumes from the
  // deadline.
  lag_ = late > Nanoseconds{0} && late < kLatestWakeUp ? late : Nanoseconds{0};
}

// Charges add up: at 100 ns, two of 500 give 600, then 1100.
void RealClock::Charge(Nanoseconds cost) { charged_until_ = Now() + cost; }

void RealClock::AdvanceTo(Nanoseconds t) {
  const auto deadline = SteadyTime(t);
  // A sleep may overrun, so it stops short and the loop spins out the rest.
  host::SleepUntil(deadline - timing::kSpinTail);
  while (std::chrono::steady_clock::now() < deadline) {
  }
}

TimeOfDay RealClock::LocalTime() const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const std::tm local = host::LocalCalendarTime(seconds);
  const auto since_second =
      now.time_since_epoch() -
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  const int hundredths = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_second).count() / 10);
  return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, hundredths};
}

std::chrono::steady_clock::time_point RealClock::SteadyTime(Nanoseconds t) const {
  return start_ + t;
}

VirtualClock::VirtualClock(TimeOfDay start_time) : start_time_(start_time) {}

void VirtualClock::AdvanceTo(Nanoseconds t) {
  if (t > now_) now_ = t;
}

TimeOfDay VirtualClock::LocalTime() const {
  constexpr std::int64_t kDayCs = 24 * 60 * 60 * 100;
  const std::int64_t start_cs =
      ((start_time_.hour * 60 + start_time_.minute) * 60 + start_time_.second) * 100 +
      start_time_.hundredths;
  // From 23:59:59.50, 700 ms gives 8,640,020, which wraps to 20: 00:00:00.20.
  const std::int64_t cs =
      (start_cs + std::chrono::duration_cast<std::chrono::milliseconds>(now_).count() / 10) %
      kDayCs;
  return TimeOfDay{static_cast<int>(cs / 360000), static_cast<int>(cs / 6000 % 60),
                   static_cast<int>(cs / 100 % 60), static_cast<int>(cs % 100)};
}

std::chrono::steady_clock::time_point VirtualClock::SteadyTime(Nanoseconds) const {
  // Nothing real waits on the virtual clock.
  return std::chrono::steady_clock::now();
}

}  // namespace zeltran
