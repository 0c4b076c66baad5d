// The live wallpaper and the window under the two big desktops' own shells,
// headless and for real (desktop_session.h): KDE Plasma's KWin, where
// --wallpaper is a layer-shell client as under sway; GNOME's shell, whose
// OpenGL here is Mesa's llvmpipe, as in every virtual machine, and where
// the live wallpaper is the extension's (data/gnome-shell/).
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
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
    const auto render = Render(kwin.folder(), *status);
    ASSERT_TRUE(render);
    const PixelRect all{0, 0, status->size.width, status->size.height};
    auto shot = ShotOfRender([&] { return kwin.Shot(status->output); }, all, *render);
    ASSERT_TRUE(shot) << status->output << ": no shot showed its render";
    ASSERT_EQ(shot->size, status->size) << status->output;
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

// On a Wayland session without a GPU the window draws into buffers of its
// own (SDL's Wayland driver gives a window no framebuffer, and OpenGL would
// rasterise on the CPU), with and without --hires: the scene fills its 4:3
// area of the monitor.
TEST(WindowOnGnome, DrawsWithoutAGpuWithAndWithoutHires) {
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
    // --advance ends the notice, and its rotation outlasts the test: the
    // complete scene stays until a shot finds it, however slow the shots.
    std::vector<std::string> argv{kZeltran, "--fullscreen", "--seed", "5", "--advance", "600"};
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

// The share of `area`'s pixels that are black: the top bar's.
double BlackShare(const Image& shot, PixelRect area) {
  int black = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) black += shot.Rgb(x, y) == 0;
  }
  return static_cast<double>(black) / (static_cast<double>(area.width) * area.height);
}

// The GNOME Shell extension, installed for the session's user as `cmake
// --install --prefix ~/.local` lays it out (its program beside it), turned
// on as a person would.
constexpr char kExtension[] = "wallpaper@zeltran";

void InstallExtension(const fs::path& home) {
  const fs::path local = home / ".local";
  const fs::path extension = local / "share/gnome-shell/extensions" / kExtension;
  fs::create_directories(extension);
  fs::create_directories(local / "bin");
  for (const char* file : {"metadata.json", "extension.js"}) {
    fs::copy_file(fs::path(ZELTRAN_SOURCE_DIR) / "data/gnome-shell" / kExtension / file,
                  extension / file);
  }
  fs::create_symlink(kZeltran, local / "bin/zeltran");
  if (!AsRoot()) return;
  for (const auto& entry : fs::recursive_directory_iterator(local)) {
    lchown(entry.path().c_str(), kNobody, kNobody);
  }
  lchown(local.c_str(), kNobody, kNobody);
}

