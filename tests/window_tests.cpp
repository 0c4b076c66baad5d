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

#include "export/atomic_file.h"
#include "frontends/window/screenshot.h"
#include "live/scene_counter.h"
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

extern char** environ;

namespace zeltran {
namespace {

using zeltran::testing::ChildProcess;
using zeltran::testing::CommandResult;
using zeltran::testing::ReadFile;
using zeltran::testing::ScratchDirectory;
using zeltran::testing::ToolInstalled;
using zeltran::testing::TrailingNewlines;
using zeltran::testing::WaitUntil;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// ---------------------------------------------------------------------------
// The real binary in a window.

const char* const kZeltran = ZELTRAN_BINARY_DIR "/src/app/zeltran";

// The test's environment with some variables replaced (value) or removed
// (nullopt).
std::vector<std::string> Environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> result;
  // The desktop libraries that SDL loads (D-Bus, Mesa) keep allocations for
  // the life of the process, which LeakSanitizer would report as the window's
  // exit; leaks of our own code are checked by the headless tests and the soak.
  std::string asan_options = "detect_leaks=0";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (name == "ASAN_OPTIONS") {
      asan_options = std::string(text.substr(name.size() + 1)) + ":detect_leaks=0";
    } else if (changes.count(name) == 0) {
      result.emplace_back(text);
    }
  }
  if (changes.count("ASAN_OPTIONS") == 0) result.push_back("ASAN_OPTIONS=" + asan_options);
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// Shell commands here want their output without the final newline.
CommandResult RunCommand(const std::string& command) {
  return zeltran::testing::RunCommand(command, TrailingNewlines::kDrop);
}

// An X server of its own, gone when this goes. The server picks a free
// display number itself (-displayfd) and reports it once it accepts clients:
// tests that chose numbers themselves could pick the same one at once, and
// the loser's server then removes the winner's socket on its way out.
class XvfbServer {
 public:
  XvfbServer() {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/env", "Xvfb", "-displayfd", std::to_string(pipe_fds[1]),
                                 "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                 // Without it the server resets whenever its last
                                 // client leaves, as each xdotool that looks for
                                 // the window before the program has connected
                                 // does, and a reset refuses or drops a client
                                 // coming in at that moment.
                                 "-noreset"},
        Environment({}), fs::path(), fs::path());
    close(pipe_fds[1]);
    std::string number;
    pollfd ready{pipe_fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&ready, 1, 10'000) == 1 && read(pipe_fds[0], &c, 1) == 1 && c != '\n') {
      number.push_back(c);
    }
    close(pipe_fds[0]);
    if (number.empty() || !server_->Running()) {
      server_.reset();
      return;
    }
    display_ = ":" + number;
  }
  ~XvfbServer() { Kill(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return server_ != nullptr; }
  const std::string& display() const { return display_; }
  // Ends the server. Its files are left alone: after SIGTERM it removes them
  // itself, and after SIGKILL the next server reclaims the stale lock, while
  // removing them here could take the display from a server that has just
  // reclaimed the number.
  void Kill(int signal_number = SIGTERM) {
    if (!server_) return;
    server_->Signal(signal_number);
    if (!server_->WaitForExit(5s)) {
      server_->Signal(SIGKILL);
      server_->WaitForExit(5s);
    }
    server_.reset();
  }
  CommandResult Query(const std::string& xdotool_arguments) const {
    return RunCommand("DISPLAY=" + display_ + " xdotool " + xdotool_arguments);
  }
  // SIGSTOP and SIGCONT: a server that stops answering for a while.
  void Signal(int signal_number) const {
    if (server_) server_->Signal(signal_number);
  }

 private:
  std::string display_;
  std::unique_ptr<ChildProcess> server_;
};

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t At(int x, int y) const {
    const std::size_t i = 3 * static_cast<std::size_t>(y * width + x);
    return static_cast<std::uint32_t>(rgb[i]) << 16 | static_cast<std::uint32_t>(rgb[i + 1]) << 8 |
           rgb[i + 2];
  }
};

// The window pixel that shows picture pixel (x, y) of `picture` when it fills
// `rect`: the one under the picture pixel's centre.
std::pair<int, int> WindowPixelOf(int x, int y, PixelSize picture, PixelRect rect) {
  return {rect.x + static_cast<int>((2LL * x + 1) * rect.width / (2LL * picture.width)),
          rect.y + static_cast<int>((2LL * y + 1) * rect.height / (2LL * picture.height))};
}

constexpr std::uint32_t kLightGrey = 0xAAAAAA;
constexpr std::uint32_t kBlack = 0x000000;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kSweepGrey = 0x828282;  // colour register (32, 32, 32)

// Where the program stands when a test breaks in.
enum class Moment { kNotice, kDrawing, kSweeping };

