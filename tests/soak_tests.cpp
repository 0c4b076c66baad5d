// A short soak: the whole program through 150 scenes, each drawn in full and
// animated a few steps, on the headless PC with the virtual clock. A scene may
// hold no resource beyond its own, so the resident memory stays flat. The run
// keeps no event log (see tools/soak_run.h): the memory measured is the
// program's and the platform's.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/exit_codes.h"
#include "soak_run.h"

namespace zeltran::testing {
namespace {

constexpr std::int64_t kMiB = 1 << 20;

TEST(Soak, ResidentMemoryStaysFlatOver150Scenes) {
  constexpr int kScenes = 150;
  constexpr int kSteps = 3;
  const soak::SoakResult result = soak::RunScenes(kScenes, 20, 0x2A1E0C07u, kSteps);
  EXPECT_EQ(result.exit.exit_code, kExitOk) << result.exit.message;
  EXPECT_EQ(result.scenes_started, kScenes);
  EXPECT_EQ(result.scenes_drawn_in_full, kScenes);
  EXPECT_EQ(result.rotation_steps_after_drawing, kScenes * kSteps);
  EXPECT_EQ(result.sweep_steps, kScenes * kSteps);
  ASSERT_GT(result.resident_at_checkpoint, 0) << "/proc/self/statm is unreadable";
  ASSERT_GT(result.resident_at_end, 0);
  const std::int64_t growth = result.resident_at_end - result.resident_at_checkpoint;
  RecordProperty("resident_after_scene_20", static_cast<int>(result.resident_at_checkpoint));
  RecordProperty("resident_after_scene_150", static_cast<int>(result.resident_at_end));
  EXPECT_LT(growth, 2 * kMiB) << "resident memory grew by " << growth << " bytes over "
                              << kScenes - 20 << " scenes";
}

// The measurement itself: 64 KiB kept per scene shows up as growth.
TEST(Soak, TheMeasurementSeesMemoryKeptPerScene) {
  constexpr int kScenes = 40;
  std::vector<std::vector<std::uint8_t>> kept;
  kept.reserve(kScenes);
  const soak::SoakResult result = soak::RunScenes(kScenes, 5, 0x2A1E0C07u, 1, [&](int) {
    kept.emplace_back(64 * 1024, std::uint8_t{1});  // filled, so its pages are resident
  });
  EXPECT_EQ(result.exit.exit_code, kExitOk);
  EXPECT_EQ(result.scenes_started, kScenes);
  EXPECT_GT(result.resident_at_end - result.resident_at_checkpoint, 3 * kMiB / 2);
}

}  // namespace
}  // namespace zeltran::testing
