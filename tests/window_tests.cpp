// The window front end: its parts on their own, then the real zeltran binary
// in a window on Xvfb, driven with xdotool and looked at with XGetImage, with
// its exit codes collected within bounded times.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "advance/scene_tracker.h"
#include "export/atomic_file.h"
#include "frontends/window/screenshot.h"
#include "live/snapshot_mailbox.h"
#include "platform/machine.h"
#include "platform/psf_font.h"
#include "presentation/frame_conversion.h"
#include "presentation/geometry.h"
#include "presentation/picture_scaler.h"
#include "presentation/text_renderer.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "process_support.h"
#include "scratch_directory.h"
#include "x_test_support.h"

extern char** environ;

namespace zeltran {
namespace {

// An indexed PNG as written by F12 or a sized still: the colour indices and
// the palette.
struct IndexedImage {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int color_type = -1;
  std::vector<std::uint8_t> pixels;
  png_color palette[256] = {};
  int palette_size = 0;
  std::uint32_t Rgb(std::size_t i) const {
    const png_color colour = palette[pixels[i]];
    return static_cast<std::uint32_t>(colour.red) << 16 | colour.green << 8 | colour.blue;
  }
};

// Owns nothing with a destructor, so that libpng's longjmp back here is fine.
bool ReadIndexedGuarded(std::FILE* stream, png_structp png, png_infop info, PixelSize size,
                        IndexedImage* out) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, stream);
  png_read_info(png, info);
  int bit_depth = 0;
  png_get_IHDR(png, info, &out->width, &out->height, &bit_depth, &out->color_type, nullptr, nullptr,
               nullptr);
  if (out->width != static_cast<png_uint_32>(size.width) ||
      out->height != static_cast<png_uint_32>(size.height) || bit_depth != 8 ||
      out->color_type != PNG_COLOR_TYPE_PALETTE) {
    return false;
  }
  png_colorp palette = nullptr;
  if (png_get_PLTE(png, info, &palette, &out->palette_size) == 0) return false;
  std::memcpy(out->palette, palette,
              sizeof(png_color) * static_cast<std::size_t>(out->palette_size));
  out->pixels.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
  for (int y = 0; y < size.height; ++y) {
    png_read_row(png, out->pixels.data() + static_cast<std::size_t>(y) * size.width, nullptr);
  }
  return true;
}

std::unique_ptr<IndexedImage> ReadIndexedPng(const fs::path& path,
                                             PixelSize size = kGraphicsPictureSize) {
  auto image = std::make_unique<IndexedImage>();
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) return nullptr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const bool ok = ReadIndexedGuarded(stream, png, info, size, image.get());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(stream);
  return ok ? std::move(image) : nullptr;
}

// ---------------------------------------------------------------------------
// The parts that need no display.

TEST(SceneCounterTest, CountsRunsOfDrawsAfterOtherCalls) {
  using enum PlatformCall;
  struct Case {
    std::vector<PlatformCall> calls;
    int scene;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{kSetVideoMode, kWriteConsole, kReadChar, kSeedRandomFromClock}, 0},
      {{kSeedRandomFromClock, kRandomBelow}, 1},
      {{kRandomBelow, kRandomBelow, kRandomBelow}, 1},
      {{kRandomBelow, kWaitRetrace, kRandomBelow}, 2},
      {{kSetVideoMode, kRandomBelow, kRandomBelow, kKeyWaiting, kLoadDacBlock, kRandomBelow,
        kReadChar, kRandomBelow},
       3},
  };
  for (const Case& c : cases) {
    SceneCounter counter;
    for (const PlatformCall call : c.calls) counter.Observe(call);
    EXPECT_EQ(counter.scene(), c.scene) << c.calls.size() << " calls";
  }
}

