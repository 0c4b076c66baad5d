// The live wallpaper and the window under the two big desktops' own shells,
// headless and for real (desktop_session.h): KDE Plasma's KWin, where
// --wallpaper is a layer-shell client as under sway; GNOME's shell, whose
// OpenGL here is Mesa's llvmpipe, as in every virtual machine.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.h"
#include "platform/exit_codes.h"
#include "presentation/geometry.h"
#include "process_support.h"
#include "wallpaper_support.h"

namespace zeltran::testing {
namespace {

// The program's own window, fullscreen: what covers a monitor.
std::unique_ptr<ChildProcess> CoveringWindow(const DesktopSession& session) {
  std::vector<std::string> environment = session.ClientEnvironment();
  environment.push_back("SDL_VIDEODRIVER=wayland");
  return std::make_unique<ChildProcess>(AsUser({kZeltran, "--fullscreen", "--seed", "5"}),
                                        environment, fs::path(), session.folder() / "window.err");
}

// ---------------------------------------------------------------------------
// KDE Plasma: kwin_wayland with two virtual outputs.

// Each output shows its own scene, complete, as --render --size draws it;
// the colours turn; a fullscreen window over one output puts its process to
// sleep (no frames, no CPU) while the other goes on, and its going wakes it;
// SIGTERM ends everything with 0.
TEST(WallpaperOnKwin, EachOutputItsSceneAsleepWhenCoveredAndEndedByTerm) {
  if (!DesktopSession::Testable(DesktopSession::Shell::kKwin)) {
    GTEST_SKIP() << "needs kwin_wayland and python3-gi (scripts/setup --tests)";
  }
  DesktopSession kwin(DesktopSession::Shell::kKwin, {"--size", "1920x1080", "--outputs", "2"});
  ASSERT_TRUE(kwin.ready()) << kwin.Log();

  Wallpaper wallpaper(kwin.folder(), {"--advance", "600", "--pace", "original"},
                      kwin.ClientEnvironment());
  const auto ready = wallpaper.AskUntil(2, AllRotatingAndComplete, 60s);
  ASSERT_TRUE(ready) << wallpaper.errors();
  ASSERT_EQ(ready->count("Virtual-0"), 1u);
  ASSERT_EQ(ready->count("Virtual-1"), 1u);
  const MonitorState& first = ready->at("Virtual-0");
  const MonitorState& second = ready->at("Virtual-1");
  EXPECT_NE(first.seed, second.seed) << "outputs started together show different scenes";

  std::map<std::string, Image> shots;
  for (const MonitorState* status : {&first, &second}) {
    EXPECT_EQ(status->size, (PixelSize{1920, 1080})) << status->output;
    // Frames drawn after the picture was complete, as KWin composes them.
    ASSERT_TRUE(wallpaper.AskUntil(
        2,
        [&](const auto& answers) { return answers.at(status->output).frames > status->frames + 2; },
        5s));
    auto shot = kwin.Shot(status->output);
    ASSERT_TRUE(shot) << status->output;
    ASSERT_EQ(shot->size, status->size) << status->output;
    const auto render = Render(kwin.folder(), *status);
    ASSERT_TRUE(render);
    const PixelRect all{0, 0, status->size.width, status->size.height};
    EXPECT_GT(Agreement(*shot, all, *render), 0.995) << status->output;
    EXPECT_GE(DistinctColours(*shot, all), std::min(3, DistinctIndices(*render))) << status->output;
    shots.emplace(status->output, std::move(*shot));
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto later = kwin.Shot("Virtual-1", DesktopSession::Keep::kNo);
        return later && Changed(shots.at("Virtual-1"), *later, {0, 0, 1920, 1080}) > 0.2;
      },
      15s))
      << "the colours should turn";

  // KWin puts a new window on the output that has the pointer: the first.
  auto cover = CoveringWindow(kwin);
  const auto covered = wallpaper.AskUntil(
      2, [](const auto& answers) { return answers.at("Virtual-0").held; }, 20s);
  ASSERT_TRUE(covered) << "the covered output's process should hold the program\n"
                       << ReadFile(kwin.folder() / "window.err");
  EXPECT_FALSE(covered->at("Virtual-1").held);
  const auto asleep = wallpaper.Ask(2);
  EXPECT_LT(CpuShare(asleep.at("Virtual-0").pid, 2s), 0.03) << "asleep, it should cost nothing";
  const auto still = wallpaper.Ask(2);
  EXPECT_EQ(still.at("Virtual-0").frames, asleep.at("Virtual-0").frames)
      << "a covered output draws no frames";
  EXPECT_GT(still.at("Virtual-1").frames, asleep.at("Virtual-1").frames);

