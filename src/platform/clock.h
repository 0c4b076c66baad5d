// Time for the emulated PC: one interface, a real monotonic clock for the
// window and a virtual one that moves only when the program calls into the
// platform, for deterministic runs.
#pragma once

#include <chrono>
#include <cstdint>

namespace zeltran {

using Nanoseconds = std::chrono::nanoseconds;

// The local time of day as DOS reports it.
struct TimeOfDay {
  int hour = 0;        // 0..23
  int minute = 0;      // 0..59
  int second = 0;      // 0..59
  int hundredths = 0;  // 0..99
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Time since the machine started.
  virtual Nanoseconds Now() const = 0;
  // True when time moves only through Charge and AdvanceTo.
  virtual bool IsVirtual() const = 0;
  // The cost of one call into the platform: moves the virtual clock, nothing
  // for the real one.
  virtual void Charge(Nanoseconds cost) = 0;
  // Virtual: jumps to `t` (never backwards). Real: sleeps until `t`.
  virtual void AdvanceTo(Nanoseconds t) = 0;
  virtual TimeOfDay LocalTime() const = 0;
  // The steady-clock instant of machine time `t`, for waits on the real clock.
  virtual std::chrono::steady_clock::time_point SteadyTime(Nanoseconds t) const = 0;
  // A wait for `deadline` has just ended. On the real clock the thread wakes
  // a little late; machine time goes on from the deadline, as a program that
  // polls the status port sees the retrace begin at once.
  virtual void SettleAt(Nanoseconds deadline) { (void)deadline; }
  // Before a wait that sleeps: machine time catches up with the real clock.
  virtual void Resync() {}
};

// Machine time follows the monotonic clock, but a call into the platform
// takes at least its cost, as on the real bus: Charge moves machine time on
// without waiting, and the next wait absorbs it. So the pace of the animation
// does not depend on how fast the host runs the calls.
class RealClock final : public Clock {
 public:
  RealClock();
  // Machine time 0 at `start`.
  explicit RealClock(std::chrono::steady_clock::time_point start);
  Nanoseconds Now() const override;
  bool IsVirtual() const override { return false; }
  void Charge(Nanoseconds cost) override;
  void SettleAt(Nanoseconds deadline) override;
  void Resync() override { lag_ = Nanoseconds{0}; }
  void AdvanceTo(Nanoseconds t) override;
  TimeOfDay LocalTime() const override;
  std::chrono::steady_clock::time_point SteadyTime(Nanoseconds t) const override;

 private:
  Nanoseconds Elapsed() const;

  std::chrono::steady_clock::time_point start_;
  Nanoseconds charged_until_{0};  // machine time reached by the calls' costs
  Nanoseconds lag_{0};            // how late the last wait woke, until the next sleep
};

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(TimeOfDay start_time = {});
  Nanoseconds Now() const override { return now_; }
  bool IsVirtual() const override { return true; }
  void Charge(Nanoseconds cost) override { now_ += cost; }
  void AdvanceTo(Nanoseconds t) override;
  // The start time plus the machine time elapsed, wrapping at midnight.
  TimeOfDay LocalTime() const override;
  std::chrono::steady_clock::time_point SteadyTime(Nanoseconds t) const override;

 private:
  TimeOfDay start_time_;
  Nanoseconds now_{0};
};

}  // namespace zeltran