TEST(ScreenshotTest, NamesCarrySeedSceneAndCounter) {
  struct Case {
    std::uint32_t seed;
    int scene;
    int counter;
    std::string_view name;
  };
  const Case cases[] = {
      {0x2A1E0C07, 3, 1, "zeltran-2A1E0C07-scene3-001.png"},
      {1, 0, 42, "zeltran-00000001-scene0-042.png"},
      {0xFFFFFFFF, 12, 999, "zeltran-FFFFFFFF-scene12-999.png"},
      {0xABCDEF, 1, 1000, "zeltran-00ABCDEF-scene1-1000.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenshotFileName(c.seed, c.scene, c.counter), c.name);
}

TEST(ScreenshotTest, TakesTheFirstFreeCounterAndFailsCleanly) {
  ScratchDirectory dir;
  ScreenshotPicture picture;
  picture.seed = 7;
  picture.scene = 2;
  std::ofstream(dir.path() / "zeltran-00000007-scene2-001.png") << "taken";
  std::ofstream(dir.path() / "zeltran-00000007-scene2-003.png") << "taken";
  EXPECT_EQ(SaveScreenshot(dir.path(), picture), dir.path() / "zeltran-00000007-scene2-002.png");
  EXPECT_EQ(SaveScreenshot(dir.path(), picture), dir.path() / "zeltran-00000007-scene2-004.png");
  EXPECT_GT(fs::file_size(dir.path() / "zeltran-00000007-scene2-002.png"), 100u);
  EXPECT_EQ(ReadFile(dir.path() / "zeltran-00000007-scene2-003.png"), "taken");
  EXPECT_THROW(SaveScreenshot(dir.path() / "missing", picture), ExportError);
}

// Two instances with the same seed in one folder press F12 at once: each
// picture gets a name of its own, and none replaces another.
TEST(ScreenshotTest, WritersInOneFolderNeverTakeTheSameName) {
  ScratchDirectory dir;
  constexpr int kWriters = 8;
  constexpr int kPicturesEach = 10;
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&dir, writer] {
      ScreenshotPicture picture;
      picture.framebuffer.fill(static_cast<std::uint8_t>(writer));
      for (int i = 0; i < kPicturesEach; ++i) SaveScreenshot(dir.path(), picture);
    });
  }
  for (std::thread& writer : writers) writer.join();
  std::map<int, int> pictures_by_writer;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ++files;
    const auto image = ReadIndexedPng(entry.path());
    ASSERT_NE(image, nullptr) << entry.path();
    ++pictures_by_writer[image->pixels[0]];
  }
  EXPECT_EQ(files, kWriters * kPicturesEach) << "a name was taken twice, or a file left behind";
  for (int writer = 0; writer < kWriters; ++writer) {
    EXPECT_EQ(pictures_by_writer[writer], kPicturesEach) << "writer " << writer;
  }
}

TEST(SnapshotMailboxTest, HandsOverOnlyTheNewestFrame) {
  SnapshotMailbox mailbox;
  EXPECT_FALSE(mailbox.TakeNewest());
  EXPECT_FALSE(mailbox.has_frame());
  AdapterSnapshot snapshot;
  for (std::uint64_t frame = 1; frame <= 3; ++frame) {
    snapshot.frame_number = frame;
    mailbox.Post(snapshot, static_cast<int>(frame) + 10);
  }
  ASSERT_TRUE(mailbox.TakeNewest());
  EXPECT_EQ(mailbox.current().snapshot.frame_number, 3u);
  EXPECT_EQ(mailbox.current().scene, 13);
  EXPECT_FALSE(mailbox.TakeNewest());
  EXPECT_EQ(mailbox.current().snapshot.frame_number, 3u);  // kept until a newer one
  snapshot.frame_number = 4;
  mailbox.Post(snapshot, 0);
  ASSERT_TRUE(mailbox.TakeNewest());
  EXPECT_EQ(mailbox.current().snapshot.frame_number, 4u);
}

TEST(SnapshotMailboxTest, ReaderOnAnotherThreadSeesWholeFramesInOrder) {
  SnapshotMailbox mailbox;
  constexpr std::uint64_t kFrames = 2000;
  std::thread writer([&mailbox] {
    AdapterSnapshot snapshot;
    for (std::uint64_t frame = 1; frame <= kFrames; ++frame) {
      snapshot.frame_number = frame;
      snapshot.framebuffer.fill(static_cast<std::uint8_t>(frame));
      mailbox.Post(snapshot, 0);
    }
  });
  std::uint64_t last = 0;
  while (last < kFrames) {
    if (!mailbox.TakeNewest()) continue;
    const AdapterSnapshot& seen = mailbox.current().snapshot;
    ASSERT_GT(seen.frame_number, last);
    const auto fill = static_cast<std::uint8_t>(seen.frame_number);
    ASSERT_EQ(seen.framebuffer.front(), fill);
    ASSERT_EQ(seen.framebuffer.back(), fill);
    last = seen.frame_number;
  }
  writer.join();
}

