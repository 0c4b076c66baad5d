// The loop every live front end with a surface runs (RunLive), against a
// surface of the test's own on the real clock: what it paints and when, how
// a surface ends the run, and the hold while nobody can see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fieldengine/scene_capture.h"
#include "live/live_surface.h"
#include "live/run_live.h"
#include "platform/exit_codes.h"
#include "platform/psf_font.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#include "test_support.h"

namespace zeltran::testing {
namespace {

using namespace std::chrono_literals;

// A drawable of memory of its own. `ends` decides, at each TakeEvents, on
// the run's end.
class TestSurface final : public LiveSurface {
 public:
  explicit TestSurface(PixelSize size) { Resize(size); }

  PixelSize size() const override { return size_; }
  SurfaceTarget Acquire(PixelRect picture) override {
    places.push_back(picture);
    return {pixels_.data(), size_.width, {0, 0, size_.width, size_.height}, true};
  }
  void Present() override {
    damaged_ = false;
    presented.push_back(pixels_);
    presented_sizes.push_back(size_);
    presented_at.push_back(Clock::now());
  }
  bool Ready(Clock::time_point now, Clock::time_point last) const override {
    return now >= not_before_ && LiveSurface::Ready(now, last);
  }
  std::optional<Clock::time_point> ReadyAt(Clock::time_point last) const override {
    return std::max(not_before_, *LiveSurface::ReadyAt(last));
  }
  bool damaged() const override { return damaged_; }
  std::optional<Clock::time_point> unseen_since() const override {
    const std::lock_guard lock(mutex_);
    return unseen_since_;
  }
  void Wait(std::optional<Clock::time_point> until) override {
    std::unique_lock lock(mutex_);
    const auto woken = [this] { return woken_; };
    if (until) {
      woken_wait_.wait_until(lock, *until, woken);
    } else {
      woken_wait_.wait(lock, woken);
    }
    woken_ = false;
  }
  void Wake() override {
    {
      const std::lock_guard lock(mutex_);
      woken_ = true;
    }
    woken_wait_.notify_one();
  }
  std::optional<ProgramExit> TakeEvents(const LiveStatus& status) override { return ends(status); }

  // As its events would, in TakeEvents.
  void Damage() { damaged_ = true; }
  // As a compositor paces its frames.
  void NotReadyBefore(Clock::time_point at) { not_before_ = at; }
  void Resize(PixelSize size) {
    size_ = size;
    pixels_.assign(Count(size), 0);
  }
  // As a display's event says it, from another thread.
  void SetUnseenSince(std::optional<Clock::time_point> since) {
    {
      const std::lock_guard lock(mutex_);
      unseen_since_ = since;
    }
    Wake();
  }

  std::function<std::optional<ProgramExit>(const LiveStatus&)> ends;
  std::vector<PixelRect> places;
  std::vector<std::vector<std::uint32_t>> presented;
  std::vector<PixelSize> presented_sizes;
  std::vector<Clock::time_point> presented_at;