// zeltran --seed 1 in a window on its own Xvfb, in its own folder.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ToolInstalled("Xvfb") || !ToolInstalled("xdotool")) {
      // The test set-up installs them; only a hand-made build may lack them.
      if (std::getenv("CI") != nullptr) FAIL() << "CI lacks Xvfb or xdotool";
      GTEST_SKIP() << "needs Xvfb and xdotool";
    }
    ASSERT_TRUE(fs::exists(kZeltran)) << kZeltran;
    xvfb_ = std::make_unique<XvfbServer>();
    ASSERT_TRUE(xvfb_->running()) << "no Xvfb could be started";
  }

  void Start(const std::vector<std::string>& extra_arguments = {},
             std::map<std::string, std::optional<std::string>> environment = {}) {
    std::vector<std::string> argv = {kZeltran, "--seed", "1"};
    argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
    environment.insert({{"DISPLAY", xvfb_->display()},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"SDL_VIDEODRIVER", std::nullopt}});
    zeltran_ =
        std::make_unique<ChildProcess>(argv, Environment(environment), dir_.path(), stderr_path());
    ASSERT_TRUE(WaitUntil([&] { return LookUpWindow() || !zeltran_->Running(); }, 30s))
        << "no window after 30 s";
    ASSERT_FALSE(window_.empty()) << Ended();
  }

  // Finds the program's window as it is shown: a window that exists but is
  // not mapped yet takes no drawing and no keys.
  bool LookUpWindow() {
    const std::string found = xvfb_->Query("search --onlyvisible --name ZELTRAN").output;
    window_ = found.substr(0, found.find('\n'));
    return !window_.empty();
  }

  // How the program ended, for a wait that it cut short.
  std::string Ended() {
    const auto exit_code = zeltran_->WaitForExit(0ms);
    return (exit_code ? "the program ended with " + std::to_string(*exit_code)
                      : std::string("the program is still running")) +
           "; stderr: " + Stderr();
  }

  // Starts and waits until the notice is on the screen.
  void StartAtNotice(const std::vector<std::string>& extra_arguments = {},
                     const std::map<std::string, std::optional<std::string>>& environment = {}) {
    Start(extra_arguments, environment);
    if (HasFatalFailure()) return;
    bool shown = false;
    WaitUntil(
        [&] {
          const auto shot = Screenshot();
          shown = shot && shot->width > 100 && CountColour(*shot, kLightGrey, 0, 40) > 200;
          return shown || !zeltran_->Running();
        },
        30s);  // a sanitizer build on two busy cores takes seconds to set up its GL
    ASSERT_TRUE(shown) << "the notice did not appear; " << Ended();
  }

  // From the notice: a key starts the drawing; once the picture is complete
  // one more ends the rotation, so the sweep runs. Each step waits until the
  // screen shows it: two keys that reached a busy program together would be
  // drained together.
  void GoTo(Moment moment) {
    if (moment == Moment::kNotice) return;
    Key("space");
    ASSERT_TRUE(WaitForScreen(IsDrawing)) << "no drawing; " << Ended();
    if (moment == Moment::kDrawing) return;
    ASSERT_TRUE(WaitUntilRotating()) << "the picture was not completed; " << Ended();
    Key("b");
    ASSERT_TRUE(WaitForScreen(IsSweeping)) << "no sweep; " << Ended();
  }

  // The drawing is over and the rotation runs. The last row on the screen is
  // not enough: a key that comes before the drawing's last look at the
  // keyboard ends the drawing rather than the rotation, and the rotation then
  // waits for another. The colours turn once as the last row is shown, so
  // two more turns seen after it mean the rotation's own loop is running.
  bool WaitUntilRotating() {
    auto last = WaitForScreen(IsComplete, 20s);
    if (!last) return false;
    int turns = 0;
    return WaitUntil(
               [&] {
                 auto shot = Screenshot();
                 if (shot && shot->rgb != last->rgb) {
                   ++turns;
                   last = std::move(shot);
                 }
                 return turns >= 2 || !zeltran_->Running();
               },
               10s) &&
           turns >= 2;
  }

  // The newest screenshot once `seen` holds for it, nullopt if it does not
  // within `timeout` or the program has ended.
  std::optional<RgbImage> WaitForScreen(const std::function<bool(const RgbImage&)>& seen,
                                        std::chrono::milliseconds timeout = 10s) {
    std::optional<RgbImage> shot;
    bool done = false;
    WaitUntil(
        [&] {
          shot = Screenshot();
          done = shot && shot->width > 100 && seen(*shot);
          return done || !zeltran_->Running();
        },
        timeout);
    if (!done) shot.reset();
    return shot;
  }

  // The first scene is being drawn: its top rows are there, the bottom ones
  // still black.
  static bool IsDrawing(const RgbImage& shot) {
    return LitShare(shot, 0, 10) > 0.9 && LitShare(shot, 150, 200) == 0.0;
  }
  // The whole picture has been drawn, down to its last row.
  static bool IsComplete(const RgbImage& shot) { return LitShare(shot, 199, 200) > 0.9; }
  // Only the sweep's black, grey and white, and its highlight in sight.
  static bool IsSweeping(const RgbImage& shot) {
    const PixelRect rect = PictureRect(kGraphicsPictureSize, false, {shot.width, shot.height});
    int highlighted = 0;
    for (int y = 0; y < kScreenHeight; y += 2) {
      for (int x = 0; x < kScreenWidth; x += 2) {
        const auto [wx, wy] = WindowPixelOf(x, y, kGraphicsPictureSize, rect);
        const std::uint32_t colour = shot.At(wx, wy);
        if (colour != kBlack && colour != kSweepGrey && colour != kWhite) return false;
        highlighted += colour != kBlack;
      }
    }
    return highlighted > 100;
  }
  // The picture stands still: the same on the screen over a span of several
  // of the program's steps and of the window's refreshes.
  bool WaitUntilStill() {
    std::optional<RgbImage> first;
    auto since = Clock::now();
    return WaitUntil(
        [&] {
          auto shot = Screenshot();
          if (!shot) return false;
          if (!first || shot->rgb != first->rgb) {
            first = std::move(shot);
            since = Clock::now();
            return false;
          }
          return Clock::now() - since >= 250ms;
        },
        10s);
  }

  // The colours that the picture's top ten rows take over `pictures`
  // different shots from `grab`. At the original pace every shot shows the
  // scene's colours in other registers, so there are ten at most; at the
  // gentle pace the shots between two steps show the colours in between.
  static std::set<std::uint32_t> ColoursOverTime(
      const std::function<std::optional<RgbImage>()>& grab, int pictures) {
    std::set<std::uint32_t> colours;
    std::optional<RgbImage> last;
    int seen = 0;
    WaitUntil(
        [&] {
          auto shot = grab();
          if (!shot || shot->width < 100 || (last && shot->rgb == last->rgb)) return false;
          const PixelRect rect =
              PictureRect(kGraphicsPictureSize, false, {shot->width, shot->height});
          for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
              const auto [wx, wy] = WindowPixelOf(x, y, kGraphicsPictureSize, rect);
              colours.insert(shot->At(wx, wy));
            }
          }
          last = std::move(shot);
          return ++seen >= pictures;
        },
        30s);
    EXPECT_GE(seen, pictures) << "the picture stood still";
    return colours;
  }

  void Key(const std::string& keys) { ASSERT_TRUE(KeyMayEnd(keys)) << keys; }
  // For keys that may end the program: xdotool fails when the window has
  // gone before it sends the key's release.
  bool KeyMayEnd(const std::string& keys) {
    return xvfb_->Query("key --window " + window_ + " " + keys).ok;
  }
  std::string Title() const { return xvfb_->Query("getwindowname " + window_).output; }
  bool WindowGone() const { return !xvfb_->Query("search --name ZELTRAN").ok; }
  fs::path stderr_path() const { return dir_.path() / "stderr.txt"; }
  std::string Stderr() const { return ReadFile(stderr_path()); }

  // The window's pixels as the X server holds them, read with XGetImage: it
  // neither grabs the server nor waits for events, so it cannot deadlock with
  // a client that is waiting for the server (ImageMagick's import could).
  std::optional<RgbImage> Screenshot() {
    // A window that has just gone gives an X error, which must not end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(xvfb_->display().c_str());
    if (display == nullptr) return std::nullopt;
    std::optional<RgbImage> shot;
    const Window window = window_.empty() ? 0 : std::stoul(window_);
    XWindowAttributes attributes{};
    if (window == 0 || XGetWindowAttributes(display, window, &attributes) == 0) {
      // Not (or no longer) a window: look for it again for the next try.
      LookUpWindow();
    } else if (attributes.width > 0) {
      XImage* image =
          XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
      if (image != nullptr) {
        RgbImage rgb{attributes.width, attributes.height, {}};
        rgb.rgb.reserve(3 * static_cast<std::size_t>(rgb.width) * rgb.height);
        for (int y = 0; y < rgb.height; ++y) {
          for (int x = 0; x < rgb.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);  // 24-bit TrueColor
            rgb.rgb.push_back(static_cast<std::uint8_t>(pixel >> 16));
            rgb.rgb.push_back(static_cast<std::uint8_t>(pixel >> 8));
            rgb.rgb.push_back(static_cast<std::uint8_t>(pixel));
          }
        }
        XDestroyImage(image);
        shot = std::move(rgb);
      }
    }
    XCloseDisplay(display);
    return shot;
  }

  // How many pixels in window rows [top, bottom) have `colour`.
  static int CountColour(const RgbImage& image, std::uint32_t colour, int top, int bottom) {
    int count = 0;
    for (int y = top; y < std::min(bottom, image.height); ++y) {
      for (int x = 0; x < image.width; ++x) count += image.At(x, y) == colour;
    }
    return count;
  }

  // The share of mode 13h picture rows [top, bottom) that is not black.
  static double LitShare(const RgbImage& image, int top, int bottom) {
    const PixelRect rect = PictureRect(kGraphicsPictureSize, false, {image.width, image.height});
    int lit = 0;
    int all = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        const auto [wx, wy] = WindowPixelOf(x, y, kGraphicsPictureSize, rect);
        lit += image.At(wx, wy) != kBlack;
        ++all;
      }
    }
    return static_cast<double>(lit) / all;
  }

  // The first text row as the adapter draws it, "ZELTRAN v 0.9" in light
  // grey at the top left, against `notice` pixel for pixel: the pixels that
  // differ.
  static int FirstTextRowMismatches(const RgbImage& notice) {
    const BitmapFont font = BitmapFont::Load(DefaultTextFontPath());
    TextScreenArray text{};
    const std::string_view first_line = "ZELTRAN v 0.9";
    for (std::size_t i = 0; i < first_line.size(); ++i) {
      text[i].character = static_cast<std::uint8_t>(first_line[i]);
    }
    std::vector<std::uint32_t> expected(kTextPicturePixels);
    RenderTextScreen(text, -1, -1, 0, font, expected);
    const PixelRect rect = PictureRect(kTextPictureSize, false, {notice.width, notice.height});
    int mismatches = 0;
    for (int y = 0; y < kTextCellHeight; ++y) {
      for (int x = 0; x < kTextPictureWidth; ++x) {
        const auto [wx, wy] = WindowPixelOf(x, y, kTextPictureSize, rect);
        mismatches += notice.At(wx, wy) != (expected[y * kTextPictureWidth + x] & 0xFFFFFF);
      }
    }
    return mismatches;
  }

  void ExpectExit(int code, std::chrono::milliseconds within) {
    const auto exit_code = zeltran_->WaitForExit(within);
    ASSERT_TRUE(exit_code.has_value()) << "still running after " << within.count() << " ms";
    EXPECT_EQ(*exit_code, code) << "stderr: " << Stderr();
  }

  ScratchDirectory dir_;
  std::unique_ptr<XvfbServer> xvfb_;
  std::unique_ptr<ChildProcess> zeltran_;  // goes before its X server
  std::string window_;
};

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
struct PaceCase {
  const char* name;
  std::vector<std::string> arguments;
  bool gentle;
  friend void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }
};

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
  EXPECT_GT(drawn, kScreenWidth * 10);
  EXPECT_LT(drawn, kFramebufferSize);  // caught mid-drawing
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

  // F12 works while paused and takes the next counter; a key ends the pause
  // and is not seen by the program.
  Key("F12");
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
// Drawn into a window that another program made: xlogo's, the test's own,
// and XScreenSaver's.

