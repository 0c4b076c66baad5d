// The two paces of the colour motion. At the original pace every step loads
// at the next retrace and the monitor shows the registers as they are. At the
// gentle pace the program makes the same calls and loads the same colours in
// the same order, each step kGentleStepRetraces retraces after the last, and
// the monitor shows a crossfade in linear light from one load to the next.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "advance/scene_tracker.h"
#include "platform/timing.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#include "test_support.h"

namespace zeltran::testing {
namespace {

constexpr int kRegisters = 10;

// One run of two scenes: each drawn in full, rotated for a number of steps
// after its drawing, swept for a number of steps, ESC after the second.
struct PaceRun {
  std::vector<std::vector<ColorTriple>> loads;  // registers 1..10 after each load
  std::vector<Nanoseconds> load_times;
  std::vector<int> load_kinds;          // 0 drawing, 1 rotating, 2 sweeping
  std::vector<std::uint64_t> drawings;  // fingerprint of each complete drawing
  struct Shown {
    std::uint64_t frame_number = 0;
    DacArray dac{};
  };
  std::vector<Shown> shown;  // the colours of every frame presented in graphics mode
  std::vector<DacArray> registers_when_shown;
  std::vector<int> palette_offsets;
  ProgramExit exit;
};

PaceRun RunTwoScenes(Pace pace, int steps) {
  HeadlessPc pc({.seed = kTestSeed, .pace = pace}, {ScriptedInput::Key(Nanoseconds{0}, ' ', 0x39)});
  Machine& machine = pc.machine;
  Keyboard& keyboard = pc.keyboard;
  PaceRun run;
  pc.frontend.SetObserver([&](const AdapterSnapshot& snapshot) {
    if (snapshot.mode != VideoMode::kGraphics320x200) return;
    run.shown.push_back({snapshot.frame_number, snapshot.dac});
    run.registers_when_shown.push_back(machine.adapter().dac());
  });
  SceneCounter scenes;
  int rotations = 0;
  int sweeps = 0;
  PlatformCall previous = PlatformCall::kSetVideoMode;
  PlatformCall before_previous = PlatformCall::kSetVideoMode;
  pc.on_event = [&](const PlatformEvent& event, Keyboard&) {
    const int scene = scenes.scene();
    scenes.Observe(event.call);
    if (scenes.scene() != scene) rotations = sweeps = 0;
    if (event.call == PlatformCall::kLoadDacBlock) {
      const auto& dac = machine.adapter().dac();
      run.loads.emplace_back(dac.begin() + 1, dac.begin() + 1 + kRegisters);
      run.load_times.push_back(event.time);
      run.palette_offsets.push_back(PaletteOffset);
      const bool rotation = before_previous == PlatformCall::kPauseMs;
      run.load_kinds.push_back(PixelY < 200 ? 0 : rotation ? 1 : 2);
      if (PixelY == 200 && rotation && ++rotations == steps) {
        const auto& fb = machine.adapter().framebuffer();
        run.drawings.push_back(Fingerprint(fb.data(), fb.size()));
        keyboard.Press(Keystroke{'a', 0x1E});
      } else if (PixelY == 200 && !rotation && ++sweeps == steps) {
        keyboard.Press(scenes.scene() == 2 ? Keystroke{27, 0x01} : Keystroke{'b', 0x30});
      }
    }
    before_previous = previous;
    previous = event.call;
  };
  run.exit = pc.Run(ZeltranMain);
  return run;
}

double Luminance(const ColorTriple& c) {
  const auto linear = [](std::uint8_t v) {
    const double s = ExpandDacComponent(v) / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

TEST(OriginalPace, LoadsAtEveryRetraceAndShowsTheRegistersAsTheyAre) {
  const PaceRun run = RunTwoScenes(Pace::kOriginal, 30);
  ASSERT_EQ(run.exit.exit_code, 0) << run.exit.message;
  ASSERT_EQ(run.drawings.size(), 2u);
  for (std::size_t i = 0; i < run.shown.size(); ++i) {
    ASSERT_EQ(run.shown[i].dac, run.registers_when_shown[i]) << "frame " << i;
  }
  int rotation_gaps = 0;
  int sweep_steps_in_one_retrace = 0;
  for (std::size_t i = 1; i < run.load_times.size(); ++i) {
    const auto retrace = run.load_times[i] / timing::kFramePeriod;
    const auto last_retrace = run.load_times[i - 1] / timing::kFramePeriod;
    // Each load begins inside a retrace (its time is taken once it is done).
    const Nanoseconds load_cost = timing::kPortWriteCost * (1 + 3 * kRegisters);
    EXPECT_TRUE(Machine::InRetrace(run.load_times[i] - load_cost)) << "load " << i;
    if (run.load_kinds[i] == 1 && run.load_kinds[i - 1] == 1) {
      // A rotation step's 2 ms carry it past the retrace of the last one.
      EXPECT_EQ(retrace, last_retrace + 1) << "load " << i;
      ++rotation_gaps;
    }
    // A sweep step ends inside its retrace, so the next loads at once.
    if (run.load_kinds[i] == 2 && run.load_kinds[i - 1] == 2 && retrace == last_retrace) {
      ++sweep_steps_in_one_retrace;
    }
  }
  EXPECT_EQ(rotation_gaps, 2 * 29);
  EXPECT_GE(sweep_steps_in_one_retrace, 2 * 14);
}

TEST(GentlePace, LoadsTheSameColoursInTheSameOrderEvery18Retraces) {
  const PaceRun original = RunTwoScenes(Pace::kOriginal, 12);
  const PaceRun gentle = RunTwoScenes(Pace::kGentle, 12);
  ASSERT_EQ(gentle.exit.exit_code, 0) << gentle.exit.message;
  EXPECT_EQ(gentle.loads, original.loads);
  EXPECT_EQ(gentle.load_kinds, original.load_kinds);
  EXPECT_EQ(gentle.palette_offsets, original.palette_offsets);
  EXPECT_EQ(gentle.drawings, original.drawings);
  // Two scenes of 200 rows and 12 rotation and 12 sweep steps each.
  ASSERT_EQ(gentle.loads.size(), 2u * (200 + 12 + 12));
  for (std::size_t i = 1; i < gentle.load_times.size(); ++i) {
    EXPECT_EQ(gentle.load_times[i] - gentle.load_times[i - 1],
              timing::kGentleStepRetraces * timing::kFramePeriod)
        << "load " << i;
  }
}

TEST(GentlePace, ShowsACrossfadeInLinearLightBetweenTwoLoads) {
  const PaceRun run = RunTwoScenes(Pace::kGentle, 12);
  ASSERT_EQ(run.exit.exit_code, 0) << run.exit.message;
  // Follow the fades of the second scene's rotation: frame by frame, each
  // register moves from the last load's colours to the next load's, its
  // light one way only, and arrives when the next load comes.
  std::size_t first = 0;
  while (first < run.load_kinds.size() &&
         !(run.load_kinds[first] == 1 && first > run.load_kinds.size() / 2)) {
    ++first;
  }
  ASSERT_LT(first + 3, run.load_kinds.size());
  int fades_checked = 0;
  int frames_between_loads = 0;
  for (std::size_t load = first; load + 1 < run.load_kinds.size() && run.load_kinds[load + 1] == 1;
       ++load) {
    const std::uint64_t start = Machine::RetracesEndedBy(run.load_times[load]) + 1;
    const std::uint64_t end = start + timing::kGentleStepRetraces;
    std::vector<const PaceRun::Shown*> frames;
    for (const PaceRun::Shown& s : run.shown) {
      if (s.frame_number >= start && s.frame_number <= end) frames.push_back(&s);
    }
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(timing::kGentleStepRetraces + 1));
    frames_between_loads = static_cast<int>(frames.size()) - 1;
    for (int r = 0; r < kRegisters; ++r) {
      const ColorTriple from = run.loads[load - 1][r];
      const ColorTriple to = run.loads[load][r];
      EXPECT_EQ(frames.front()->dac[r + 1], from) << "register " << r + 1;
      EXPECT_EQ(frames.back()->dac[r + 1], to) << "register " << r + 1;
      const double rising = Luminance(to) - Luminance(from);
      double last = Luminance(from);
      for (const PaceRun::Shown* frame : frames) {
        const double now = Luminance(frame->dac[r + 1]);
        // One way, give or take a level of the 6-bit DAC.
        EXPECT_GE((now - last) * (rising >= 0 ? 1 : -1), -0.03) << "register " << r + 1;
        last = now;
      }
      if (std::abs(rising) > 0.05) {
        // Halfway in time is about halfway in light.
        const double middle = Luminance(frames[frames.size() / 2]->dac[r + 1]);
        EXPECT_NEAR(middle, (Luminance(from) + Luminance(to)) / 2, 0.04) << "register " << r + 1;
      }
    }
    ++fades_checked;
  }
  EXPECT_EQ(fades_checked, 11);
  EXPECT_EQ(frames_between_loads, timing::kGentleStepRetraces);
}

TEST(GentlePace, AModeSetShowsItsColoursAtOnce) {
  HeadlessPc pc({.seed = 1u, .pace = Pace::kGentle});
  Machine& machine = pc.machine;
  machine.SetVideoMode(0x13);
  const ColorTriple red[1] = {{63, 0, 0}};
  const ColorTriple green[1] = {{0, 63, 0}};
  machine.WaitRetrace();
  machine.LoadDacBlock(1, 1, red);
  machine.WaitRetrace();
  machine.LoadDacBlock(1, 1, green);
  // The fade from red towards green has just begun; the mode set's default
  // colours replace it at once.
  machine.SetVideoMode(0x13);
  EXPECT_EQ(pc.frontend.last_shown().dac, machine.adapter().dac());
  EXPECT_NE(pc.frontend.last_shown().dac[1], red[0]);
}

}  // namespace
}  // namespace zeltran::testing