 private:
  static std::size_t Count(PixelSize size) {
    return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
  }
  PixelSize size_;
  std::vector<std::uint32_t> pixels_;
  bool damaged_ = false;
  Clock::time_point not_before_{};
  std::optional<Clock::time_point> unseen_since_;
  mutable std::mutex mutex_;
  std::condition_variable woken_wait_;
  bool woken_ = false;
};

LiveRun RunOf(std::function<void(const PlatformEvent&)> observe = {}) {
  LiveRun run;
  run.program = ZeltranMain;
  run.machine = {0x2A1E0C07, GraphicsFont()};
  // The notice's key at once, rotation and sweep short: the original pace.
  run.advance = AdvanceTimes{100ms, 500ms, 500ms};
  sigemptyset(&run.blocked);
  run.probe = {CaptureScene, [] { return static_cast<int>(PixelY); }};
  run.observe = std::move(observe);
  return run;
}

TEST(RunLiveTest, PaintsOnlyWhatLooksNewAndEndsWhenTheSurfaceSays) {
  TestSurface surface({400, 240});
  constexpr std::size_t kPresents = 60;  // the notice, then rows of the drawing
  surface.ends = [&](const LiveStatus&) -> std::optional<ProgramExit> {
    if (surface.presented.size() < kPresents) return std::nullopt;
    return ProgramExit{7, ""};
  };
  EXPECT_EQ(RunLive(surface, RunOf(), *GraphicsFont()), 7);

  ASSERT_EQ(surface.presented.size(), kPresents);
  // Every frame painted looks different from the one before.
  for (std::size_t i = 1; i < surface.presented.size(); ++i) {
    EXPECT_NE(surface.presented[i], surface.presented[i - 1]) << "present " << i;
  }
  // The picture's place, from the painter: 4:3 in the middle.
  for (const PixelRect& place : surface.places) EXPECT_EQ(place, (PixelRect{40, 0, 320, 240}));
  // The black bars.
  for (const auto& frame : surface.presented) {
    EXPECT_EQ(frame[0], 0xFF000000u);
    EXPECT_EQ(frame[399], 0xFF000000u);
  }
}

TEST(RunLiveTest, HoldsTheProgramWhileNobodySeesTheSurfaceAndGoesOnOnceSeen) {
  std::atomic<int> calls{0};
  TestSurface surface({320, 240});
  const auto start = LiveSurface::Clock::now();
  surface.SetUnseenSince(start);
  std::atomic<bool> held{false};
  std::atomic<int> display_events{0};
  std::atomic<LiveSurface::Clock::time_point> second_event_at{};
  std::atomic<bool> seen_again{false};
  // The display's side: once the hold has begun, two events of nothing in
  // particular a while apart, then the surface is seen again.
  std::thread display([&] {
    while (!held) std::this_thread::sleep_for(10ms);
    for (int event = 0; event < 2; ++event) {
      std::this_thread::sleep_for(300ms);
      if (event == 1) second_event_at = LiveSurface::Clock::now();
      ++display_events;
      surface.Wake();
    }
    std::this_thread::sleep_for(300ms);
    seen_again = true;
    surface.SetUnseenSince(std::nullopt);
  });
  enum class Step { kUnseen, kHeld, kDamaged, kResized, kSeen } step = Step::kUnseen;
  int calls_when_held = 0;
  std::size_t presents_before = 0;
  bool went_on = false;
  surface.ends = [&](const LiveStatus& status) -> std::optional<ProgramExit> {
    if (step != Step::kUnseen && !seen_again) {
      // Still: a call under way when the hold began may still complete.
      EXPECT_TRUE(status.held);
      EXPECT_LE(calls.load(), calls_when_held + 1);
    }
    switch (step) {
      case Step::kUnseen:
        if (!status.held) return std::nullopt;
        EXPECT_GE(LiveSurface::Clock::now() - start, kHoldAfter);
        calls_when_held = calls.load();
        held = true;
        step = Step::kHeld;
        return std::nullopt;
      case Step::kHeld:
        // Whatever frame was on its way is painted by now. Exposed: painted
        // again, as it was, once the surface is ready for it, which the
        // loop waits for of its own.
        if (display_events < 1) return std::nullopt;
        presents_before = surface.presented.size();
        surface.Damage();
        surface.NotReadyBefore(LiveSurface::Clock::now() + 50ms);
        step = Step::kDamaged;
        return std::nullopt;
      case Step::kDamaged:
        if (surface.presented.size() == presents_before) return std::nullopt;
        EXPECT_TRUE(display_events < 2 || surface.presented_at.back() < second_event_at.load())
            << "the damage waited for an event to be painted";
        EXPECT_EQ(surface.presented.size(), presents_before + 1);
        EXPECT_EQ(surface.presented.back(), surface.presented[presents_before - 1]);
        // A new size: painted at it.
        surface.Resize({400, 240});
        step = Step::kResized;
        return std::nullopt;
      case Step::kResized:
        if (surface.presented.size() == presents_before + 1) return std::nullopt;
        EXPECT_EQ(surface.presented.size(), presents_before + 2);
        EXPECT_EQ(surface.presented_sizes.back(), (PixelSize{400, 240}));
        step = Step::kSeen;
        return std::nullopt;
      case Step::kSeen:
        if (status.held || calls.load() <= calls_when_held + 1) return std::nullopt;
        went_on = true;
        return ProgramExit{kExitOk, ""};
    }
    return std::nullopt;
  };
  EXPECT_EQ(RunLive(surface, RunOf([&](const PlatformEvent&) { ++calls; }), *GraphicsFont()),
            kExitOk);
  display.join();
  EXPECT_EQ(step, Step::kSeen);
  EXPECT_TRUE(went_on);
}

}  // namespace
}  // namespace zeltran::testing
