// The picture at the window's resolution (--hires), headless on the virtual
// clock: scripted keys cut drawings short, and at every presented frame the
// picture handed over to the window's side must hold, band by band, the still
// of the scene that last drew that source row (index 0 where none has), while
// the colour registers stay those of the 320 x 200 frame. The scene behind
// each row is found here from the framebuffer itself, not from the tracker
// under test: a row that changes between two frames was drawn by the scene
// then running.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "advance/scene_tracker.h"
#include "export/export_driver.h"
#include "fieldengine/field_engine.h"
#include "fieldengine/scene_capture.h"
#include "live/mailbox_frontend.h"
#include "platform/exit_codes.h"
#include "presentation/hires_picture.h"
#include "presentation/indexed_conversion.h"
#include "presentation/screen_painter.h"
#include "program/control/scene_cycle.h"
#include "program/core/globals.h"
#include "scratch_directory.h"
#include "test_support.h"

namespace zeltran::testing {
namespace {

using std::chrono::milliseconds;
constexpr std::uint32_t kSeed = 0x2A1E0C07;
constexpr Keystroke kF1{0, 0x3B};

const ProgramProbe kProbe{CaptureScene, [] { return static_cast<int>(PixelY); }};

ScriptedInput Key(milliseconds at, std::uint8_t character = 'k', std::uint8_t scan = 0) {
  return ScriptedInput::Key(at, character, scan);
}

// Scene `scene` of the seed at `size`, as the still export makes it: the
// program drawn up to that scene on a PC of its own, then the field engine.
class Stills {
 public:
  explicit Stills(PixelSize size) : size_(size) {}
  const std::vector<std::uint8_t>& Of(int scene) {
    auto found = stills_.find(scene);
    if (found != stills_.end()) return found->second;
    ScratchDirectory dir;
    ExportPicture({.where = dir.path() / "still.png", .scene = scene, .seed = kSeed});
    const field_engine::SceneDescription description = CaptureScene();  // left by the export
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size_.width * size_.height));
    field_engine::EvaluateBand(description, size_.width, size_.height, 0, size_.height,
                               pixels.data());
    return stills_.emplace(scene, std::move(pixels)).first->second;
  }

 private:
  PixelSize size_;
  std::map<int, std::vector<std::uint8_t>> stills_;
};

struct ScriptCase {
  const char* name;
  std::vector<ScriptedInput> script;
  milliseconds run_for;
  int scenes;  // how many scenes the script starts
  // Rows of the last frame that must show each scene (a check on the script).
  std::vector<int> last_frame_owners_present;
};

struct HiresCase {
  ScriptCase script;
  PixelSize size;
  HiresPicture::Execution execution;
};

void PrintTo(const HiresCase& c, std::ostream* out) {
  *out << c.script.name << " at " << c.size.width << "x" << c.size.height;
}

class HiresCompositionTest : public ::testing::TestWithParam<HiresCase> {};

