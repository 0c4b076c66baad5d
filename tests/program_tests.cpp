// Whole runs of the program on the headless PC with the virtual clock: the
// notice, the key flows through the three phases, Pause and Ctrl-Break.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "advance/scene_tracker.h"
#include "platform/exit_codes.h"
#include "platform/services.h"
#include "program/control/intro_screen.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#include "test_support.h"

namespace zeltran::testing {
namespace {

// Character 0 makes this a key the program reads as two characters, first the 0 and then 0x3B, so
// a single press can act on two separate key reads.
constexpr Keystroke kF1{0, 0x3B};

ScriptedInput Key(std::chrono::milliseconds at, std::uint8_t character, std::uint8_t scan = 0) {
  return ScriptedInput::Key(at, character, scan);
}
ScriptedInput Key(std::chrono::milliseconds at, Keystroke keystroke) {
  return ScriptedInput::Key(at, keystroke.character, keystroke.scan_code);
}

// What each scene of a run did, followed live from the platform calls.
struct SceneRecord {
  int rows_drawn = 0;      // PixelY when the scene ended
  int rotation_steps = 0;  // while drawing and in the Rotating phase
  int sweep_steps = 0;
};

// Runs the whole program against a script of input and splits the platform calls into scenes as
// they happen. The event hook captures this object's address, so an instance must stay where it
// was built. A test that assigns its own pc.on_event replaces Follow, and scenes then stays empty.
class ProgramRun {
 public:
  // The limit ends runs whose script never quits the program; such a run returns kExitTimeLimit
  // instead of hanging the test.
  explicit ProgramRun(std::vector<ScriptedInput> script,
                      std::optional<Nanoseconds> limit = std::chrono::seconds(60))
      : pc(std::move(script), limit) {
    pc.on_event = [this](const PlatformEvent& event, Keyboard&) { Follow(event); };
  }

  ProgramExit Run() {
    const ProgramExit exit = pc.Run(ZeltranMain);
    // Follow fills in a scene's row count only when the next scene begins, so the last one has to
    // be closed here.
    if (!scenes.empty()) scenes.back().rows_drawn = PixelY;
    return exit;
  }

  HeadlessPc pc;
  std::vector<SceneRecord> scenes;

 private:
  // Called for each platform event. A change in the counter's scene number closes the previous
  // record with the current PixelY and opens a new one.
  void Follow(const PlatformEvent& event) {
    const int scene = scene_counter_.scene();
    scene_counter_.Observe(event.call);
    if (scene_counter_.scene() != scene) {
      if (!scenes.empty()) scenes.back().rows_drawn = PixelY;
      scenes.emplace_back();
    }
    // A palette load is sorted by the call two places before it. With kPauseMs, some other call,
    // then kLoadDacBlock, it counts as a rotation step; with anything else in the kPauseMs place
    // it is a sweep step. Loads before the first scene are ignored.
    if (event.call == PlatformCall::kLoadDacBlock && !scenes.empty()) {
      (before_previous_ == PlatformCall::kPauseMs ? scenes.back().rotation_steps
                                                  : scenes.back().sweep_steps)++;
    }
    // This must be copied before previous_ is overwritten, or both would hold the same call and
    // the test for kPauseMs would look one call back instead of two.
    before_previous_ = previous_;
    previous_ = event.call;
  }