// The window's pixels, or nullopt once it has gone.
std::optional<RgbImage> GrabWindow(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.width <= 0) {
    return std::nullopt;
  }
  XImage* image =
      XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  RgbImage rgb{attributes.width, attributes.height, {}};
  rgb.rgb.reserve(3 * static_cast<std::size_t>(rgb.width) * rgb.height);
  for (int y = 0; y < rgb.height; ++y) {
    for (int x = 0; x < rgb.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      rgb.rgb.push_back(static_cast<std::uint8_t>(pixel >> 16));
      rgb.rgb.push_back(static_cast<std::uint8_t>(pixel >> 8));
      rgb.rgb.push_back(static_cast<std::uint8_t>(pixel));
    }
  }
  XDestroyImage(image);
  return rgb;
}

// The processes running `program` (by their executable), zombies aside.
int ProcessesRunning(const fs::path& program) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::error_code link_error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", link_error);
    count += !link_error && exe == program;
  }
  return count;
}

class EmbeddedTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    zeltran_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // zeltran with `arguments` only, drawing into a window it did not make.
  std::unique_ptr<ChildProcess> StartEmbedded(const std::vector<std::string>& arguments,
                                              const fs::path& stderr_file) {
    std::vector<std::string> argv = {kZeltran};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(argv,
                                          Environment({{"DISPLAY", xvfb_->display()},
                                                       {"XSCREENSAVER_WINDOW", std::nullopt},
                                                       {"WAYLAND_DISPLAY", std::nullopt},
                                                       {"SDL_VIDEODRIVER", std::nullopt}}),
                                          dir_.path(), stderr_file);
  }

  Window MakeWindow(int x, int y, int width, int height, unsigned int window_class = InputOutput) {
    XSetWindowAttributes attributes{};
    const Window window = XCreateWindow(display_, DefaultRootWindow(display_), x, y,
                                        static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        0, window_class == InputOutput ? CopyFromParent : 0,
                                        window_class, CopyFromParent, 0, &attributes);
    XMapWindow(display_, window);
    XSync(display_, False);
    return window;
  }

  // The window's picture once `seen` holds for it, while `process` runs.
  std::optional<RgbImage> WaitForPicture(Window window, ChildProcess& process,
                                         const std::function<bool(const RgbImage&)>& seen,
                                         std::chrono::milliseconds timeout = 30s) {
    std::optional<RgbImage> shot;
    bool done = false;
    WaitUntil(
        [&] {
          shot = GrabWindow(display_, window);
          done = shot && seen(*shot);
          return done || !process.Running();
        },
        timeout);
    if (!done) shot.reset();
    return shot;
  }

  // Mode 13h's bands across the picture's top rows (the notice lights only
  // a few of their pixels).
  static bool ShowsBands(const RgbImage& shot) { return LitShare(shot, 0, 10) > 0.9; }

  // The colours of picture rows [top, bottom), sampled: over the whole
  // picture, the scene's palette, whatever its rotation.
  static std::set<std::uint32_t> Colours(const RgbImage& shot, int top = 0,
                                         int bottom = kScreenHeight) {
    const PixelRect rect = PictureRect(kGraphicsPictureSize, false, {shot.width, shot.height});
    std::set<std::uint32_t> colours;
    for (int y = top; y < bottom; y += 2) {
      for (int x = 0; x < kScreenWidth; x += 2) {
        const auto [wx, wy] = WindowPixelOf(x, y, kGraphicsPictureSize, rect);
        colours.insert(shot.At(wx, wy));
      }
    }
    return colours;
  }

  // The picture has been drawn to its bottom rows, whatever the scene (a
  // seed from the time of day may give it few colours, or black ones): the
  // notice is light grey on black only, and rows not drawn yet are black.
  static bool DrawnToTheBottom(const RgbImage& shot) {
    const std::set<std::uint32_t> all = Colours(shot);
    const bool graphics = std::any_of(all.begin(), all.end(), [](std::uint32_t colour) {
      return colour != kBlack && colour != kLightGrey;
    });
    const std::set<std::uint32_t> bottom = Colours(shot, kScreenHeight - 10, kScreenHeight);
    return graphics && (bottom.size() > 1 || !bottom.contains(kBlack));
  }

  // The scene's first rows are there: their colours are more than the
  // notice's light grey on black.
  static bool DrawingBegun(const RgbImage& shot) {
    const std::set<std::uint32_t> top = Colours(shot, 0, 10);
    return std::any_of(top.begin(), top.end(), [](std::uint32_t colour) {
      return colour != kBlack && colour != kLightGrey;
    });
  }

  Display* display_ = nullptr;
};