TEST(PictureScalerTest, EveryTargetPixelTakesTheSourcePixelUnderItsCentre) {
  struct Case {
    PixelSize source;
    PixelSize target;
    int pitch;
  };
  const Case cases[] = {
      {{320, 200}, {960, 720}, 960},  // the default window, mode 13h
      {{720, 400}, {960, 720}, 960},  // the default window, text
      {{320, 200}, {1600, 1200}, 1608},
      {{320, 200}, {100, 75}, 100},  // smaller than the picture
      {{3, 2}, {7, 5}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target.width) + "x" + std::to_string(c.target.height));
    std::vector<std::uint32_t> source(static_cast<std::size_t>(c.source.width * c.source.height));
    for (std::size_t i = 0; i < source.size(); ++i)
      source[i] = 0xFF000000u | static_cast<std::uint32_t>(i);
    std::vector<std::uint8_t> indices(source.size());
    ArgbPalette palette{};
    for (int i = 0; i < 256; ++i)
      palette[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x010203);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i * 7);

    const std::size_t size = static_cast<std::size_t>(c.pitch * c.target.height);
    std::vector<std::uint32_t> scaled(size, 0xDEADBEEF);
    std::vector<std::uint32_t> scaled_indexed(size, 0xDEADBEEF);
    PictureScaler scaler;
    scaler.Scale(source, c.source, {scaled, c.target, c.pitch});
    scaler.ScaleIndexed(indices, palette, c.source, {scaled_indexed, c.target, c.pitch});
    for (int y = 0; y < c.target.height; ++y) {
      const int sy = static_cast<int>((y + 0.5) * c.source.height / c.target.height);
      for (int x = 0; x < c.pitch; ++x) {
        const std::size_t at = static_cast<std::size_t>(y * c.pitch + x);
        if (x >= c.target.width) {
          ASSERT_EQ(scaled[at], 0xDEADBEEF) << "wrote past the row at " << x << "," << y;
          continue;
        }
        const int sx = static_cast<int>((x + 0.5) * c.source.width / c.target.width);
        const std::size_t from = static_cast<std::size_t>(sy * c.source.width + sx);
        ASSERT_EQ(scaled[at], source[from]) << x << "," << y;
        ASSERT_EQ(scaled_indexed[at], palette[indices[from]]) << x << "," << y;
      }
    }
  }
}

