// The program's real pace: ZeltranMain on the headless PC with the real clock
// and a front end that shows nothing. One key passes the notice; once the first
// scene is drawn in full, the colour-register loads of the Rotating phase are
// timed for a while, then a key moves on to the Sweeping phase, which is timed
// as long, and ESC ends the run.
//
//   zeltran_pace [SECONDS]   (each phase, default 10)
//
// Exits 1 when the rotation pace lies outside 70.086 steps/s +- 0.5 %.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "advance/scene_tracker.h"
#include "frontends/headless/headless_pc.h"
#include "platform/timing.h"
#include "program/control/scene_cycle.h"

namespace {

using namespace zeltran;

constexpr double kTolerance = 0.005;

// Shows nothing; presses the key that ends the notice at its first poll.
class PaceFrontend final : public Frontend {
 public:
  void Present(const AdapterSnapshot&) override { ++presented_; }
  void Poll(Keyboard& keyboard, Nanoseconds) override {
    if (notice_key_pressed_) return;
    notice_key_pressed_ = true;
    keyboard.Press(Keystroke{' ', 0x39});
  }
  std::uint64_t presented() const { return presented_; }

 private:
  bool notice_key_pressed_ = false;
  std::uint64_t presented_ = 0;
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The times of one phase's steps and the processor time it took.
struct PhaseTiming {
  std::vector<Nanoseconds> step_times;
  double cpu_start = 0;
  double cpu_end = 0;

  double Seconds() const {
    return std::chrono::duration<double>(step_times.back() - step_times.front()).count();
  }
  double StepsPerSecond() const { return static_cast<double>(step_times.size() - 1) / Seconds(); }
  double CpuShare() const { return (cpu_end - cpu_start) / Seconds(); }
  // The smallest, median and largest gap between two steps, in ms.
  void Gaps(double& min_ms, double& median_ms, double& max_ms) const {
    std::vector<double> gaps;
    for (std::size_t i = 1; i < step_times.size(); ++i) {
      gaps.push_back(
          std::chrono::duration<double, std::milli>(step_times[i] - step_times[i - 1]).count());
    }
    std::sort(gaps.begin(), gaps.end());
    min_ms = gaps.front();
    median_ms = gaps[gaps.size() / 2];
    max_ms = gaps.back();
  }
};

void PrintPhase(const PhaseTiming& phase) {
  double min_ms = 0;
  double median_ms = 0;
  double max_ms = 0;
  phase.Gaps(min_ms, median_ms, max_ms);
  std::printf("  %zu steps in %.3f s; gaps min %.3f / median %.3f / max %.3f ms; CPU %.1f %%\n",
              phase.step_times.size() - 1, phase.Seconds(), min_ms, median_ms, max_ms,
              100 * phase.CpuShare());
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: zeltran_pace [SECONDS]\n");
    return 2;
  }
  const auto window =
      std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(seconds));

  HeadlessPc<PaceFrontend, RealClock> pc(MachineOptions{1u});
  Keyboard& keyboard = pc.keyboard;

  PhaseTiming rotating;
  PhaseTiming sweeping;
  rotating.step_times.reserve(static_cast<std::size_t>(seconds * 100) + 16);
  // The sweep may take several steps per retrace; grow as needed.
  sweeping.step_times.reserve(static_cast<std::size_t>(seconds * 10000) + 16);
  SceneTracker tracker;
  bool done = false;

  pc.machine.SetTrace([&](const PlatformEvent& event) {
    tracker.Observe(event);
    if (!tracker.stepped() || done) return;
    if (tracker.stage() == SceneTracker::Stage::kRotating) {
      if (rotating.step_times.empty()) rotating.cpu_start = ProcessCpuSeconds();
      rotating.step_times.push_back(event.time);
      if (event.time - rotating.step_times.front() >= window) {
        // The key ends the rotation before its next step.
        rotating.cpu_end = ProcessCpuSeconds();
        keyboard.Press(Keystroke{'a', 0x1E});
      }
    } else if (tracker.stage() == SceneTracker::Stage::kSweeping) {
      if (sweeping.step_times.empty()) sweeping.cpu_start = ProcessCpuSeconds();
      sweeping.step_times.push_back(event.time);
      if (event.time - sweeping.step_times.front() >= window) {
        sweeping.cpu_end = ProcessCpuSeconds();
        done = true;
        keyboard.Press(Keystroke{27, 0x01});
      }
    }
  });

  std::printf(
      "zeltran_pace: %.1f s of each phase on the real clock (the first scene takes "
      "about 3 s to draw)\n",
      seconds);
  std::fflush(stdout);
  const ProgramExit exit = pc.Run(ZeltranMain);
  if (exit.exit_code != 0 || rotating.step_times.size() < 2 || sweeping.step_times.size() < 2) {
    std::fprintf(stderr, "zeltran_pace: the run ended with %d before both phases were timed\n",
                 exit.exit_code);
    return 1;
  }

  const double target = timing::kFramesPerSecond;
  const double rotation_pace = rotating.StepsPerSecond();
  const double deviation = rotation_pace / target - 1;
  std::printf("rotating: %.3f steps/s (target %.3f +- 0.5 %%): %+.3f %%\n", rotation_pace, target,
              100 * deviation);
  PrintPhase(rotating);
  const double sweep_pace = sweeping.StepsPerSecond();
  std::printf("sweeping: %.3f steps/s, %.2f steps per retrace\n", sweep_pace, sweep_pace / target);
  PrintPhase(sweeping);
  std::printf("frames presented: %llu\n", static_cast<unsigned long long>(pc.frontend.presented()));
  return std::abs(deviation) <= kTolerance ? 0 : 1;
}
