// What the window's and the embedded front end's tests share: the real
// binary, its own Xvfb and screenshots (x_server.h), the colours they show,
// and the fixture that starts zeltran in a window. Included by one test file
// each.
#pragma once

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
#include "live/font_lookup.h"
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
#include "x_server.h"

namespace zeltran {
namespace {

using zeltran::testing::ChildProcess;
using zeltran::testing::CommandResult;
using zeltran::testing::Environment;
using zeltran::testing::GrabImage;
using zeltran::testing::GrabWindow;
using zeltran::testing::ProcessState;
using zeltran::testing::ReadFile;
using zeltran::testing::RgbImage;
using zeltran::testing::ScratchDirectory;
using zeltran::testing::ToolInstalled;
using zeltran::testing::TrailingNewlines;
using zeltran::testing::WaitUntil;
using zeltran::testing::XvfbServer;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The real binary in a window.

const char* const kZeltran = ZELTRAN_BINARY_DIR "/src/app/zeltran";

// Shell commands here want their output without the final newline (inline:
// not every test file runs one).
inline CommandResult RunCommand(const std::string& command) {
  return zeltran::testing::RunCommand(command, TrailingNewlines::kDrop);
}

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

  // The program's command before its arguments, and what it adds to the
  // environment: the native program here; the Windows tests run theirs
  // under Wine.
  virtual std::vector<std::string> Command() const { return {kZeltran}; }
  virtual void AddEnvironment(std::map<std::string, std::optional<std::string>>&) const {}

  void Start(const std::vector<std::string>& extra_arguments = {},
             std::map<std::string, std::optional<std::string>> environment = {}) {
    std::vector<std::string> argv = Command();
    argv.insert(argv.end(), {"--seed", "1"});
    argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
    environment.insert({{"DISPLAY", xvfb_->display()},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"SDL_VIDEODRIVER", std::nullopt}});
    AddEnvironment(environment);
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
    auto last = WaitForCompletePicture();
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

  // The picture drawn down to its last row, however long a busy host makes
  // the drawing take: waits as long as rows keep coming, and gives up once
  // none has come for `stall` (nullopt), or the program has ended.
  std::optional<RgbImage> WaitForCompletePicture(std::chrono::milliseconds stall = 10s) {
    int rows = -1;
    for (;;) {
      int now = rows;
      auto shot = WaitForScreen(
          [&](const RgbImage& seen) {
            now = DrawnRows(seen);
            return now > rows || IsComplete(seen);
          },
          stall);
      if (!shot || IsComplete(*shot)) return shot;
      rows = now;
    }
  }
  // How far down the picture has come: one past its lowest row with anything lit.
  static int DrawnRows(const RgbImage& shot) {
    int rows = kScreenHeight;
    while (rows > 0 && LitShare(shot, rows - 1, rows) == 0.0) --rows;
    return rows;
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

  // The window's pixels as the X server holds them.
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
    } else {
      shot = GrabImage(display, window, attributes.width, attributes.height);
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

struct PaceCase {
  const char* name;
  std::vector<std::string> arguments;
  bool gentle;
  friend void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }
};

}  // namespace
}  // namespace zeltran