TEST_F(WindowTest, NoticeThenDrawingRowByRowThenRotationThenEscape) {
  StartAtNotice();
  const auto notice = Screenshot();
  ASSERT_TRUE(notice);
  // The seed given is in the title from the start.
  EXPECT_EQ(Title(), "ZELTRAN \u2014 seed 0x00000001");

  EXPECT_EQ(FirstTextRowMismatches(*notice), 0);
  const PixelRect rect = PictureRect(kTextPictureSize, false, {notice->width, notice->height});
  EXPECT_GT(CountColour(*notice, kLightGrey, 0, rect.y + rect.height / 25), 300);
  // The last row, "- Pour faire une pause: ...", is on the screen too.
  EXPECT_GT(CountColour(*notice, kLightGrey, rect.y + rect.height * 24 / 25, rect.y + rect.height),
            300);

  // A key starts the first scene: the picture comes row by row, its colours
  // turning while the bands stay.
  Key("space");
  const auto early = WaitForScreen(IsDrawing);
  ASSERT_TRUE(early) << "no drawing; " << Ended();
  const PixelRect picture = PictureRect(kGraphicsPictureSize, false, {early->width, early->height});
  // The colours move one register a step, so ten steps bring them back: look
  // again every 40 ms until they have turned.
  const auto count_changed = [&](const RgbImage& later) {
    int changed = 0;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        const auto [wx, wy] = WindowPixelOf(x, y, kGraphicsPictureSize, picture);
        changed += early->At(wx, wy) != later.At(wx, wy);
      }
    }
    return changed;
  };
  const int all = 10 * kScreenWidth;
  std::optional<RgbImage> later;
  WaitUntil(
      [&] {
        later = Screenshot();
        return later && count_changed(*later) > all / 2;
      },
      2s);
  ASSERT_TRUE(later);
  EXPECT_GT(LitShare(*early, 0, 10), 0.9);
  EXPECT_EQ(LitShare(*early, 150, 200), 0.0);
  EXPECT_EQ(LitShare(*later, 150, 200), 0.0);

  std::map<std::uint32_t, std::map<std::uint32_t, int>> turned_into;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      const auto [wx, wy] = WindowPixelOf(x, y, kGraphicsPictureSize, picture);
      ++turned_into[early->At(wx, wy)][later->At(wx, wy)];
    }
  }
  const int changed = count_changed(*later);
  EXPECT_GT(changed, all / 2) << "the colours did not turn";
  int consistent = 0;
  for (const auto& [before, afters] : turned_into) {
    int most = 0;
    for (const auto& [after, count] : afters) most = std::max(most, count);
    consistent += most;
  }
  EXPECT_GE(consistent, all * 99 / 100) << "equal colours did not stay equal";

  // Drawing ends by itself, a key ends Rotating, and ESC after Sweeping ends
  // it all.
  ASSERT_TRUE(WaitUntilRotating()) << "the picture was not completed; " << Ended();
  Key("b");
  ASSERT_TRUE(WaitForScreen(IsSweeping)) << "no sweep; " << Ended();
  KeyMayEnd("Escape");
  ExpectExit(0, 3s);
  EXPECT_TRUE(WindowGone());
  EXPECT_EQ(Stderr(), "");
}

// --advance in the window: from the notice to the sweep without a key.
TEST_F(WindowTest, AdvanceMovesOnWithoutKeys) {
  Start({"--advance", "2,3"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForScreen(IsDrawing, 30s)) << "no drawing; " << Ended();
  ASSERT_TRUE(WaitForScreen(IsComplete)) << "the picture was not completed; " << Ended();
  ASSERT_TRUE(WaitForScreen(IsSweeping)) << "no sweep; " << Ended();
  EXPECT_TRUE(zeltran_->Running());
}

// The window starts at the original pace, the colours one register a
// retrace; --pace gentle fades them from step to step.
class WindowPaceTest : public WindowTest, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(WindowPaceTest, ShowsThePace) {
  StartAtNotice(GetParam().arguments);
  if (HasFatalFailure()) return;
  GoTo(Moment::kDrawing);
  if (HasFatalFailure()) return;
  const std::set<std::uint32_t> colours = ColoursOverTime([this] { return Screenshot(); }, 12);
  if (GetParam().gentle) {
    EXPECT_GT(colours.size(), 10u);
  } else {
    EXPECT_LE(colours.size(), 10u);
  }
  EXPECT_TRUE(zeltran_->Running()) << Ended();
}

INSTANTIATE_TEST_SUITE_P(Window, WindowPaceTest,
                         ::testing::Values(PaceCase{"Default", {}, false},
                                           PaceCase{"Gentle", {"--pace", "gentle"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, WindowShowsTheAdapterThroughItsColourRegisters) {
  StartAtNotice();
  Key("space");
  ASSERT_TRUE(WaitForScreen(IsDrawing)) << "no drawing; " << Ended();
  Key("Pause");
  ASSERT_TRUE(WaitUntilStill()) << "the picture went on moving after Pause";
  Key("F12");
  const fs::path saved = dir_.path() / "zeltran-00000001-scene1-001.png";
  ASSERT_TRUE(WaitUntil([&] { return Stderr().find("saved") != std::string::npos; }, 3s))
      << Stderr();
  EXPECT_EQ(Stderr(), "zeltran: saved " + saved.string() + "\n");
  // Where a person started from a menu looks: the title, for a few seconds.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Title() ==
               "ZELTRAN \u2014 seed 0x00000001 \u2014 saved zeltran-00000001-scene1-001.png";
      },
      3s))
      << Title();
  EXPECT_TRUE(WaitUntil([&] { return Title() == "ZELTRAN \u2014 seed 0x00000001"; }, 10s))
      << "the note stayed: " << Title();

  const auto adapter = ReadIndexedPng(saved);
  ASSERT_NE(adapter, nullptr);
  ASSERT_EQ(adapter->palette_size, 256);
  int drawn = 0;
  for (const std::uint8_t index : adapter->pixels) drawn += index != 0;
  EXPECT_GE(drawn, kScreenWidth * 10);  // IsDrawing saw ten rows before Pause
  EXPECT_LT(drawn, kFramebufferSize);   // caught mid-drawing
  const auto mismatches = [&](const RgbImage& shot) {
    const PixelRect rect = PictureRect(kGraphicsPictureSize, false, {shot.width, shot.height});
    int count = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        const auto [wx, wy] = WindowPixelOf(x, y, kGraphicsPictureSize, rect);
        const png_color colour = adapter->palette[adapter->pixels[y * kScreenWidth + x]];
        const std::uint32_t rgb =
            static_cast<std::uint32_t>(colour.red) << 16 | colour.green << 8 | colour.blue;
        count += shot.At(wx, wy) != rgb;
      }
    }
    return count;
  };
  const auto shot = Screenshot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(mismatches(*shot), 0);
  std::this_thread::sleep_for(300ms);  // about twenty of the program's steps
  const auto still = Screenshot();
  ASSERT_TRUE(still);
  EXPECT_EQ(shot->rgb, still->rgb) << "the picture moved while paused";

  // Saving works while paused and takes the next counter, by F12's chord too;
  // a key ends the pause and is not seen by the program.
  Key("ctrl+shift+s");
  EXPECT_TRUE(
      WaitUntil([&] { return fs::exists(dir_.path() / "zeltran-00000001-scene1-002.png"); }, 3s));
  Key("x");
  EXPECT_TRUE(WaitForScreen([&](const RgbImage& moving) {
    return LitShare(moving, 0, 100) > LitShare(*still, 0, 100);
  })) << "drawing did not go on";
}