  SceneCounter scene_counter_;
  PlatformCall previous_ = PlatformCall::kSetVideoMode;
  PlatformCall before_previous_ = PlatformCall::kSetVideoMode;
};

TEST(Notice, FillsTheScreenWithoutScrolling) {
  ProgramRun run({});
  EXPECT_EQ(run.Run().exit_code, kExitTimeLimit);  // nobody pressed a key
  const AdapterSnapshot& shown = run.pc.frontend.last_shown();
  EXPECT_EQ(shown.mode, VideoMode::kText80x25);
  for (int row = 0; row < 25; ++row) {
    std::string line(kIntroLines[row]);
    // For a line of nothing but blanks find_last_not_of gives npos, and adding 1 wraps to 0, so
    // the whole line is erased and an empty row is expected.
    line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_EQ(TextRow(shown, row), line) << "row " << row;
    EXPECT_LT(kIntroLines[row].size(), 80u);
  }
  EXPECT_EQ(kIntroLines[24].size(), 77u);
  // The cursor stands right behind the 77 characters of the last line. A line end written after it
  // would have scrolled the first line away.
  EXPECT_EQ(shown.cursor_row, 24);
  EXPECT_EQ(shown.cursor_column, 77);
  EXPECT_EQ(shown.text[0].attribute, 0x07);
  EXPECT_TRUE(run.scenes.empty());
}

TEST(Notice, ABreakThereScrollsItUpAndEndsInTextMode) {
  ProgramRun run({ScriptedInput::Break(1s)});
  EXPECT_EQ(run.Run().exit_code, kExitBreak);
  const AdapterSnapshot& shown = run.pc.frontend.last_shown();
  EXPECT_EQ(shown.mode, VideoMode::kText80x25);
  EXPECT_EQ(TextRow(shown, 0), "");  // line 2 of the notice
  // The two characters of ^C fit in columns 77 and 78, so only the line end after them scrolls, by
  // one row: row 24 moves to 23 and row 1 to 0.
  EXPECT_EQ(TextRow(shown, 23), std::string(kIntroLines[24]) + "^C");
  EXPECT_EQ(TextRow(shown, 24), "");
  EXPECT_EQ(shown.cursor_row, 24);
  EXPECT_EQ(shown.cursor_column, 0);
  EXPECT_TRUE(run.scenes.empty());
}

TEST(Notice, AnyKeyGoesOnAndAWaitingKeyEndsItAtOnce) {
  // The first Esc only ends the notice. Then 'a' ends the drawing, 'b' the rotation, and the
  // second Esc, arriving in the sweep, ends the program.
  ProgramRun run({Key(0ms, kEsc), Key(1500ms, 'a'), Key(2000ms, 'b'), Key(2500ms, kEsc)});
  EXPECT_EQ(run.Run().exit_code, kExitOk);
  EXPECT_EQ(run.scenes.size(), 1u);
  EXPECT_LT(run.pc.events.back().time, 3s);
}

// A drawing that a key stopped after some rows.
constexpr int kPartial = -1;

struct FlowCase {
  const char* name;
  std::vector<ScriptedInput> script;
  int exit_code;
  // The length of this list is also the number of scenes the run must have.
  std::vector<int> rows_drawn;  // per scene: 0, 200 or kPartial
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
  // raw bytes of the struct.
  friend void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }
};

class KeyFlow : public ::testing::TestWithParam<FlowCase> {};

// The first scene starts just after 1 s; a row takes one frame (14.3 ms), so
// an undisturbed drawing ends near 3.9 s.
TEST_P(KeyFlow, EndsEachPhaseAsTheKeysSay) {
  const FlowCase& c = GetParam();
  ProgramRun run(c.script);
  const ProgramExit exit = run.Run();
  EXPECT_EQ(exit.exit_code, c.exit_code);
  // This has to be an ASSERT, because the loop below indexes c.rows_drawn by scene number.
  ASSERT_EQ(run.scenes.size(), c.rows_drawn.size());
  for (std::size_t i = 0; i < run.scenes.size(); ++i) {
    const SceneRecord& scene = run.scenes[i];
    if (c.rows_drawn[i] == kPartial) {
      EXPECT_GT(scene.rows_drawn, 0) << "scene " << i + 1;
      EXPECT_LT(scene.rows_drawn, 200) << "scene " << i + 1;
    } else {
      EXPECT_EQ(scene.rows_drawn, c.rows_drawn[i]) << "scene " << i + 1;
    }
    // Drawing gives a rotation step per row, so a count above rows_drawn shows that the Rotating
    // phase added at least one of its own. This holds for a scene of 0 rows too.
    EXPECT_GT(scene.rotation_steps, scene.rows_drawn) << "scene " << i + 1 << " rotated";
    EXPECT_GT(scene.sweep_steps, 0) << "scene " << i + 1 << " swept";
  }
  if (c.exit_code == kExitOk) {
    EXPECT_EQ(run.pc.frontend.last_shown().mode, VideoMode::kText80x25);
    EXPECT_EQ(LastKey, kEsc);
  }
}

// In each script the key at 1000 ms ends the notice, and a scene then takes one key per phase
// unless its drawing completes by itself. Thirteen one-character keys thus make 1 + 4 * 3, four
// scenes. In TwoQuickKeysSkipTheNextDrawing, 'd' ends the sweep and the Esc of the same instant is
// already waiting when the next drawing first looks. Case names become part of the test names, so
// they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Flows, KeyFlow,
    ::testing::Values(
        FlowCase{"ThreeKeysPerSceneWhileDrawing",
                 {Key(1000ms, 'a'), Key(1500ms, 'b'), Key(2000ms, 'c'), Key(2500ms, 'd'),
                  Key(3000ms, 'e'), Key(3500ms, 'f'), Key(4000ms, kEsc)},
                 kExitOk,
                 {kPartial, kPartial}},
        FlowCase{"TwoKeysAfterACompleteDrawing",
                 {Key(1000ms, 'a'), Key(5000ms, 'b'), Key(6000ms, 'c'), Key(10000ms, 'd'),
                  Key(11000ms, kEsc)},
                 kExitOk,
                 {200, 200}},
        FlowCase{"EscapeEndsOnlyTheSweep",
                 {Key(1000ms, kEsc), Key(1500ms, kEsc), Key(2000ms, kEsc), Key(2500ms, 'x'),
                  Key(3000ms, kEsc), Key(3500ms, kEsc), Key(4000ms, kEsc)},
                 kExitOk,
                 {kPartial, kPartial}},
        FlowCase{"OtherCharactersStartTheNextScene",
                 {Key(1000ms, 'a'), Key(1500ms, 'b'), Key(2000ms, 'c'), Key(2500ms, 'Q'),
                  Key(3000ms, 'e'), Key(3500ms, 'f'), Key(4000ms, 13), Key(4500ms, 'g'),
                  Key(5000ms, 'h'), Key(5500ms, 3), Key(6000ms, 'i'), Key(6500ms, 'j'),
                  Key(7000ms, kEsc)},
                 kExitOk,
                 {kPartial, kPartial, kPartial, kPartial}},
        // A two-character key is drained whole in Drawing and Rotating; in
        // Sweeping its 0 starts the next scene and its scan code stops that
        // scene's drawing before the first row.
        FlowCase{"TwoCharacterKeysInEveryPhase",
                 {Key(1000ms, 'a'), Key(1500ms, kF1), Key(2000ms, kF1), Key(2500ms, kF1),
                  Key(3000ms, 'b'), Key(3500ms, kEsc)},
                 kExitOk,
                 {kPartial, 0}},
        FlowCase{"TwoQuickKeysSkipTheNextDrawing",
                 {Key(1000ms, 'a'), Key(1500ms, 'b'), Key(2000ms, 'c'), Key(2500ms, 'd'),
                  Key(2500ms, kEsc), Key(3000ms, 'e'), Key(3500ms, kEsc)},
                 kExitOk,
                 {kPartial, 0}},
        FlowCase{
            "ABreakInTheSweepEndsInGraphicsMode",
            {Key(1000ms, 'a'), Key(1500ms, 'b'), Key(2000ms, 'c'), ScriptedInput::Break(2500ms)},
            kExitBreak,
            {kPartial}}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

TEST(SceneCycle, ACompleteDrawingAsksForKeys201Times) {
  ProgramRun run({Key(1000ms, 'a')}, 8s);
  int key_tests = 0;
  int loads = 0;
  int rows_at_last_drawing_test = -1;
  run.pc.on_event = [&](const PlatformEvent& event, Keyboard&) {
    // One read character means the notice is over and no later key has come. Each row brings one
    // palette load, so stopping at 200 loads leaves out the key test after the last row and those
    // of the Rotating phase.
    if (loads < 200 && event.call == PlatformCall::kKeyWaiting &&
        run.pc.Count(PlatformCall::kReadChar) == 1) {
      ++key_tests;
      rows_at_last_drawing_test = PixelY;
    }
    if (event.call == PlatformCall::kLoadDacBlock) ++loads;
  };
  EXPECT_EQ(run.Run().exit_code, kExitTimeLimit);
  EXPECT_EQ(key_tests, 200);  // one before each row; the 201st follows the last row
  EXPECT_EQ(rows_at_last_drawing_test, 199);
  EXPECT_EQ(PixelY, 200);
  EXPECT_GT(loads, 300);  // the Rotating phase went on without a key
  EXPECT_EQ(run.pc.Count(PlatformCall::kReadChar), 1);
}

TEST(SceneCycle, AKeyAtTheNoticeWithTwoCharactersLeavesTheFirstSceneUndrawn) {
  // The 0 of the first key ends the notice and its scan code stops the drawing before row one; 'a'
  // then ends the rotation and Esc the sweep.
  ProgramRun run({Key(1000ms, kF1), Key(2000ms, 'a'), Key(3000ms, kEsc)});
  bool all_black = true;
  run.pc.frontend.SetObserver([&](const AdapterSnapshot& shown) {
    if (shown.mode != VideoMode::kGraphics320x200) return;
    all_black = all_black && std::all_of(shown.framebuffer.begin(), shown.framebuffer.end(),
                                         [](std::uint8_t p) { return p == 0; });
    // Pixels of value 0 look black only while palette entry 0 is black, so both are checked in
    // each graphics picture.
    all_black = all_black && shown.dac[0] == ColorTriple{0, 0, 0};
  });
  EXPECT_EQ(run.Run().exit_code, kExitOk);
  ASSERT_EQ(run.scenes.size(), 1u);
  EXPECT_EQ(run.scenes[0].rows_drawn, 0);
  EXPECT_TRUE(all_black);
}

TEST(SceneCycle, PauseFreezesThePictureAndTheKeyThatEndsItIsLost) {
  // The drawing would end near 3.9 s; held from 2 s to 4 s, it ends near 5.9 s, just inside the 6
  // s limit. A shorter limit would break the check for 200 rows.
  ProgramRun run({Key(1000ms, 'a'), ScriptedInput::Pause(2000ms), Key(4000ms, 'p')}, 6s);
  std::optional<Nanoseconds> held_at;
  std::int16_t offset_at_pause = 0;
  int shown_while_held = 0;
  int calls_while_held = 0;
  run.pc.frontend.SetObserver([&](const AdapterSnapshot&) {
    // The first picture seen while paused sets held_at and the offset; only pictures after it are
    // counted.
    if (held_at) {
      ++shown_while_held;
    } else if (run.pc.keyboard.Paused()) {
      held_at = run.pc.clock.Now();  // the picture as it stands when the hold begins
      offset_at_pause = PaletteOffset;
    }
  });
  run.pc.on_event = [&](const PlatformEvent& event, Keyboard&) {
    if (held_at && event.time < 4s) ++calls_while_held;
  };
  EXPECT_EQ(run.Run().exit_code, kExitTimeLimit);
  ASSERT_TRUE(held_at.has_value());
  EXPECT_LT(*held_at, 2100ms);
  EXPECT_EQ(calls_while_held, 0);  // nothing moved until the key at 4 s
  EXPECT_GT(shown_while_held, 0);  // and then it went on
  EXPECT_NE(PaletteOffset, offset_at_pause);
  EXPECT_EQ(PixelY, 200);  // 'p' only ended the pause, not the drawing
}

TEST(SceneCycle, ABreakWhileDrawingLeavesThePictureWithCaretCInTheCorner) {
  const BitmapFont* font = GraphicsFont();
  if (font == nullptr) GTEST_SKIP() << "console-data's 8x8 font is not installed";
  ProgramRun run({Key(1000ms, 'a'), ScriptedInput::Break(2000ms)});
  EXPECT_EQ(run.Run().exit_code, kExitBreak);
  const AdapterSnapshot& shown = run.pc.frontend.last_shown();
  EXPECT_EQ(shown.mode, VideoMode::kGraphics320x200);
  for (int cell = 0; cell < 2; ++cell) {
    const int character = cell == 0 ? '^' : 'C';
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        // Both cells are compared pixel by pixel, background included: colour 7 where the font has
        // a dot, 0 elsewhere. For cell 1, x 3, y 2 the index is 2 * 320 + 8 + 3 = 651.
        EXPECT_EQ(shown.framebuffer[y * 320 + cell * 8 + x], font->Pixel(character, x, y) ? 7 : 0)
            << "cell " << cell << " (" << x << "," << y << ")";
      }
    }
  }
  // Row 20 lies below the 8 rows of text, and at 14.3 ms a row about 70 rows are drawn in the
  // second before the break.
  EXPECT_NE(shown.framebuffer[20 * 320 + 100], 0);  // the picture stays
}

}  // namespace
}  // namespace zeltran::testing
