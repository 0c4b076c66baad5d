// The flash analyser on signals whose answers are known, then on the
// program's scenes: every first scene of 50 seeds stays under the thresholds
// at the gentle pace, rotating and sweeping, and the original pace is over
// them, as the warnings say.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "analysis/flash_analysis.h"
#include "analysis/scene_flash.h"
#include "export/export_driver.h"
#include "scratch_directory.h"

namespace zeltran::flash {
namespace {

constexpr double kFps = 60;

// The darkest 8-bit grey of at least relative luminance `luminance`.
std::uint8_t GreyOf(double luminance) {
  for (int v = 0; v < 256; ++v) {
    const auto g = static_cast<std::uint8_t>(v);
    if (LightOf(Rgb8{g, g, g}).luminance >= luminance) return g;
  }
  return 255;
}

struct Signal {
  std::string name;
  // The colour of the flashing pixels at time t seconds.
  std::function<Rgb8(double t)> color;
  double flashing_share = 1;  // the rest of the picture stays black
  double max_flashes = 0;     // most flashes in a second, general
  double max_red_flashes = 0;
  double share_over = 0;
  bool under_everywhere = true;
  bool under_area_limit = true;

  // As gtest shows the case in failures and test lists.
  friend void PrintTo(const Signal& s, std::ostream* os) {
    *os << s.name << " (on " << 100 * s.flashing_share
        << "% of the picture; expected: " << s.max_flashes << " flashes a second, "
        << s.max_red_flashes << " red ones, " << 100 * s.share_over
        << "% of the pixels over the limits)";
  }
};

Rgb8 Grey(double luminance) {
  const std::uint8_t g = GreyOf(luminance);
  return Rgb8{g, g, g};
}

// On for the first half of each period, off for the second.
std::function<Rgb8(double)> Square(double hz, Rgb8 on, Rgb8 off) {
  return [=](double t) { return std::fmod(t * hz, 1.0) < 0.5 ? on : off; };
}

// From its trough up and down again.
std::function<Rgb8(double)> Wave(double hz, double middle, double amplitude) {
  return
      [=](double t) { return Grey(middle - amplitude * std::cos(2 * std::numbers::pi * hz * t)); };
}

std::vector<Signal> Signals() {
  const Rgb8 black{0, 0, 0};
  const Rgb8 white{255, 255, 255};
  const Rgb8 red{255, 0, 0};
  // A grey as bright as the red: only the red rule tells the two apart.
  const Rgb8 grey_as_red = Grey(LightOf(red).luminance);
  return {
      {"SquareAt5Hz", Square(5, white, black), 1, 5, 0, 1, false, false},
      {"SquareAt2Hz", Square(2, white, black), 1, 2, 0, 0, true, true},
      // Each frame changes the luminance by less than 0.1; the swings add up.
      {"SlowLargeSineAt5Hz", Wave(5, 0.3, 0.18), 1, 5, 0, 1, false, false},
      {"SmallFlickerAt10Hz", Square(10, Grey(0.5), Grey(0.54)), 1, 0, 0, 0, true, true},
      // Both ends bright: the darker is not below 0.8.
      {"BrightFlickerAt10Hz", Square(10, Grey(0.85), white), 1, 0, 0, 0, true, true},
      {"RedAgainstEqualGreyAt5Hz", Square(5, red, grey_as_red), 1, 0, 5, 0, false, false},
      {"SquareAt5HzOnAFifth", Square(5, white, black), 0.2, 5, 0, 0.2, false, true},
      {"SquareAt5HzOnAThird", Square(5, white, black), 0.33, 5, 0, 0.33, false, false},
  };
}

class KnownSignals : public ::testing::TestWithParam<Signal> {};

TEST_P(KnownSignals, GiveTheirFlashCounts) {
  const Signal& signal = GetParam();
  constexpr int kPixels = 100;
  const int flashing = static_cast<int>(std::lround(signal.flashing_share * kPixels));
  std::vector<std::uint8_t> indices(kPixels, 0);
  for (int p = 0; p < flashing; ++p) indices[p] = 1;
  FlashAnalyser analyser(kPixels, kFps);
  double largest_step = 0;
  double previous = -1;
  for (int frame = 0; frame < 4 * kFps; ++frame) {
    Palette8 palette{};
    palette[1] = signal.color(frame / kFps);
    const double luminance = LightOf(palette[1]).luminance;
    if (previous >= 0) largest_step = std::max(largest_step, std::abs(luminance - previous));
    previous = luminance;
    analyser.AddFrame(indices.data(), palette);
  }
  const FlashReport report = analyser.Report();
  EXPECT_EQ(report.frames, 240);
  EXPECT_DOUBLE_EQ(report.max_flashes, signal.max_flashes);
  EXPECT_DOUBLE_EQ(report.max_red_flashes, signal.max_red_flashes);
  EXPECT_NEAR(report.share_over, signal.share_over, 1e-9);
  EXPECT_EQ(report.UnderThresholdsEverywhere(), signal.under_everywhere);
  EXPECT_EQ(report.UnderAreaLimit(), signal.under_area_limit);
  // Pixels that never change never flash.
  for (int p = flashing; p < kPixels; ++p) EXPECT_EQ(report.flashes[p], 0) << p;
  if (signal.name == "SlowLargeSineAt5Hz") {
    EXPECT_LT(largest_step, kLuminanceSwing);
  }
  if (signal.max_flashes > 0) {
    // Over the whole run, a little below the peak: the first swing has no start.
    EXPECT_NEAR(report.flash_rate[0], signal.max_flashes, 0.2 * signal.max_flashes);
  }
}

INSTANTIATE_TEST_SUITE_P(FlashAnalyser, KnownSignals, ::testing::ValuesIn(Signals()),
                         [](const auto& info) { return info.param.name; });

TEST(FlashAnalyser, RelativeLuminanceAndTheRedMeasure) {
  EXPECT_NEAR(LightOf(Rgb8{255, 255, 255}).luminance, 1.0, 1e-6);
  EXPECT_NEAR(LightOf(Rgb8{0, 0, 0}).luminance, 0.0, 1e-9);
  EXPECT_NEAR(LightOf(Rgb8{255, 0, 0}).luminance, 0.2126, 1e-6);
  EXPECT_NEAR(LightOf(Rgb8{0, 255, 0}).luminance, 0.7152, 1e-6);
  EXPECT_NEAR(LightOf(Rgb8{128, 128, 128}).luminance, 0.2158605, 1e-6);
  EXPECT_NEAR(LightOf(Rgb8{255, 0, 0}).red, 320, 1e-3);
  EXPECT_NEAR(LightOf(Rgb8{128, 0, 0}).red, 320 * 0.2158605, 1e-3);
  // Orange is less red; grey, green and white are not red at all.
  EXPECT_NEAR(LightOf(Rgb8{255, 128, 0}).red, 320 * (1 - 0.2158605), 1e-3);
  EXPECT_EQ(LightOf(Rgb8{128, 128, 128}).red, 0);
  EXPECT_EQ(LightOf(Rgb8{0, 255, 0}).red, 0);
  EXPECT_EQ(LightOf(Rgb8{255, 255, 255}).red, 0);
}

// Scenes of the program. Each run draws the scene, then follows 4 s of the
// phase: a gentle palette comes round in 2.6 s, so every one-second window of
// the turn is seen.
constexpr int kSeedsPerGroup = 5;

class GentleScenes : public ::testing::TestWithParam<int> {};

TEST_P(GentleScenes, RotateAndSweepUnderTheThresholds) {
  for (int k = 0; k < kSeedsPerGroup; ++k) {
    const auto seed = static_cast<std::uint32_t>(GetParam() * kSeedsPerGroup + k + 1);
    for (const ScenePhase phase : {ScenePhase::kRotating, ScenePhase::kSweeping}) {
      const FlashReport report = AnalyseScene({seed, 1, phase, Pace::kGentle, 4});
      EXPECT_LE(report.max_flashes, kFlashesPerSecondAllowed)
          << "seed " << seed << " " << ScenePhaseName(phase);
      EXPECT_LE(report.max_red_flashes, kFlashesPerSecondAllowed)
          << "seed " << seed << " " << ScenePhaseName(phase);
      EXPECT_EQ(report.share_over, 0);
      // The bands still flow.
      EXPECT_GT(report.changing_share, 0.9) << "seed " << seed << " " << ScenePhaseName(phase);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FirstScenesOf50Seeds, GentleScenes, ::testing::Range(0, 10));

// A later scene drawn over the one before: each drawn pixel changes at once,
// one swing more in its second. Seeds whose second drawing had pixels at 3.5
// flashes a second when a step took 14 retraces.
TEST(GentlePace, DrawsLaterScenesUnderTheThresholds) {
  for (const std::uint32_t seed : {1u, 7u, 12u, 13u, 14u}) {
    const FlashReport report = AnalyseScene({seed, 2, ScenePhase::kDrawing, Pace::kGentle, 4});
    EXPECT_TRUE(report.UnderThresholdsEverywhere())
        << "seed " << seed << ": " << report.max_flashes << ", red " << report.max_red_flashes;
  }
}

TEST(OriginalPace, FlashesOverTheWholePicture) {
  for (const ScenePhase phase : {ScenePhase::kRotating, ScenePhase::kSweeping}) {
    const FlashReport report = AnalyseScene({1, 1, phase, Pace::kOriginal, 2});
    EXPECT_GT(report.max_flashes, 5) << ScenePhaseName(phase);
    EXPECT_GT(report.share_over, 0.9) << ScenePhaseName(phase);
    EXPECT_FALSE(report.UnderAreaLimit());
    EXPECT_EQ(report.changing_share, 1);
  }
}

TEST(SceneAnalysis, FollowsTheDrawingOfALaterScene) {
  // The third scene's drawing: its rows come one per step, and what is drawn
  // moves at once.
  const FlashReport report = AnalyseScene({1, 3, ScenePhase::kDrawing, Pace::kOriginal, 1});
  EXPECT_EQ(report.frames, 70);
  EXPECT_GT(report.max_flashes, 3);
  // Row 100 is drawn after the first second: until then it shows the second
  // scene's picture, which the new colours move too.
  EXPECT_EQ(report.changing_share, 1);
}

// A loop written at the gentle pace shows the fades: every third retrace of
// one period, the step's own registers every sixth frame, and it stays under
// the thresholds played over and over at its own frame rate.
TEST(GentlePace, LoopsShowTheFadesUnderTheThresholds) {
  const testing::ScratchDirectory dir;
  for (const RecordPhase phase : {RecordPhase::kRotating, RecordPhase::kSweeping}) {
    SCOPED_TRACE(phase == RecordPhase::kRotating ? "rotating" : "sweeping");
    const auto path = dir.path() / "loop.gif";
    ExportPicture({.what = ExportKind::kLoop,
                   .where = path,
                   .pace = Pace::kGentle,
                   .phase = phase,
                   .scene = 2,
                   .seed = 7u});
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    constexpr int kFramesAStep = 18 / 3;
    ASSERT_EQ(gif->ImageCount, 10 * kFramesAStep);
    std::vector<Palette8> palettes;
    for (int i = 0; i < gif->ImageCount; ++i) {
      GraphicsControlBlock control;
      ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
      EXPECT_EQ(control.DelayTime, 4);
      const SavedImage& frame = gif->SavedImages[i];
      const ColorMapObject* map =
          frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
      Palette8 palette{};
      for (int c = 0; c < map->ColorCount && c < 256; ++c) {
        palette[c] = {map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue};
      }
      palettes.push_back(palette);
    }
    const auto same = [](const Rgb8& a, const Rgb8& b) {
      return a.red == b.red && a.green == b.green && a.blue == b.blue;
    };
    // A step's own registers: each the next step's one register on.
    for (int step = 0; step < 10; ++step) {
      const Palette8& a = palettes[step * kFramesAStep];
      const Palette8& b = palettes[((step + 1) % 10) * kFramesAStep];
      int forward = 0;
      int back = 0;
      for (int r = 1; r <= 10; ++r) {
        forward += same(a[r], b[r % 10 + 1]);
        back += same(a[r], b[(r + 8) % 10 + 1]);
      }
      EXPECT_TRUE(forward == 10 || back == 10) << "step " << step;
      // In between, colours between the two.
      const Palette8& middle = palettes[step * kFramesAStep + kFramesAStep / 2];
      int between = 0;
      for (int r = 1; r <= 10; ++r) between += !same(middle[r], a[r]) && !same(middle[r], b[r]);
      EXPECT_GT(between, 0) << "step " << step;
    }
    FlashAnalyser analyser(kFramebufferSize, 100.0 / 4);
    for (int turn = 0; turn < 3; ++turn) {
      for (int i = 0; i < gif->ImageCount; ++i)
        analyser.AddFrame(gif->SavedImages[i].RasterBits, palettes[i]);
    }
    EXPECT_TRUE(analyser.Report().UnderThresholdsEverywhere()) << analyser.Report().max_flashes;
    DGifCloseFile(gif, &error);
  }
}

}  // namespace
}  // namespace zeltran::flash