  cover->Signal(SIGTERM);
  cover->WaitForExit(10s);
  cover.reset();
  const auto awake = wallpaper.AskUntil(
      2,
      [&](const auto& answers) {
        return !answers.at("Virtual-0").held &&
               answers.at("Virtual-0").frames > still.at("Virtual-0").frames;
      },
      10s);
  ASSERT_TRUE(awake) << "uncovered, it should wake";
  EXPECT_EQ(awake->at("Virtual-0").scene, first.scene) << "and go on where it stood";

  wallpaper.process().Signal(SIGTERM);
  EXPECT_EQ(wallpaper.process().WaitForExit(10s), kExitOk);
  EXPECT_TRUE(ProcessGone(first.pid));
  EXPECT_TRUE(ProcessGone(second.pid));
  EXPECT_EQ(wallpaper.errors(), "");
}

// ---------------------------------------------------------------------------
// GNOME's shell.

// `render`'s indices scaled to `size` nearest-neighbour, as the window scales
// the 320 x 200 screen.
Image Upscaled(const Image& render, PixelSize size) {
  Image scaled{size, 1,
               std::vector<std::uint8_t>(static_cast<std::size_t>(size.width) *
                                         static_cast<std::size_t>(size.height))};
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      scaled.data[static_cast<std::size_t>(y) * size.width + x] = static_cast<std::uint8_t>(
          render.Index(x * render.size.width / size.width, y * render.size.height / size.height));
    }
  }
  return scaled;
}

// On a Wayland session without a GPU the window draws with OpenGL on the CPU
// (SDL's Wayland driver gives a window no framebuffer of its own), with and
// without --hires: the scene fills its 4:3 area of the monitor.
TEST(WindowOnGnome, DrawsWithTheCpusOpenGlWithAndWithoutHires) {
  if (!DesktopSession::Testable(DesktopSession::Shell::kGnome)) {
    GTEST_SKIP() << "needs gnome-shell and python3-gi (scripts/setup --tests)";
  }
  DesktopSession gnome(DesktopSession::Shell::kGnome, {"--monitor", "1920x1080"});
  ASSERT_TRUE(gnome.ready()) << gnome.Log();
  const fs::path folder = gnome.folder();
  // The scene of seed 5, as --render draws it and at the picture's size.
  const PixelRect area{240, 0, 1440, 1080};  // 4:3 in the middle of the monitor
  MonitorState scene;
  scene.output = "window";
  scene.size = {area.width, area.height};
  scene.seed = 5;
  scene.scene = 1;
  const auto hires_render = Render(folder, scene);
  ASSERT_TRUE(hires_render);
  const fs::path low = folder / "render-low.png";
  ChildProcess render({kZeltran, "--render", low.string(), "--seed", "5"}, {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(render.WaitForExit(60s), 0);
  const auto low_render = ReadPng(low, true);
  ASSERT_TRUE(low_render);

  for (const bool hires : {false, true}) {
    SCOPED_TRACE(hires ? "--hires" : "320 x 200");
    std::vector<std::string> argv{kZeltran, "--fullscreen", "--seed", "5", "--advance", "1"};
    if (hires) argv.push_back("--hires");
    std::vector<std::string> environment = gnome.ClientEnvironment();
    environment.push_back("SDL_VIDEODRIVER=wayland");
    ChildProcess window(AsUser(argv), environment, fs::path(), folder / "window.err");
    const Image expected = hires ? *hires_render : Upscaled(*low_render, {1440, 1080});
    double agreement = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
          const auto shot = gnome.Shot("", DesktopSession::Keep::kNo);
          agreement = shot ? Agreement(*shot, area, expected) : 0;
          return agreement > 0.99 && DistinctColours(*shot, area) >= 3;
        },
        30s))
        << "agreement " << agreement << "; " << ReadFile(folder / "window.err");
    gnome.Shot();  // the window as it was found, to look at
    EXPECT_TRUE(window.Running()) << ReadFile(folder / "window.err");
    // An ordinary window: in the shell's window list.
    const auto windows = gnome.Windows();
    ASSERT_TRUE(windows);
    EXPECT_NE(windows->find("ZELTRAN"), std::string::npos) << *windows;
    window.Signal(SIGTERM);
    EXPECT_TRUE(window.WaitForExit(10s));
  }
}

}  // namespace
}  // namespace zeltran::testing