TEST_F(EmbeddedTest, DrawsIntoXlogosWindowFollowsItsSizeAndEndsWithIt) {
  if (!ToolInstalled("xlogo")) {
    if (std::getenv("CI") != nullptr) FAIL() << "CI lacks xlogo";
    GTEST_SKIP() << "needs xlogo (x11-apps)";
  }
  ChildProcess xlogo({"/usr/bin/xlogo", "-geometry", "400x300+0+0"},
                     Environment({{"DISPLAY", xvfb_->display()}}), dir_.path(), fs::path());
  // Its top-level window is covered by the widget it draws in: that child
  // is the window to use.
  std::string top_level;
  Window widget = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string found = xvfb_->Query("search --onlyvisible --class xlogo").output;
        top_level = found.substr(0, found.find('\n'));
        if (top_level.empty()) return false;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, std::stoul(top_level), &root, &parent, &children, &count) != 0 &&
            count > 0) {
          widget = children[0];
        }
        if (children != nullptr) XFree(children);
        XWindowAttributes attributes{};
        return widget != 0 && XGetWindowAttributes(display_, widget, &attributes) != 0 &&
               attributes.map_state == IsViewable && attributes.width == 400;
      },
      30s))
      << "no xlogo window";

  zeltran_ = StartEmbedded({"--window-id", std::to_string(widget), "--seed", "1"}, stderr_path());
  ASSERT_TRUE(WaitForPicture(widget, *zeltran_, ShowsBands)) << "no bands in xlogo; " << Ended();
  // Nothing is grabbed: another client can take the keyboard and the mouse.
  EXPECT_EQ(XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                          GrabModeAsync, CurrentTime),
            GrabSuccess);
  XUngrabKeyboard(display_, CurrentTime);
  EXPECT_EQ(XGrabPointer(display_, DefaultRootWindow(display_), False, ButtonPressMask,
                         GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime),
            GrabSuccess);
  XUngrabPointer(display_, CurrentTime);
  XSync(display_, False);

  // Wider than 4:3: the picture 320 x 240 in the middle, black at the sides.
  ASSERT_TRUE(xvfb_->Query("windowsize " + top_level + " 640 240").ok);
  const auto wide = WaitForPicture(widget, *zeltran_, [](const RgbImage& shot) {
    return shot.width == 640 && shot.height == 240 && ShowsBands(shot) &&
           shot.At(150, 120) == kBlack && shot.At(490, 120) == kBlack &&
           shot.At(170, 5) != kBlack && shot.At(470, 5) != kBlack;
  });
  ASSERT_TRUE(wide) << "the picture did not follow the window's size; " << Ended();

  xlogo.Signal(SIGTERM);
  ExpectExit(0, 5s);
  EXPECT_EQ(Stderr(), "");
}