TEST_P(HiresCompositionTest, EveryFrameHoldsTheStillOfTheSceneThatDrewEachRow) {
  const HiresCase& param = GetParam();
  const PixelSize size = param.size;
  Stills stills(size);
  for (int scene = 1; scene <= param.script.scenes; ++scene) stills.Of(scene);

  HeadlessPc pc(param.script.script, param.script.run_for, kSeed);
  MailboxFrontend window(kProbe);
  HiresPicture picture(param.execution);
  picture.Resize(size);

  SceneCounter scenes;
  std::array<int, kScreenHeight> owner{};  // the oracle: 0 for none
  FramebufferArray previous{};
  int frames = 0;
  int mismatched_frames = 0;
  std::vector<std::uint8_t> expected(static_cast<std::size_t>(size.width * size.height));

  pc.on_event = [&](const PlatformEvent& event, Keyboard&) {
    window.ObserveCall(event);
    scenes.Observe(event.call);
  };
  pc.frontend.SetObserver([&](const AdapterSnapshot& snapshot) {
    if (snapshot.mode != VideoMode::kGraphics320x200) return;
    for (int row = 0; row < kScreenHeight; ++row) {
      const std::size_t at = static_cast<std::size_t>(row) * kScreenWidth;
      if (std::memcmp(&snapshot.framebuffer[at], &previous[at], kScreenWidth) != 0) {
        owner[static_cast<std::size_t>(row)] = scenes.scene();
      }
    }
    previous = snapshot.framebuffer;

    // The hand-over as the window gets it.
    window.Present(snapshot);
    SnapshotMailbox& mailbox = window.mailbox();
    ASSERT_TRUE(mailbox.TakeNewest());
    const PostedFrame& frame = mailbox.current();
    picture.Settle(frame.rows);
    ++frames;
    ASSERT_EQ(frame.snapshot.dac, snapshot.dac) << "frame " << frames;

    for (int y = 0; y < size.height; ++y) {
      const int source_row = field_engine::SourceRowOfOutputRow(y, size.width, size.height);
      const int scene = owner[static_cast<std::size_t>(source_row)];
      std::uint8_t* out = expected.data() + static_cast<std::size_t>(y) * size.width;
      if (scene == 0) {
        std::memset(out, 0, static_cast<std::size_t>(size.width));
      } else {
        std::memcpy(out, stills.Of(scene).data() + static_cast<std::size_t>(y) * size.width,
                    static_cast<std::size_t>(size.width));
      }
    }
    ASSERT_EQ(picture.size(), size);
    const auto shown = picture.pixels();
    if (!std::equal(shown.begin(), shown.end(), expected.begin()) && ++mismatched_frames <= 3) {
      int first_bad = 0;
      while (std::memcmp(shown.data() + first_bad * size.width,
                         expected.data() + first_bad * size.width,
                         static_cast<std::size_t>(size.width)) == 0) {
        ++first_bad;
      }
      const int source_row = field_engine::SourceRowOfOutputRow(first_bad, size.width, size.height);
      ADD_FAILURE() << "frame " << frames << ": output row " << first_bad << " (source row "
                    << source_row << ", drawn by scene " << owner[source_row] << ") differs";
    }
  });

  const ProgramExit exit = pc.Run(ZeltranMain);
  EXPECT_EQ(exit.exit_code, kExitTimeLimit) << exit.message;
  EXPECT_EQ(scenes.scene(), param.script.scenes);
  EXPECT_GT(frames, 100);
  EXPECT_EQ(mismatched_frames, 0);
  for (const int scene : param.script.last_frame_owners_present) {
    EXPECT_NE(std::find(owner.begin(), owner.end(), scene), owner.end())
        << "no row of scene " << scene << " left at the end: the script tests less than it says";
  }
}

// The notice's key at 100 ms; a whole drawing takes about 2.9 s.
const ScriptCase kScripts[] = {
    {"ThreeKeysWhileDrawing",
     // Three keys within one row: the drawing ends and all three are drained.
     {Key(100ms), Key(1000ms), Key(1003ms), Key(1006ms), Key(1400ms), Key(1600ms), Key(2300ms),
      Key(2500ms), Key(2700ms), Key(3000ms)},
     3500ms,
     3,
     {1, 2, 3}},
    {"KeyBeforeTheFirstRow",
     // F1 ends the sweep with its first character; its second is waiting when
     // scene 2 starts, so scene 2 draws no row at all.
     {Key(100ms), Key(1200ms), Key(1400ms), Key(1600ms, kF1.character, kF1.scan_code), Key(2000ms),
      Key(2200ms), Key(2800ms)},
     3200ms,
     3,
     {1, 3}},
    {"TwoQuickKeysAfterTheSweep",
     // Scene 1 whole; 40 ms apart, the second key ends scene 3 after a few
     // rows; 1 ms apart, it ends scene 4 before its first.
     {Key(100ms), Key(3200ms), Key(3400ms), Key(4000ms), Key(4200ms), Key(4400ms), Key(4440ms),
      Key(4700ms), Key(4900ms), Key(4901ms)},
     5300ms,
     4,
     {1, 2, 3}},
};

std::vector<HiresCase> HiresCases() {
  std::vector<HiresCase> cases;
  const PixelSize sizes[] = {{640, 480}, {800, 450}, {500, 500}, {64, 40}};
  for (const ScriptCase& script : kScripts) {
    for (const PixelSize size : sizes) {
      cases.push_back({script, size, HiresPicture::Execution::kSynchronous});
    }
    cases.push_back({script, {640, 480}, HiresPicture::Execution::kBackground});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, HiresCompositionTest, ::testing::ValuesIn(HiresCases()), [](const auto& info) {
      const HiresCase& c = info.param;
      return std::string(c.script.name) + "_" + std::to_string(c.size.width) + "x" +
             std::to_string(c.size.height) +
             (c.execution == HiresPicture::Execution::kBackground ? "_Background" : "");
    });

// ---------------------------------------------------------------------------
// A new size while the old picture stays on show.

// A band function that holds every band until the test lets it go.
struct BandGate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<int> started{0};
};
BandGate* gate = nullptr;

