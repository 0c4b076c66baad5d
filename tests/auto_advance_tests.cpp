// The stand-in person of --advance and the screensaver, on the headless
// machine with the virtual clock: it types its key at the set times, the
// scenes follow one another, ESC never comes, and a person's Pause holds the
// count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "advance/auto_advance.h"
#include "advance/scene_tracker.h"
#include "platform/exit_codes.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#include "test_support.h"

namespace zeltran {
namespace {

using namespace std::chrono_literals;
using zeltran::testing::GraphicsFont;

// A scene as the program lived it: when its drawing was complete, and when
// the keys that ended its rotation and its sweep were read.
struct SceneTimes {
  Nanoseconds drawn{-1};
  Nanoseconds rotation_key{-1};
  Nanoseconds sweep_key{-1};
};

struct AdvancedRun {
  ProgramExit exit;
  Nanoseconds notice_shown{-1};
  Nanoseconds notice_key{-1};
  std::vector<SceneTimes> scenes;  // the complete ones
  std::vector<int> characters;     // every character read
};

// The whole program for `limit` of machine time with the advance's `times`
// and a person's `script`.
AdvancedRun RunAdvancing(AdvanceTimes times, std::vector<ScriptedInput> script, Nanoseconds limit) {
  VirtualClock clock;
  Keyboard keyboard;
  HeadlessFrontend frontend(std::move(script), limit);
  AdvancedRun run;
  SceneTimes scene;
  bool in_scene = false;
  bool rows_seen = false;  // PixelY still holds the last scene's end until the drawing starts
  run.exit = RunWithAdvance(
      clock, keyboard, frontend, MachineOptions{0x2A1E0C07u, GraphicsFont()}, times,
      [&](const PlatformEvent& event) {
        if (event.call == PlatformCall::kSetVideoMode && run.notice_shown < 0ns) {
          run.notice_shown = event.time;
        }
        if (event.call == PlatformCall::kRandomBelow && !in_scene) {
          in_scene = true;
          rows_seen = false;
          scene = {};
        }
        if (in_scene && PixelY <= MaxY) rows_seen = true;
        if (rows_seen && scene.drawn < 0ns && PixelY > MaxY) scene.drawn = event.time;
        if (event.call != PlatformCall::kReadChar) return;
        run.characters.push_back(event.result);
        if (event.result != AutoAdvance::kKey.character) return;  // a person's
        if (!in_scene) {
          if (run.notice_key < 0ns) run.notice_key = event.time;
        } else if (scene.rotation_key < 0ns) {
          scene.rotation_key = event.time;
        } else {
          scene.sweep_key = event.time;
          run.scenes.push_back(scene);
          in_scene = false;
        }
      },
      ZeltranMain);
  return run;
}

// Machine time between the key falling due and the program reading it: the
// step it is in (a retrace at most) and a drain.
constexpr Nanoseconds kSlack = 20ms;

void ExpectAfter(Nanoseconds from, Nanoseconds to, Nanoseconds wanted, const char* what) {
  EXPECT_GE(to - from, wanted) << what;
  EXPECT_LE(to - from, wanted + kSlack) << what;
}

TEST(AutoAdvanceTest, PhasesEndAtTheSetTimesAndScenesFollow) {
  const AdvanceTimes times{2s, 10s, 4s};
  const AdvancedRun run = RunAdvancing(times, {}, 120s);
  EXPECT_EQ(run.exit.exit_code, kExitTimeLimit) << run.exit.message;
  ExpectAfter(run.notice_shown, run.notice_key, times.notice, "notice");
  // Each scene takes a few seconds to draw, then 10 + 4.
  ASSERT_GE(run.scenes.size(), 5u);
  for (const SceneTimes& scene : run.scenes) {
    ASSERT_GE(scene.drawn, 0ns) << "the drawing was not completed";
    ExpectAfter(scene.drawn, scene.rotation_key, times.rotating, "rotation");
    ExpectAfter(scene.rotation_key, scene.sweep_key, times.sweeping, "sweep");
  }
  for (const int character : run.characters) EXPECT_EQ(character, AutoAdvance::kKey.character);
}

// A person's keys still count: one in the drawing ends it, and the rotation's
// time runs from then; a Pause in the rotation holds its count, and the key
// that ends the Pause is not read.
TEST(AutoAdvanceTest, PersonsKeysAndPauseTakePrecedence) {
  const AdvanceTimes times{2s, 10s, 4s};
  const AdvancedRun plain = RunAdvancing(times, {}, 40s);
  ASSERT_FALSE(plain.scenes.empty());
  const Nanoseconds drawn = plain.scenes[0].drawn;

  struct Case {
    const char* name;
    std::vector<ScriptedInput> script;
    Nanoseconds rotation_from;  // when the rotation's count begins
    Nanoseconds held;           // how long a Pause holds it
  };
  const Nanoseconds mid_drawing = plain.notice_key + (drawn - plain.notice_key) / 2;
  const std::vector<Case> cases = {
      {"pause",
       {ScriptedInput::Pause(drawn + 3s), ScriptedInput::Key(drawn + 10s, 'x')},
       drawn,
       7s},
      {"key while drawing", {ScriptedInput::Key(mid_drawing, 'x')}, mid_drawing, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AdvancedRun run = RunAdvancing(times, c.script, 60s);
    ASSERT_GE(run.scenes.size(), 2u);
    const SceneTimes& first = run.scenes[0];
    for (const int character : run.characters) EXPECT_NE(character, testing::kEsc);
    // The rotation ends its time after it began, plus the Pause.
    EXPECT_GE(first.rotation_key - c.rotation_from, times.rotating + c.held);
    EXPECT_LE(first.rotation_key - c.rotation_from, times.rotating + c.held + 2 * kSlack);
    ExpectAfter(first.rotation_key, first.sweep_key, times.sweeping, "sweep");
    ExpectAfter(run.scenes[1].drawn, run.scenes[1].rotation_key, times.rotating, "next rotation");
  }
}

}  // namespace
// Asked for the next scene (a wallpaper's --next-scene) in any phase, even
// without --advance, the stand-in person ends what remains of the scene at
// once, and the next one is drawn whole: no key of ours is left to cut it
// short, and none comes after it.
TEST(AutoAdvanceTest, NextSceneAskedInAnyPhaseBeginsItDrawnWhole) {
  struct Case {
    const char* name;
    SceneTracker::Stage stage;  // asked once the program is here, after `after`
    Nanoseconds after;
    std::vector<ScriptedInput> script;  // a person's keys that lead there
    int scene;                          // the scene asked in
  };
  const Case cases[] = {
      {"the notice", SceneTracker::Stage::kNotice, 0s, {}, 0},
      {"the drawing", SceneTracker::Stage::kDrawing, 2s, {ScriptedInput::Key(1s, ' ')}, 1},
      {"the rotation", SceneTracker::Stage::kRotating, 15s, {ScriptedInput::Key(1s, ' ')}, 1},
      {"the sweep",
       SceneTracker::Stage::kSweeping,
       21s,
       {ScriptedInput::Key(1s, ' '), ScriptedInput::Key(20s, ' ')},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    Keyboard keyboard;
    HeadlessFrontend frontend(c.script, 60s);
    NextSceneRequest next_scene;
    SceneTracker tracker;
    std::optional<Nanoseconds> asked;
    std::optional<Nanoseconds> began;  // the next scene's first draw
    std::optional<Nanoseconds> drawn;  // and its drawing complete
    int rows_when_rotating = 0;
    int reads_after = 0;  // characters read once it began
    const ProgramExit exit = RunWithAdvance(
        clock, keyboard, frontend, MachineOptions{0x2A1E0C07u, GraphicsFont()}, std::nullopt,
        [&](const PlatformEvent& event) {
          tracker.Observe(event);
          if (!asked && event.time >= c.after && tracker.stage() == c.stage) {
            ASSERT_EQ(tracker.scene(), c.scene);
            next_scene.Ask();
            asked = event.time;
          }
          if (asked && !began && tracker.scene_began()) began = event.time;
          if (began && event.call == PlatformCall::kReadChar) ++reads_after;
          if (began && !drawn && tracker.stage() == SceneTracker::Stage::kRotating) {
            drawn = event.time;
            rows_when_rotating = tracker.rows();
          }
        },
        ZeltranMain, &next_scene);
    EXPECT_EQ(exit.exit_code, kExitTimeLimit) << exit.message;
    ASSERT_TRUE(asked);
    ASSERT_TRUE(began) << "the next scene never began";
    EXPECT_LE(*began - *asked, 1s) << "it takes a step of each phase at most";
    EXPECT_EQ(tracker.scene(), c.scene + 1) << "one scene on, no more";
    ASSERT_TRUE(drawn);
    EXPECT_EQ(rows_when_rotating, SceneTracker::kRowsPerDrawing) << "its drawing was cut short";
    EXPECT_EQ(reads_after, 0) << "a key was left over";
    EXPECT_EQ(tracker.stage(), SceneTracker::Stage::kRotating)
        << "without --advance it rests there";
  }
}

}  // namespace zeltran