// ---------------------------------------------------------------------------
// --hires: the picture at the window's own resolution, either way it is drawn.

struct HiresDrawingCase {
  const char* name;
  std::optional<std::string> drawing;  // ZELTRAN_HIRES_DRAWING
  friend void PrintTo(const HiresDrawingCase& c, std::ostream* os) { *os << c.name; }
};

class WindowHiresTest : public WindowTest, public ::testing::WithParamInterface<HiresDrawingCase> {
 protected:
  // Starts `zeltran --seed 1 --scene 1 --render` of the first scene at `size`
  // into the test's folder; Still() waits for it and reads it.
  void StartStill(PixelSize size) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    const fs::path path = dir_.path() / ("still-" + name + ".png");
    stills_.push_back({size, path,
                       std::make_unique<ChildProcess>(
                           std::vector<std::string>{kZeltran, "--seed", "1", "--scene", "1",
                                                    "--render", path.string(), "--size", name},
                           Environment({}), dir_.path(), fs::path())});
  }
  std::unique_ptr<IndexedImage> Still(PixelSize size) {
    for (StillRun& run : stills_) {
      if (run.size != size) continue;
      const auto exit_code = run.process->WaitForExit(120s);
      if (!exit_code || *exit_code != 0) return nullptr;
      return ReadIndexedPng(run.path, size);
    }
    return nullptr;
  }

  // How many pixels of `shot` differ from `picture` through its palette,
  // centred with black bars left and right (-1: a window of another height).
  static int Mismatches(const RgbImage& shot, const IndexedImage& picture) {
    const int width = static_cast<int>(picture.width);
    const int left = (shot.width - width) / 2;
    if (shot.height != static_cast<int>(picture.height) || left < 0) return -1;
    int count = 0;
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        const bool bar = x < left || x >= left + width;
        count += shot.At(x, y) !=
                 (bar ? kBlack : picture.Rgb(static_cast<std::size_t>(y) * width + (x - left)));
      }
    }
    return count;
  }

  // The share of the pixels of `shot` whose colour is not the one most
  // common colour of their index in `still`: 0 when every index shows as one
  // colour and no colour stands for two indices.
  static double MixedShare(const RgbImage& shot, const IndexedImage& still) {
    std::map<std::uint32_t, std::map<int, int>> indices_of_colour;
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        ++indices_of_colour[shot.At(x, y)][still.pixels[static_cast<std::size_t>(y) * shot.width +
                                                        static_cast<std::size_t>(x)]];
      }
    }
    int consistent = 0;
    for (const auto& [colour, indices] : indices_of_colour) {
      int most = 0;
      for (const auto& [index, count] : indices) most = std::max(most, count);
      consistent += most;
    }
    const int all = shot.width * shot.height;
    return static_cast<double>(all - consistent) / all;
  }

  struct StillRun {
    PixelSize size;
    fs::path path;
    std::unique_ptr<ChildProcess> process;
  };
  std::vector<StillRun> stills_;
};