void GatedBand(const field_engine::SceneDescription& scene, int width, int height, int first_row,
               int row_count, std::uint8_t* indices) {
  ++gate->started;
  std::unique_lock lock(gate->mutex);
  gate->opened.wait(lock, [] { return gate->open; });
  lock.unlock();
  field_engine::EvaluateBand(scene, width, height, first_row, row_count, indices);
}

TEST(HiresPictureTest, KeepsTheOldSizeOnShowUntilTheNewOneIsComplete) {
  BandGate local_gate;
  gate = &local_gate;
  DrawnRows rows;
  field_engine::SceneDescription scene;
  scene.point_count = 2;
  scene.point_x = {40, 250};
  scene.point_y = {30, 170};
  scene.ring_width = 3.5;
  for (int row = 0; row < kScreenHeight; row += 2) {
    rows.scene_serial[static_cast<std::size_t>(row)] = 1;
    rows.scene[static_cast<std::size_t>(row)] = scene;
  }
  {
    HiresPicture picture(HiresPicture::Execution::kBackground, GatedBand);
    picture.Resize({320, 240});
    picture.Update(rows);
    {
      const std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->opened.notify_all();
    picture.Settle(rows);
    const std::vector<std::uint8_t> small(picture.pixels().begin(), picture.pixels().end());
    {
      const std::lock_guard lock(gate->mutex);
      gate->open = false;
    }

    picture.Resize({640, 480});
    EXPECT_FALSE(picture.Update(rows));
    picture.TakeChangedRows();
    EXPECT_EQ(picture.size(), (PixelSize{320, 240}));
    EXPECT_FALSE(picture.Settled());
    EXPECT_TRUE(std::equal(small.begin(), small.end(), picture.pixels().begin()));
    {
      const std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->opened.notify_all();
    picture.Settle(rows);
    EXPECT_EQ(picture.size(), (PixelSize{640, 480}));
    const field_engine::RowRange changed = picture.TakeChangedRows();
    EXPECT_EQ(changed.first, 0);
    EXPECT_EQ(changed.end, 480);

    std::vector<std::uint8_t> expected(640 * 480);
    field_engine::EvaluateBand(scene, 640, 480, 0, 480, expected.data());
    for (int y = 0; y < 480; ++y) {
      const int source_row = field_engine::SourceRowOfOutputRow(y, 640, 480);
      if (source_row % 2 != 0) std::memset(&expected[static_cast<std::size_t>(y) * 640], 0, 640);
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), picture.pixels().begin()));
  }
  gate = nullptr;
}

// ---------------------------------------------------------------------------
// The painter with the picture drawn anew: where a wallpaper and the window
// put it.