// Two instances started at once, as on two monitors, without --seed: the
// window ids make their seeds differ, and so their scenes (the second drawn
// anew at the window's resolution, whose colours are the same registers').
// One ends with SIGTERM, the other with its window, both at once and
// silently.
TEST_F(EmbeddedTest, InstancesStartedTogetherShowDifferentScenesAndEndSilently) {
  const Window left = MakeWindow(0, 0, 320, 240);
  const Window right = MakeWindow(400, 0, 320, 240);
  // At the original pace, so that the drawings are complete in seconds. The
  // second as xscreensaver-settings previews a saver: its command line from
  // ~/.xscreensaver, and -window-id added.
  auto first = StartEmbedded({"--window-id", std::to_string(left), "--pace", "original"},
                             dir_.path() / "first.txt");
  auto second = StartEmbedded(
      {"--root", "--hires", "--pace", "original", "-window-id", std::to_string(right)},
      dir_.path() / "second.txt");
  const auto first_shot = WaitForPicture(left, *first, DrawnToTheBottom);
  const auto second_shot = WaitForPicture(right, *second, DrawnToTheBottom);
  const auto describe = [&](Window window, ChildProcess& process, const char* errors) {
    const auto shot = GrabWindow(display_, window);
    if (!shot) return std::string("no picture");
    return std::to_string(shot->width) + "x" + std::to_string(shot->height) + ", " +
           std::to_string(Colours(*shot, kScreenHeight - 10, kScreenHeight).size()) +
           " colours at the bottom, " + std::to_string(Colours(*shot).size()) + " in all, " +
           (process.Running() ? "running" : "ended") + " " + ReadFile(dir_.path() / errors);
  };
  ASSERT_TRUE(first_shot && second_shot) << "first: " << describe(left, *first, "first.txt")
                                         << "; second: " << describe(right, *second, "second.txt");
  EXPECT_NE(Colours(*first_shot), Colours(*second_shot));

  first->Signal(SIGTERM);
  const auto first_exit = first->WaitForExit(3s);
  ASSERT_TRUE(first_exit);
  EXPECT_EQ(*first_exit, 0);
  XDestroyWindow(display_, right);
  XSync(display_, False);
  const auto second_exit = second->WaitForExit(3s);
  ASSERT_TRUE(second_exit);
  EXPECT_EQ(*second_exit, 0);
  EXPECT_EQ(ReadFile(dir_.path() / "first.txt"), "");
  EXPECT_EQ(ReadFile(dir_.path() / "second.txt"), "");
}