// The programs the extension started: the processes of the program beside
// it with --shell-window.
std::vector<pid_t> ShellPrograms(const fs::path& home) {
  const std::string program = (home / ".local/bin/zeltran").string();
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command_line = ReadFile(entry.path() / "cmdline");
    if (command_line.starts_with(program + '\0') &&
        command_line.find(std::string("--shell-window") + '\0') != std::string::npos &&
        !ProcessGone(std::stoi(name))) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

// Asks each of them where it stands (SIGUSR1; they answer on the shell's
// standard output, its log) until `done` holds for the answers of `expected`
// monitors.
std::optional<std::map<std::string, MonitorState>> AskShellPrograms(
    const DesktopSession& session, std::size_t expected,
    const std::function<bool(const std::map<std::string, MonitorState>&)>& done,
    std::chrono::milliseconds timeout) {
  const fs::path log = session.folder() / "shell.log";
  std::optional<std::map<std::string, MonitorState>> found;
  WaitUntil(
      [&] {
        const std::size_t before = ReadFile(log).size();
        const std::vector<pid_t> pids = ShellPrograms(session.folder());
        if (pids.size() != expected) return false;
        for (const pid_t pid : pids) kill(pid, SIGUSR1);
        std::map<std::string, MonitorState> answers;
        WaitUntil(
            [&] {
              answers.clear();
              for (const MonitorState& status : ParseStatus(ReadFile(log).substr(before))) {
                answers[status.output] = status;
              }
              return answers.size() >= expected;
            },
            1s);
        if (answers.size() != expected || !done(answers)) return false;
        found = std::move(answers);
        return true;
      },
      timeout);
  return found;
}

bool Extensions(const DesktopSession& session, const std::string& verb) {
  return Run(AsUser({"/usr/bin/gnome-extensions", verb, kExtension}), session.ClientEnvironment())
      .has_value();
}

// Two monitors of different sizes: each shows its own scene, complete, at
// its physical resolution, as --render --size draws it, under the top bar;
// the colours turn; the window list has no entry of it; a fullscreen window
// over a monitor puts its program to sleep (no frames, no CPU) and its going
// wakes it; a program that dies is started again; disabling the extension
// ends every program.
TEST(WallpaperOnGnome, TheExtensionShowsEachMonitorsSceneAsleepWhenCovered) {
  if (!DesktopSession::Testable(DesktopSession::Shell::kGnome) ||
      !ToolInstalled("gnome-extensions")) {
    GTEST_SKIP() << "needs gnome-shell and python3-gi (scripts/setup --tests)";
  }
  DesktopSession gnome(DesktopSession::Shell::kGnome,
                       {"--monitor", "1920x1080", "--monitor", "1280x1024", "--env",
                        "ZELTRAN_WALLPAPER_OPTIONS=--advance 600 --pace original"},
                       InstallExtension);
  ASSERT_TRUE(gnome.ready()) << gnome.Log();
  ASSERT_TRUE(Extensions(gnome, "enable")) << gnome.Log();

  const auto ready = AskShellPrograms(gnome, 2, AllRotatingAndComplete, 60s);
  ASSERT_TRUE(ready) << gnome.Log();
  ASSERT_EQ(ready->count("Meta-0"), 1u);
  ASSERT_EQ(ready->count("Meta-1"), 1u);
  const MonitorState& first = ready->at("Meta-0");
  const MonitorState& second = ready->at("Meta-1");
  EXPECT_EQ(first.size, (PixelSize{1920, 1080}));
  EXPECT_EQ(second.size, (PixelSize{1280, 1024}));
  EXPECT_NE(first.seed, second.seed) << "monitors started together show different scenes";

  // The stage: the first monitor, the top bar over its top, then the second.
  ASSERT_TRUE(AskShellPrograms(
      gnome, 2,
      [&](const auto& answers) {
        return answers.at("Meta-0").frames > first.frames + 2 &&
               answers.at("Meta-1").frames > second.frames + 2;
      },
      5s));
  const auto shot = gnome.Shot();
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->size, (PixelSize{3200, 1080}));
  const PixelRect top_bar{0, 0, 1920, 40};
  const std::map<std::string, PixelRect> areas{{"Meta-0", {0, 0, 1920, 1080}},
                                               {"Meta-1", {1920, 0, 1280, 1024}}};
  for (const MonitorState* status : {&first, &second}) {
    const auto render = Render(gnome.folder(), *status);
    ASSERT_TRUE(render);
    EXPECT_TRUE(
        ShotOfRender([&] { return gnome.Shot(); }, areas.at(status->output), *render, top_bar))
        << status->output << ": no shot showed its render";
  }
  EXPECT_GT(BlackShare(*shot, {0, 0, 1920, 24}), 0.8) << "the top bar stays over it";
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto later = gnome.Shot("", DesktopSession::Keep::kNo);
        return later && Changed(*shot, *later, areas.at("Meta-1")) > 0.2;
      },
      15s))
      << "the colours should turn";
  const auto windows = gnome.Windows();
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->find("ZELTRAN"), std::string::npos) << *windows;
  EXPECT_EQ(windows->find("zeltran"), std::string::npos) << *windows;

  // The program's own window, fullscreen over the first monitor.
  auto cover = CoveringWindow(gnome);
  const auto covered = AskShellPrograms(
      gnome, 2, [](const auto& answers) { return answers.at("Meta-0").held; }, 20s);
  ASSERT_TRUE(covered) << "the covered monitor's program should hold\n"
                       << ReadFile(gnome.folder() / "window.err");
  EXPECT_FALSE(covered->at("Meta-1").held);
  EXPECT_LT(CpuShare(covered->at("Meta-0").pid, 2s), 0.03) << "asleep, it should cost nothing";
  const auto still = AskShellPrograms(
      gnome, 2, [](const auto&) { return true; }, 5s);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->at("Meta-0").frames, covered->at("Meta-0").frames)
      << "a covered monitor's program draws no frames";
  EXPECT_GT(still->at("Meta-1").frames, covered->at("Meta-1").frames);
  const auto with_cover = gnome.Windows();
  ASSERT_TRUE(with_cover);
  EXPECT_NE(with_cover->find("ZELTRAN"), std::string::npos)
      << "an ordinary window is in the list: " << *with_cover;

  cover->Signal(SIGTERM);
  cover->WaitForExit(10s);
  cover.reset();
  const auto awake = AskShellPrograms(
      gnome, 2,
      [&](const auto& answers) {
        return !answers.at("Meta-0").held &&
               answers.at("Meta-0").frames > still->at("Meta-0").frames;
      },
      10s);
  ASSERT_TRUE(awake) << "uncovered, it should wake";
  EXPECT_EQ(awake->at("Meta-0").scene, first.scene) << "and go on where it stood";

  // A program that dies is started again.
  kill(awake->at("Meta-1").pid, SIGKILL);
  EXPECT_TRUE(AskShellPrograms(
      gnome, 2,
      [&](const auto& answers) { return answers.at("Meta-1").pid != awake->at("Meta-1").pid; },
      20s))
      << gnome.Log();

  ASSERT_TRUE(Extensions(gnome, "disable"));
  EXPECT_TRUE(WaitUntil([&] { return ShellPrograms(gnome.folder()).empty(); }, 10s))
      << "disabling ends every program";
}