TEST(PainterRedrawnTest, AWallpaperFillsItsMonitorAndTheWindowKeeps4To3) {
  // The first scene drawn whole, rotating: every row its own.
  HeadlessPc pc({Key(100ms)}, 3500ms, kSeed);
  MailboxFrontend window(kProbe);
  pc.on_event = [&](const PlatformEvent& event, Keyboard&) { window.ObserveCall(event); };
  pc.frontend.SetObserver([&](const AdapterSnapshot& snapshot) { window.Present(snapshot); });
  ASSERT_EQ(pc.Run(ZeltranMain).exit_code, kExitTimeLimit);
  SnapshotMailbox& mailbox = window.mailbox();
  ASSERT_TRUE(mailbox.TakeNewest());
  const PostedFrame& frame = mailbox.current();
  ASSERT_EQ(frame.snapshot.mode, VideoMode::kGraphics320x200);
  ASSERT_TRUE(std::all_of(frame.rows.scene_serial.begin(), frame.rows.scene_serial.end(),
                          [](std::uint32_t serial) { return serial == 1; }));

  struct Case {
    const char* what;
    PictureSource source;
    PixelRect place;  // where the still of its size goes; black elsewhere
  };
  constexpr PixelSize kOutput{800, 450};
  const Case cases[] = {
      {"a wallpaper, cropped as --render --size crops",
       PictureSource::kRedrawnFilling,
       {0, 0, 800, 450}},
      {"--hires, between bars", PictureSource::kRedrawn, {100, 0, 600, 450}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stills stills({c.place.width, c.place.height});
    const std::vector<std::uint8_t>& still = stills.Of(1);
    ScreenPainter painter(
        *GraphicsFont(), {.picture = c.source, .execution = HiresPicture::Execution::kSynchronous});
    painter.Follow(frame.snapshot, frame.rows, kOutput);
    EXPECT_EQ(painter.Place(frame.snapshot.mode, kOutput), c.place);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kOutput.width * kOutput.height));
    painter.Paint(frame.snapshot, 0, kOutput, {pixels.data(), kOutput.width, {0, 0, 800, 450}});
    const ArgbPalette palette = ArgbPaletteFromDac(frame.snapshot.dac);
    int mismatched = 0;
    for (int y = 0; y < kOutput.height; ++y) {
      for (int x = 0; x < kOutput.width; ++x) {
        const int px = x - c.place.x;
        const int py = y - c.place.y;
        const bool inside = px >= 0 && px < c.place.width && py >= 0 && py < c.place.height;
        const std::uint32_t expected =
            inside ? palette[still[static_cast<std::size_t>(py * c.place.width + px)]]
                   : 0xFF000000u;
        mismatched += pixels[static_cast<std::size_t>(y * kOutput.width + x)] != expected;
      }
    }
    EXPECT_EQ(mismatched, 0);
  }
}

// ---------------------------------------------------------------------------
// The CPU's conversion through the colour registers.

TEST(HiresPictureTest, ASizeBeyondTheEngineKeepsItsShape) {
  struct Case {
    PixelSize asked;
    PixelSize made;
  };
  const Case cases[] = {
      {{20000, 100}, {16384, 82}},  // too wide: both sides shrink together
      {{100, 30000}, {55, 16384}},  // too tall
      {{8, 8}, {16, 16}},           // below the engine's smallest side
  };
  for (const Case& c : cases) {
    HiresPicture picture(HiresPicture::Execution::kSynchronous);
    picture.Resize(c.asked);
    EXPECT_EQ(picture.size(), c.made) << c.asked.width << "x" << c.asked.height;
  }
}

TEST(IndexedConverterTest, EveryTargetPixelTakesTheColourOfTheSourcePixelUnderItsCentre) {
  struct Case {
    PixelSize source;
    PixelSize target;
    int pitch;
    int threads;
  };
  const Case cases[] = {
      {{1280, 960}, {1280, 960}, 1280, 0},  // the usual: one to one
      {{1280, 960}, {1280, 960}, 1300, 2},
      {{640, 480}, {1280, 960}, 1280, 2},  // a new size not ready yet
      {{1440, 1080}, {1024, 768}, 1030, 0},
      {{7, 5}, {3, 2}, 3, 1},
  };
  ArgbPalette palette{};
  for (int i = 0; i < kDacRegisterCount; ++i) {
    palette[static_cast<std::size_t>(i)] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x010305);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target.width) + "x" + std::to_string(c.target.height));
    std::vector<std::uint8_t> source(static_cast<std::size_t>(c.source.width * c.source.height));
    for (std::size_t i = 0; i < source.size(); ++i)
      source[i] = static_cast<std::uint8_t>(i * 13 + i / 7);
    std::vector<std::uint32_t> target(static_cast<std::size_t>(c.pitch * c.target.height),
                                      0xDEADBEEF);
    IndexedConverter converter(c.threads);
    converter.Convert(source, c.source, palette, {target.data(), c.target, c.pitch});
    int wrong = 0;
    for (int y = 0; y < c.target.height; ++y) {
      const int sy = static_cast<int>((y + 0.5) * c.source.height / c.target.height);
      for (int x = 0; x < c.pitch; ++x) {
        const std::uint32_t got = target[static_cast<std::size_t>(y * c.pitch + x)];
        if (x >= c.target.width) {
          wrong += got != 0xDEADBEEF;
          continue;
        }
        const int sx = static_cast<int>((x + 0.5) * c.source.width / c.target.width);
        wrong += got != palette[source[static_cast<std::size_t>(sy * c.source.width + sx)]];
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace zeltran::testing