TEST_P(WindowHiresTest, DrawsTheStillAtTheWindowsSizeThroughTheRegisters) {
  constexpr PixelSize kWindow{1280, 960};  // --scale 4: all of it 4:3 picture
  constexpr PixelSize kSmaller{800, 600};
  StartStill(kWindow);
  StartStill(kSmaller);
  StartAtNotice({"--hires", "--scale", "4"}, {{"ZELTRAN_HIRES_DRAWING", GetParam().drawing}});
  if (HasFatalFailure()) return;
  const auto notice = Screenshot();
  ASSERT_TRUE(notice);
  EXPECT_EQ(FirstTextRowMismatches(*notice), 0) << "the notice is not shown as without --hires";
  const auto still = Still(kWindow);
  ASSERT_NE(still, nullptr) << "no still at 1280x960";

  Key("space");
  ASSERT_TRUE(WaitForScreen(IsDrawing)) << "no drawing; " << Ended();
  const auto drawn = WaitForScreen(IsComplete, 20s);
  ASSERT_TRUE(drawn) << "the picture was not completed; " << Ended();
  ASSERT_EQ(drawn->width, kWindow.width);
  ASSERT_EQ(drawn->height, kWindow.height);
  // The bands of the still, each index in one colour, and the colours turn.
  EXPECT_LT(MixedShare(*drawn, *still), 0.002);
  const auto turned = WaitForScreen(
      [&](const RgbImage& later) {
        int changed = 0;
        for (std::size_t i = 0; i < later.rgb.size(); i += 3 * 97) {
          changed += later.rgb[i] != drawn->rgb[i] || later.rgb[i + 1] != drawn->rgb[i + 1] ||
                     later.rgb[i + 2] != drawn->rgb[i + 2];
        }
        return changed > static_cast<int>(later.rgb.size() / (3 * 97) / 2);
      },
      3s);
  ASSERT_TRUE(turned) << "the colours did not turn";
  EXPECT_LT(MixedShare(*turned, *still), 0.002);

  // Paused, F12 saves the picture as shown: the still's indices, and the
  // screen is those indices through the saved registers.
  Key("Pause");
  ASSERT_TRUE(WaitUntilStill()) << "the picture went on moving after Pause";
  Key("F12");
  const fs::path saved = dir_.path() / "zeltran-00000001-scene1-001.png";
  ASSERT_TRUE(WaitUntil([&] { return Stderr().find("saved") != std::string::npos; }, 10s))
      << Stderr();
  EXPECT_EQ(Stderr(), "zeltran: saved " + saved.string() + "\n");
  const auto shown = ReadIndexedPng(saved, kWindow);
  ASSERT_NE(shown, nullptr) << "F12 did not save a 1280x960 indexed PNG";
  EXPECT_EQ(shown->palette_size, 256);
  EXPECT_TRUE(shown->pixels == still->pixels) << "F12's picture is not the still";
  const auto paused = Screenshot();
  ASSERT_TRUE(paused);
  EXPECT_EQ(Mismatches(*paused, *shown), 0);

  // A smaller, wider window: the picture is computed again at the size of
  // its 4:3 area, between black bars.
  const auto smaller = Still(kSmaller);
  ASSERT_NE(smaller, nullptr) << "no still at 800x600";
  ASSERT_TRUE(xvfb_->Query("windowsize " + window_ + " 1000 600").ok);
  IndexedImage expected = *smaller;
  std::memcpy(expected.palette, shown->palette, sizeof expected.palette);
  EXPECT_TRUE(
      WaitForScreen([&](const RgbImage& shot) { return Mismatches(shot, expected) == 0; }, 20s))
      << "the 1000x600 window does not show the still at 800x600; " << Ended();
  EXPECT_TRUE(zeltran_->Running());
}