// Drawn into another program's window, as a screensaver is, the colours
// start at the gentle pace; --pace original gives the original.
class EmbeddedPaceTest : public EmbeddedTest, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(EmbeddedPaceTest, ShowsThePace) {
  const Window window = MakeWindow(0, 0, 320, 240);
  std::vector<std::string> arguments = {"--window-id", std::to_string(window), "--seed", "1"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  zeltran_ = StartEmbedded(arguments, stderr_path());
  ASSERT_TRUE(WaitForPicture(window, *zeltran_, ShowsBands)) << "no bands; " << Ended();
  const std::set<std::uint32_t> colours =
      ColoursOverTime([&] { return GrabWindow(display_, window); }, 12);
  if (GetParam().gentle) {
    EXPECT_GT(colours.size(), 10u);
  } else {
    EXPECT_LE(colours.size(), 10u);
  }
  zeltran_->Signal(SIGTERM);
  ExpectExit(0, 5s);
  EXPECT_EQ(Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Embedded, EmbeddedPaceTest,
                         ::testing::Values(PaceCase{"Default", {}, true},
                                           PaceCase{"Original", {"--pace", "original"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmbeddedTest, WindowThatCannotBeDrawnIntoGivesOneLine) {
  const Window input_only = MakeWindow(0, 0, 100, 100, InputOnly);
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> saver_window;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"--window-id", "0x3ffffe"}, std::nullopt, "no window 0x3ffffe"},
      {{"-root"}, "0x3ffffe", "no window 0x3ffffe"},
      {{"--root"}, "window", "XSCREENSAVER_WINDOW is not a window id"},
      // Quoted without what would break the line or drive the terminal.
      {{"--root"},
       "0x1\n\x1B]0;pwned\a",
       "XSCREENSAVER_WINDOW is not a window id: '0x1 ?]0;pwned?'"},
      {{"--window-id", std::to_string(input_only)}, std::nullopt, "takes no drawing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    std::vector<std::string> argv = {kZeltran};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess zeltran(
        argv, Environment({{"DISPLAY", xvfb_->display()}, {"XSCREENSAVER_WINDOW", c.saver_window}}),
        dir_.path(), stderr_path());
    const auto exit_code = zeltran.WaitForExit(10s);
    ASSERT_TRUE(exit_code);
    EXPECT_EQ(*exit_code, 1);
    const std::string message = Stderr();
    EXPECT_EQ(message.find('\n'), message.size() - 1) << "not one line: " << message;
    EXPECT_EQ(message.find_first_of("\x1B\a"), std::string::npos) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
}

// The real daemon, which refuses to run as root: as nobody, with a home of
// its own whose settings choose ZELTRAN alone, and the program copied where
// nobody may run it.
// The System V shared-memory segments a process made, from the kernel's table.
struct SharedSegment {
  int id = 0;
  unsigned mode = 0;  // SHM_DEST (01000): removed once nobody is attached
  unsigned long long bytes = 0;
};
std::vector<SharedSegment> SegmentsMadeBy(pid_t pid) {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the heading
  std::vector<SharedSegment> segments;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long long key = 0;
    SharedSegment segment;
    pid_t creator = 0;
    fields >> key >> segment.id >> std::oct >> segment.mode >> std::dec >> segment.bytes >> creator;
    if (fields && creator == pid) segments.push_back(segment);
  }
  return segments;
}

// What a daemon may hand on: a saver started with SIGTERM and SIGINT blocked
// (a blocked signal stays blocked across exec) still ends on them.
TEST_F(EmbeddedTest, StartedWithItsSignalsBlockedItStillEndsOnThem) {
  const Window window = MakeWindow(0, 0, 320, 240);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  auto process = StartEmbedded({"--window-id", std::to_string(window)}, dir_.path() / "err.txt");
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(WaitForPicture(window, *process, ShowsBands)) << ReadFile(dir_.path() / "err.txt");
  process->Signal(SIGTERM);
  const auto exit = process->WaitForExit(5s);
  ASSERT_TRUE(exit) << "SIGTERM did not end it";
  EXPECT_EQ(*exit, 0);
  EXPECT_EQ(ReadFile(dir_.path() / "err.txt"), "");
}

// X's largest window: the picture stays 8192 x 6144 at its centre (the rest
// is black), in a segment of that size, rather than a 4 GiB image.
TEST_F(EmbeddedTest, AWindowLargerThanAnyPictureGetsOneOfBoundedSize) {
  constexpr int kSide = 32767;
  // Placed so that its centre is in the middle of the screen (1280 x 1024),
  // where the server can show what is drawn there.
  const Window huge = MakeWindow(640 - kSide / 2, 512 - kSide / 2, kSide, kSide);
  auto process = StartEmbedded({"--window-id", std::to_string(huge)}, dir_.path() / "err.txt");
  const Window root = DefaultRootWindow(display_);
  bool bands = false;
  WaitUntil(
      [&] {
        const auto shot = GrabWindow(display_, root);
        if (!shot) return !process->Running();
        std::set<std::uint32_t> colours;
        for (int y = 0; y < shot->height; y += 16) {
          for (int x = 0; x < shot->width; x += 16) colours.insert(shot->At(x, y));
        }
        // A few bands, magnified; the notice is black and light grey only.
        bands = std::any_of(colours.begin(), colours.end(), [](std::uint32_t colour) {
          return colour != kBlack && colour != kLightGrey;
        });
        return bands || !process->Running();
      },
      30s);
  ASSERT_TRUE(bands) << "no picture; " << ReadFile(dir_.path() / "err.txt");
  const auto segments = SegmentsMadeBy(process->pid());
  ASSERT_FALSE(segments.empty()) << "the server offers MIT-SHM, the program did not use it";
  for (const SharedSegment& segment : segments) {
    EXPECT_LE(segment.bytes, 8192ULL * 6144 * 4) << "segment " << segment.id;
  }
  EXPECT_TRUE(process->Running());
  EXPECT_EQ(ReadFile(dir_.path() / "err.txt"), "");
}

// Killed while the server attaches a segment (the shim stops the program
// just before it asks, as a slow server or an unlucky moment would hold it),
// the program leaves no segment behind: each is marked for removal before
// the server hears of it.
TEST_F(EmbeddedTest, AKillInTheSharedMemoryRoundTripLeavesNoSegment) {
  const Window window = MakeWindow(0, 0, 320, 240);
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> argv = {kZeltran, "--window-id", std::to_string(window)};
  ChildProcess process(argv,
                       Environment({{"DISPLAY", xvfb_->display()},
                                    {"XSCREENSAVER_WINDOW", std::nullopt},
                                    {"LD_PRELOAD", ZELTRAN_STOP_AT_SHM_ATTACH_SHIM},
                                    {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                                         ":verify_asan_link_order=0"}}),
                       dir_.path(), dir_.path() / "err.txt");
  const auto stopped = [&] {
    std::ifstream stat("/proc/" + std::to_string(process.pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close != std::string::npos && text.compare(close + 2, 1, "T") == 0;
  };
  ASSERT_TRUE(WaitUntil([&] { return stopped() || !process.Running(); }, 10s) && stopped())
      << "the program did not reach XShmAttach; " << ReadFile(dir_.path() / "err.txt");
  const auto segments = SegmentsMadeBy(process.pid());
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NE(segments[0].mode & 01000u, 0u) << "the segment waits for the server unmarked";
  process.Signal(SIGKILL);
  ASSERT_TRUE(process.WaitForExit(5s));
  const auto left = SegmentsMadeBy(process.pid());
  EXPECT_TRUE(left.empty()) << "a segment was left behind";
  for (const SharedSegment& segment : left) shmctl(segment.id, IPC_RMID, nullptr);  // not kept
}

TEST_F(EmbeddedTest, XScreenSaverShowsItAndEndsIt) {
  if (!ToolInstalled("xscreensaver") || !ToolInstalled("xscreensaver-command")) {
    if (std::getenv("CI") != nullptr) FAIL() << "CI lacks xscreensaver";
    GTEST_SKIP() << "needs xscreensaver";
  }
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  ASSERT_TRUE(nobody != nullptr && nogroup != nullptr);
  const bool as_root = geteuid() == 0;
  fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  const fs::path program = dir_.path() / "zeltran";
  const fs::path home = dir_.path() / "home";
  const fs::path errors = dir_.path() / "zeltran-stderr.txt";
  fs::copy_file(kZeltran, program);
  fs::create_directory(home);
  std::ofstream(home / ".xscreensaver")
      << "mode: one\nselected: 0\nlock: False\nfade: False\nunfade: False\nsplash: False\n"
         "dpmsEnabled: False\n"
         "programs: \"ZELTRAN\" sh -c 'exec "
      << program.string() << " --root 2>>" << errors.string() << "' \\n\n";
  if (as_root) {
    for (const fs::path& path : {dir_.path(), home, home / ".xscreensaver"}) {
      ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nogroup->gr_gid), 0) << path;
    }
  }
  std::vector<std::string> argv = {"/usr/bin/xscreensaver", "-no-splash", "-verbose"};
  if (as_root) {
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  }
  // The daemon stands where the program would in the other tests: its log is
  // the stderr they look at.
  zeltran_ = std::make_unique<ChildProcess>(argv,
                                            Environment({{"DISPLAY", xvfb_->display()},
                                                         {"HOME", home.string()},
                                                         {"XSCREENSAVER_WINDOW", std::nullopt}}),
                                            dir_.path(), stderr_path());
  const std::string command = "DISPLAY=" + xvfb_->display() + " xscreensaver-command ";
  ASSERT_TRUE(
      WaitUntil([&] { return RunCommand(command + "-version").ok || !zeltran_->Running(); }, 30s) &&
      zeltran_->Running())
      << "the daemon does not answer; " << Ended();
  ASSERT_TRUE(RunCommand(command + "-activate").ok);

  const Window root = DefaultRootWindow(display_);
  const auto drawing = WaitForPicture(root, *zeltran_, DrawingBegun);
  ASSERT_TRUE(drawing) << "no picture on the screen; " << Ended()
                       << "; zeltran: " << ReadFile(errors);
  EXPECT_EQ(ProcessesRunning(program), 1);
  // The colours move, and at the gentle pace: between the steps the screen
  // shows colours between the scene's ten.
  EXPECT_GT(ColoursOverTime([&] { return GrabWindow(display_, root); }, 24).size(), 10u);

  ASSERT_TRUE(RunCommand(command + "-deactivate").ok);
  EXPECT_TRUE(WaitUntil([&] { return ProcessesRunning(program) == 0; }, 10s))
      << "zeltran still runs after the deactivation";
  EXPECT_TRUE(fs::exists(errors));
  EXPECT_EQ(ReadFile(errors), "");
  zeltran_->Signal(SIGTERM);
  EXPECT_TRUE(zeltran_->WaitForExit(10s));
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