// Each of `areas` in a screenshot of the stage shows its monitor's scene
// as --render --size draws it, from the monitors' answers in `now`, the
// top bar over `top_bar`.
void ExpectScenes(const DesktopSession& session, const std::map<std::string, MonitorState>& now,
                  const std::map<std::string, PixelRect>& areas, PixelSize stage,
                  PixelRect top_bar) {
  const auto shot = session.Shot();
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->size, stage);
  for (const auto& [output, area] : areas) {
    const auto render = Render(session.folder(), now.at(output));
    ASSERT_TRUE(render) << output;
    EXPECT_TRUE(ShotOfRender([&] { return session.Shot(); }, area, *render, top_bar))
        << output << ": no shot showed its render";
  }
}

// The screen shield (blank) holds every program, at no cost, and its going
// lets them go on where they stood; a monitor taken away loses its program
// while the other's goes on, now alone and first, and one brought back
// gets a new program showing its scene.
TEST(WallpaperOnGnome, TheShieldHoldsEveryProgramAndMonitorsComeAndGo) {
  if (!DesktopSession::Testable(DesktopSession::Shell::kGnome) ||
      !ToolInstalled("gnome-extensions")) {
    GTEST_SKIP() << "needs gnome-shell and python3-gi (scripts/setup --tests)";
  }
  DesktopSession gnome(DesktopSession::Shell::kGnome,
                       {"--monitor", "1920x1080", "--monitor", "1280x1024", "--shield", "--env",
                        "ZELTRAN_WALLPAPER_OPTIONS=--advance 600 --pace original"},
                       InstallExtension);
  ASSERT_TRUE(gnome.ready()) << gnome.Log();
  ASSERT_TRUE(Extensions(gnome, "enable")) << gnome.Log();
  const auto ready = AskShellPrograms(gnome, 2, AllRotatingAndComplete, 60s);
  ASSERT_TRUE(ready) << gnome.Log();
  ASSERT_EQ(ready->count("Meta-0"), 1u);
  ASSERT_EQ(ready->count("Meta-1"), 1u);

  ASSERT_TRUE(gnome.Shield(true)) << gnome.Log();
  const auto shielded = AskShellPrograms(
      gnome, 2,
      [](const auto& answers) { return answers.at("Meta-0").held && answers.at("Meta-1").held; },
      20s);
  ASSERT_TRUE(shielded) << "the shield should hold every program\n" << gnome.Log();
  for (const auto& [output, status] : *shielded) {
    EXPECT_EQ(status.pid, ready->at(output).pid) << output << " should hold, not end";
    EXPECT_LT(CpuShare(status.pid, 2s), 0.03) << output << ", held, should cost nothing";
  }
  const auto still = AskShellPrograms(
      gnome, 2, [](const auto&) { return true; }, 5s);
  ASSERT_TRUE(still);
  for (const auto& [output, status] : *still) {
    EXPECT_EQ(status.frames, shielded->at(output).frames) << output << " draws no frames";
  }
  ASSERT_TRUE(gnome.Shield(false)) << gnome.Log();
  const auto awake = AskShellPrograms(
      gnome, 2,
      [&](const auto& answers) {
        return std::all_of(answers.begin(), answers.end(), [&](const auto& entry) {
          return !entry.second.held && entry.second.frames > still->at(entry.first).frames;
        });
      },
      10s);
  ASSERT_TRUE(awake) << "the shield gone, every program should go on";
  for (const auto& [output, status] : *awake) {
    EXPECT_EQ(status.pid, ready->at(output).pid) << output;
    EXPECT_EQ(status.scene, shielded->at(output).scene) << output << " goes on where it stood";
  }

  // The first monitor taken away: the second is all the stage, and first.
  const pid_t first_pid = ready->at("Meta-0").pid;
  const pid_t second_pid = ready->at("Meta-1").pid;
  ASSERT_TRUE(gnome.Monitors({"Meta-1"})) << gnome.Log();
  const auto alone = AskShellPrograms(
      gnome, 1,
      [&](const auto& answers) {
        return answers.count("Meta-1") == 1 &&
               answers.at("Meta-1").frames > awake->at("Meta-1").frames + 2;
      },
      20s);
  ASSERT_TRUE(alone) << "the monitor taken away should lose its program alone\n" << gnome.Log();
  EXPECT_TRUE(ProcessGone(first_pid));
  EXPECT_EQ(alone->at("Meta-1").pid, second_pid) << "the other's goes on";
  ExpectScenes(gnome, *alone, {{"Meta-1", {0, 0, 1280, 1024}}}, {1280, 1024}, {0, 0, 1280, 40});

  // Brought back: a new program of its own.
  ASSERT_TRUE(gnome.Monitors({"Meta-0", "Meta-1"})) << gnome.Log();
  const auto back = AskShellPrograms(
      gnome, 2,
      [&](const auto& answers) {
        return AllRotatingAndComplete(answers) && answers.at("Meta-0").pid != first_pid &&
               answers.at("Meta-1").frames > alone->at("Meta-1").frames + 2;
      },
      60s);
  ASSERT_TRUE(back) << "the monitor brought back should get a program\n" << gnome.Log();
  EXPECT_EQ(back->at("Meta-1").pid, second_pid);
  EXPECT_EQ(back->at("Meta-0").size, (PixelSize{1920, 1080}));
  const auto drawn = AskShellPrograms(
      gnome, 2,
      [&](const auto& answers) {
        return answers.at("Meta-0").frames > back->at("Meta-0").frames + 2;
      },
      5s);
  ASSERT_TRUE(drawn);
  ExpectScenes(gnome, *drawn, {{"Meta-0", {0, 0, 1920, 1080}}, {"Meta-1", {1920, 0, 1280, 1024}}},
               {3200, 1080}, {0, 0, 1920, 40});
}

}  // namespace
}  // namespace zeltran::testing