INSTANTIATE_TEST_SUITE_P(Drawing, WindowHiresTest,
                         // Unset, the window tries OpenGL and turns it down
                         // where it runs on the CPU, as under Xvfb.
                         ::testing::Values(HiresDrawingCase{"Default", std::nullopt},
                                           HiresDrawingCase{"Cpu", "cpu"},
                                           HiresDrawingCase{"OpenGl", "gl"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, WindowKeysNeverReachTheProgram) {
  StartAtNotice();
  Key("F11");  // fullscreen and back
  Key("F11");
  Key("F12");
  // The window has taken the three keys once it has answered the last.
  ASSERT_TRUE(WaitUntil([&] { return !Stderr().empty(); }, 10s));
  EXPECT_EQ(Stderr(),
            "zeltran: screenshots are of the picture only; the text screen is not saved\n");
  EXPECT_EQ(Title(), "ZELTRAN \u2014 seed 0x00000001 \u2014 no screenshot of the text screen");
  // The notice's light grey text is still at the top (without a window
  // manager the window keeps its size through F11, and SDL scales as if it
  // were fullscreen: only the colour is a sure sign).
  const auto shows_notice = [](const RgbImage& shot) {
    return CountColour(shot, kLightGrey, 0, 40) > 200;
  };
  const auto notice = Screenshot();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(shows_notice(*notice)) << "a window key left the notice";
  Key("Return");
  EXPECT_TRUE(WaitForScreen([&](const RgbImage& shot) { return !shows_notice(shot); }))
      << "the notice stayed; " << Ended();
}

TEST_F(WindowTest, FunctionKeyIsOneKeyOfTwoCharacters) {
  StartAtNotice();
  Key("space");
  ASSERT_TRUE(WaitForScreen(IsDrawing)) << "no drawing; " << Ended();
  // F1 ends Drawing; both its characters are drained with it, so Rotating
  // still waits for a key of its own.
  Key("F1");
  std::this_thread::sleep_for(3200ms);  // past the time a whole picture takes
  const auto shot = Screenshot();
  ASSERT_TRUE(shot);
  EXPECT_EQ(LitShare(*shot, 150, 200), 0.0) << "drawing went on after F1";
  EXPECT_TRUE(zeltran_->Running());
  Key("a");
  ASSERT_TRUE(WaitForScreen(IsSweeping)) << "no sweep; " << Ended();
  KeyMayEnd("Escape");
  ExpectExit(0, 3s);
}

struct BreakCase {
  const char* name;
  const char* keys;
  Moment moment;
  friend void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }
};

class WindowBreakTest : public WindowTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(WindowBreakTest, EndsTheProgramWith255) {
  StartAtNotice();
  GoTo(GetParam().moment);
  KeyMayEnd(GetParam().keys);
  ExpectExit(255, 3s);
  EXPECT_TRUE(WindowGone());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WindowBreakTest,
    ::testing::Values(BreakCase{"CtrlPauseAtNotice", "ctrl+Pause", Moment::kNotice},
                      BreakCase{"CtrlPauseWhileDrawing", "ctrl+Pause", Moment::kDrawing},
                      BreakCase{"ChordAtNotice", "ctrl+shift+b", Moment::kNotice},
                      BreakCase{"ChordWhileSweeping", "ctrl+shift+b", Moment::kSweeping}),
    [](const auto& info) { return std::string(info.param.name); });

struct SignalCase {
  const char* name;
  int signal_number;
  Moment moment;
  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class WindowSignalTest : public WindowTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(WindowSignalTest, ActsAsBreak) {
  StartAtNotice();
  GoTo(GetParam().moment);
  zeltran_->Signal(GetParam().signal_number);
  ExpectExit(255, 2s);
  EXPECT_TRUE(WindowGone());
  EXPECT_EQ(Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, WindowSignalTest,
    ::testing::Values(SignalCase{"TermAtNotice", SIGTERM, Moment::kNotice},
                      SignalCase{"IntAtNotice", SIGINT, Moment::kNotice},
                      SignalCase{"TermWhileDrawing", SIGTERM, Moment::kDrawing},
                      SignalCase{"IntWhileDrawing", SIGINT, Moment::kDrawing},
                      SignalCase{"TermWhileSweeping", SIGTERM, Moment::kSweeping},
                      SignalCase{"IntWhileSweeping", SIGINT, Moment::kSweeping}),
    [](const auto& info) { return std::string(info.param.name); });

// What a window manager sends when the window's close button is clicked.
bool SendDeleteWindow(const std::string& display_name, const std::string& window) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
  XCloseDisplay(display);
  return sent;
}

TEST_F(WindowTest, ClosingTheWindowExitsWithZero) {
  StartAtNotice();
  GoTo(Moment::kDrawing);
  ASSERT_TRUE(SendDeleteWindow(xvfb_->display(), window_));
  ExpectExit(0, 2s);
  EXPECT_TRUE(WindowGone());
  EXPECT_EQ(Stderr(), "");
}

TEST_F(WindowTest, WindowDestroyedByAnotherClientCountsAsClosed) {
  StartAtNotice();
  ASSERT_TRUE(xvfb_->Query("windowclose " + window_).ok);
  ExpectExit(0, 2s);
  EXPECT_EQ(Stderr(), "");
}

TEST_F(WindowTest, LosingTheDisplayExitsWithOneLine) {
  StartAtNotice();
  GoTo(Moment::kDrawing);
  const std::string display = xvfb_->display();
  xvfb_->Kill(SIGKILL);  // the server vanishes, as when it crashes
  ExpectExit(1, 3s);
  EXPECT_EQ(Stderr(),
            "zeltran: lost the display (the connection to X server " + display + " closed)\n");
}

// ---------------------------------------------------------------------------
// Failures before any window opens.

struct StartFailureCase {
  const char* name;
  std::vector<std::string> arguments;
  std::optional<std::string> display;  // nullopt: unset
  std::vector<std::string> expected_parts;
  friend void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }
};

class StartFailureTest : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(StartFailureTest, ExitsWithOneLine) {
  ASSERT_TRUE(fs::exists(kZeltran)) << kZeltran;
  ScratchDirectory dir;
  std::vector<std::string> argv = {kZeltran, "--seed", "1"};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  std::optional<std::string> display = GetParam().display;
  if (display && *display == "FREE") {
    // A display number with no server: neither its socket nor its lock exists.
    int n = 700;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
           fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
      ++n;
    }
    display = ":" + std::to_string(n);
  }
  ChildProcess zeltran(argv,
                       Environment({{"DISPLAY", display},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"SDL_VIDEODRIVER", std::nullopt}}),
                       dir.path(), dir.path() / "stderr.txt");
  const auto exit_code = zeltran.WaitForExit(10s);
  ASSERT_TRUE(exit_code.has_value());
  EXPECT_EQ(*exit_code, 1);
  std::string message = ReadFile(dir.path() / "stderr.txt");
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(message.find('\n'), message.size() - 1) << "not one line: " << message;
  EXPECT_EQ(message.rfind("zeltran: ", 0), 0u) << message;
  for (const std::string& part : GetParam().expected_parts) {
    EXPECT_NE(message.find(part), std::string::npos) << part << " not in: " << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Window, StartFailureTest,
    ::testing::Values(
        StartFailureCase{"NoDisplayVariable",
                         {},
                         std::nullopt,
                         {"no display available", "--render FILE.png", "--record FILE.gif"}},
        StartFailureCase{"NoServerOnDisplay", {}, "FREE", {"no display available", "--render"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeltran
