// The wallpaper against peers that say what they like: a compositor of the
// tests' own (hostile_compositor.h) that configures absurd sizes and scales,
// and outputs that go before their process has connected; an X server on
// which any client may declare a monitor of any size; a supervisor whose
// child ends with 0 while its monitor is still there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "hostile_compositor.h"
#include "platform/exit_codes.h"
#include "presentation/geometry.h"
#include "process_support.h"
#include "scratch_directory.h"

// Last: Xlib's macros would break the headers above.
#include "x_server.h"

namespace zeltran::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kZeltran = ZELTRAN_BINARY_DIR "/src/app/zeltran";

// A process of the program in `folder`, with exactly `environment`, its
// standard output and error in files there; reaped with what it cost.
class Program {
 public:
  Program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          const fs::path& folder)
      : err_(folder / "program.err"), out_(folder / "program.out") {
    std::vector<std::string> argv_storage{kZeltran};
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_storage = environment;
    std::vector<char*> envp;
    for (std::string& entry : environment_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // SIGUSR1 blocked from the fork on, as the wallpaper's parent starts its
    // children: a status request before the program listens must not end it.
    sigset_t status_only;
    sigset_t mask;
    sigemptyset(&status_only);
    sigaddset(&status_only, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &status_only, &mask);
    pid_ = fork();
    if (pid_ != 0) pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (pid_ == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
          chdir(folder.c_str()) != 0) {
        _exit(127);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Program() {
    if (!reaped_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number) const { kill(pid_, signal_number); }
  // The exit code (128 + n for signal n), once it has ended within `timeout`.
  std::optional<int> Reap(std::chrono::milliseconds timeout) {
    if (reaped_) return exit_code_;
    if (!WaitUntil([&] { return ProcessState(pid_) == 'Z'; }, timeout)) return std::nullopt;
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, 0, &usage) != pid_) return std::nullopt;
    reaped_ = true;
    peak_kib_ = usage.ru_maxrss;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
  }
  long peak_kib() const { return peak_kib_; }
  std::string errors() const { return ReadFile(err_); }
  // Its children, as the kernel lists them.
  std::vector<pid_t> Children() const {
    const std::string id = std::to_string(pid_);
    std::istringstream list(ReadFile("/proc/" + id + "/task/" + id + "/children"));
    std::vector<pid_t> children;
    for (pid_t child = 0; list >> child;) children.push_back(child);
    return children;
  }

 private:
  fs::path err_;
  fs::path out_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
  long peak_kib_ = 0;
};

// ---------------------------------------------------------------------------
// Sizes and scales from the compositor.

std::vector<HostileCompositor::Commit> CommitsOf(const HostileCompositor& compositor,
                                                 const std::string& output) {
  std::vector<HostileCompositor::Commit> found;
  for (const auto& commit : compositor.commits()) {
    if (commit.output == output) found.push_back(commit);
  }
  return found;
}

// The configured size is the compositor's word, and so is the scale; a
// wallpaper draws within kLargestLivePicture, at the output's scale only as
// far as that allows, and refuses a size no monitor has in one line.
TEST(WallpaperUnderAHostileCompositor, SizesAndScalesAreBounded) {
  constexpr std::int32_t kHugeScale = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t scale;
    PixelSize drawn;  // the buffers' size; empty: refused
    int buffer_scale;
  };
  const Case cases[] = {
      {"an ordinary output at scale 2", 640, 480, 2, {1280, 960}, 2},
      {"a scale that overflows", 3000, 1500, kHugeScale, {6000, 3000}, 2},
      {"a stride that wraps", 1073741825, 1, 1, {}, 0},
      {"24000 x 24000", 24000, 24000, 1, {}, 0},
      {"2^31 x 16", 2147483648u, 16, 1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDirectory folder;
    HostileCompositor compositor(folder.path());
    ASSERT_TRUE(compositor.running());
    compositor.AddOutput("HOSTILE-1", c.scale, c.width, c.height);
    Program wallpaper({"--wallpaper", "--output", "HOSTILE-1", "--seed", "7"},
                      compositor.ClientEnvironment(), folder.path());
    if (c.drawn.width == 0) {
      EXPECT_EQ(wallpaper.Reap(60s), kExitError);
      EXPECT_EQ(wallpaper.errors(), "zeltran: the Wayland compositor asked for a wallpaper of " +
                                        std::to_string(c.width) + " x " + std::to_string(c.height) +
                                        " pixels, more than the 8192 x 8192 it draws\n");
      EXPECT_TRUE(CommitsOf(compositor, "HOSTILE-1").empty());
    } else {
      // A few frames, then the signal that ends a wallpaper.
      ASSERT_TRUE(WaitUntil([&] { return CommitsOf(compositor, "HOSTILE-1").size() >= 3; }, 60s))
          << wallpaper.errors();
      wallpaper.Signal(SIGTERM);
      EXPECT_EQ(wallpaper.Reap(20s), kExitOk);
      EXPECT_EQ(wallpaper.errors(), "");
      for (const auto& commit : CommitsOf(compositor, "HOSTILE-1")) {
        EXPECT_EQ((PixelSize{commit.width, commit.height}), c.drawn);
        EXPECT_EQ(commit.stride, commit.width * 4);
        EXPECT_EQ(commit.scale, c.buffer_scale);
      }
    }
    // Two buffers of at most 8192 x 8192 and the picture's indices, no more.
    EXPECT_LT(wallpaper.peak_kib(), 1'200'000) << "peak resident memory";
  }
}

// A compositor that reconfigures a wallpaper it has shown to a size no
// monitor has ends it the same way.
TEST(WallpaperUnderAHostileCompositor, AnAbsurdSizeLaterEndsItInOneLine) {
  const ScratchDirectory folder;
  HostileCompositor compositor(folder.path());
  ASSERT_TRUE(compositor.running());
  compositor.AddOutput("HOSTILE-1", 1, 320, 240);
  Program wallpaper({"--wallpaper", "--output", "HOSTILE-1"}, compositor.ClientEnvironment(),
                    folder.path());
  ASSERT_TRUE(WaitUntil([&] { return !CommitsOf(compositor, "HOSTILE-1").empty(); }, 60s))
      << wallpaper.errors();
  compositor.Reconfigure("HOSTILE-1", 24000, 24000);
  EXPECT_EQ(wallpaper.Reap(30s), kExitError);
  EXPECT_EQ(wallpaper.errors(),
            "zeltran: the Wayland compositor asked for a wallpaper of 24000 x 24000 pixels, more "
            "than the 8192 x 8192 it draws\n");
  for (const auto& commit : CommitsOf(compositor, "HOSTILE-1")) {
    EXPECT_EQ((PixelSize{commit.width, commit.height}), (PixelSize{320, 240}));
  }
}

// ---------------------------------------------------------------------------
// The supervisor: a child that ends with 0 while its output is still there
// is started again; one whose output went before it connected says nothing,
// and neither does the supervisor.

TEST(WallpaperSupervisorUnderAHostileCompositor, FollowsChildrenThatEndAndOutputsThatGo) {
  const ScratchDirectory folder;
  HostileCompositor compositor(folder.path());
  ASSERT_TRUE(compositor.running());
  compositor.AddOutput("HOSTILE-1", 1, 320, 240);
  Program supervisor({"--wallpaper", "--advance", "600"}, compositor.ClientEnvironment(),
                     folder.path());
  ASSERT_TRUE(WaitUntil([&] { return !CommitsOf(compositor, "HOSTILE-1").empty(); }, 60s))
      << supervisor.errors();
  const pid_t first = CommitsOf(compositor, "HOSTILE-1").front().client;

  // Ended from outside, as a user may: exit code 0, its output still there.
  kill(first, SIGTERM);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto commits = CommitsOf(compositor, "HOSTILE-1");
        return !commits.empty() && commits.back().client != first;
      },
      20s))
      << "the output's wallpaper was not started again\n"
      << supervisor.errors();

  // An output that its process, connecting, does not find; the supervisor
  // learns that it went only once that process has ended.
  const std::size_t clients_before = compositor.clients().size();
  compositor.AddOutput("HOSTILE-2", 1, 320, 240);
  compositor.HideOutputFromNextClient("HOSTILE-2");
  ASSERT_TRUE(WaitUntil([&] { return compositor.clients().size() > clients_before; }, 20s));
  const pid_t late = compositor.clients()[clients_before];
  ASSERT_TRUE(WaitUntil([&] { return !compositor.connected(late); }, 20s));
  EXPECT_TRUE(WaitUntil([&] { return supervisor.Children().size() == 1; }, 20s));

  supervisor.Signal(SIGTERM);
  EXPECT_EQ(supervisor.Reap(20s), kExitOk);
  EXPECT_EQ(supervisor.errors(), "") << "a child ended with 0 and one whose output went are "
                                        "nothing to report";
}

// ---------------------------------------------------------------------------
// Monitors that any X client may declare (xrandr --setmonitor): what lies on
// the screen is drawn, and no more.

// Every screenshot also goes to the build's wallpaper_shots/, to look at.
void SaveShot(const RgbImage& shot, const std::string& name) {
  const fs::path folder = fs::path(ZELTRAN_BINARY_DIR) / "wallpaper_shots";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(shot.width);
  png.height = static_cast<png_uint_32>(shot.height);
  png.format = PNG_FORMAT_RGB;
  png_image_write_to_file(&png, (folder / name).c_str(), 0, shot.rgb.data(), 0, nullptr);
}

// What SIGUSR1 makes a monitor's process say: its size, seed, scene, frames.
struct MonitorReport {
  PixelSize size;
  std::uint32_t seed = 0;
  int scene = 0;
  std::string stage;
  bool complete = false;
  unsigned long long frames = 0;
};

std::optional<MonitorReport> LastStatus(const std::string& text) {
  std::optional<MonitorReport> last;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    char name[128] = {};
    char stage[32] = {};
    char held[16] = {};
    char complete[16] = {};
    int pid = 0;
    MonitorReport status;
    if (std::sscanf(line.c_str(),
                    "zeltran: wallpaper %127s (pid %d) %dx%d: seed 0x%8X, scene %d, %31[a-z], "
                    "%15[a-z], %15[a-z], %llu frames",
                    name, &pid, &status.size.width, &status.size.height, &status.seed,
                    &status.scene, stage, held, complete, &status.frames) == 10) {
      status.stage = stage;
      status.complete = std::string(complete) == "complete";
      last = status;
    }
  }
  return last;
}

// The colour indices of a --render still.
std::optional<std::vector<std::uint8_t>> RenderedIndices(const fs::path& folder,
                                                         const MonitorReport& status) {
  const fs::path path = folder / "render.png";
  char seed[16];
  std::snprintf(seed, sizeof seed, "0x%08X", status.seed);
  Program render(
      {"--render", path.string(), "--seed", seed, "--scene", std::to_string(status.scene), "--size",
       std::to_string(status.size.width) + "x" + std::to_string(status.size.height)},
      {"PATH=/usr/bin:/bin"}, folder);
  if (render.Reap(60s) != kExitOk) return std::nullopt;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return std::nullopt;
  png.format = PNG_FORMAT_RGB_COLORMAP;
  std::vector<std::uint8_t> indices(PNG_IMAGE_SIZE(png));
  std::vector<std::uint8_t> colour_map(PNG_IMAGE_COLORMAP_SIZE(png));
  if (png_image_finish_read(&png, nullptr, indices.data(), 0, colour_map.data()) == 0) {
    return std::nullopt;
  }
  return indices;
}

// The share of `area`'s pixels in `shot` that have the colour most pixels
// of their index in `indices` have: 1 when the area shows that picture.
double Agreement(const RgbImage& shot, PixelRect area, const std::vector<std::uint8_t>& indices) {
  std::map<int, std::map<std::uint32_t, int>> colours;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      ++colours[indices[static_cast<std::size_t>(y) * area.width + x]]
               [shot.At(area.x + x, area.y + y)];
    }
  }
  int agreeing = 0;
  for (const auto& [index, counts] : colours) {
    int most = 0;
    for (const auto& [colour, count] : counts) most = std::max(most, count);
    agreeing += most;
  }
  return static_cast<double>(agreeing) / (static_cast<double>(area.width) * area.height);
}

TEST(WallpaperOnDeclaredMonitors, AMonitorIsWhatOfItLiesOnTheScreen) {
  if (!ToolInstalled("Xvfb") || !ToolInstalled("xrandr")) {
    GTEST_SKIP() << "needs Xvfb and xrandr (scripts/setup --tests)";
  }
  struct Case {
    const char* name;
    PixelSize screen;
    const char* geometry;  // xrandr --setmonitor's
    PixelRect window;      // on the screen; empty: none
    PixelRect drawn;       // the picture, on the screen: black around it in the window
  };
  const Case cases[] = {
      {"huge", {1920, 1080}, "32767/1x32767/1+0+0", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
      {"overhanging",
       {1920, 1080},
       "1000/1x800/1+1400+600",
       {1400, 600, 520, 480},
       {1400, 600, 520, 480}},
      {"away", {1920, 1080}, "100/1x100/1+5000+5000", {}, {}},
      // Wider than any picture kept: 8192 x 960 of it, centred.
      {"wide", {10240, 1200}, "10240/1x1200/1+0+0", {0, 0, 10240, 1200}, {1024, 120, 8192, 960}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XvfbServer server({}, {}, c.screen);
    ASSERT_TRUE(server.running());
    const std::vector<std::string> environment{"DISPLAY=" + server.display(), "PATH=/usr/bin:/bin",
                                               "ASAN_OPTIONS=detect_leaks=0"};
    const ScratchDirectory folder;
    ASSERT_TRUE(RunCommand("DISPLAY=" + server.display() + " xrandr --setmonitor " + c.name + " " +
                           c.geometry + " none")
                    .ok);
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    const auto before = GrabWindow(display, DefaultRootWindow(display));
    ASSERT_TRUE(before);
    // A fixed seed: from the time of day a scene may be mostly one colour
    // (seed 74 has nine black registers of ten), which the colour count
    // below would take for a blank area.
    Program wallpaper({"--wallpaper", "--output", c.name, "--seed", "7", "--advance", "600",
                       "--pace", "original"},
                      environment, folder.path());
    if (c.window.width == 0) {
      EXPECT_EQ(wallpaper.Reap(30s), kExitError);
      EXPECT_EQ(wallpaper.errors(), std::string("zeltran: there is no monitor ") + c.name +
                                        " on the screen (the monitors: screen)\n");
      XCloseDisplay(display);
      continue;
    }
    // Drawn whole and turning its colours, a few frames drawn since.
    std::optional<MonitorReport> status;
    ASSERT_TRUE(WaitUntil(
        [&] {
          wallpaper.Signal(SIGUSR1);
          std::this_thread::sleep_for(100ms);
          status = LastStatus(ReadFile(folder.path() / "program.out"));
          return status && status->stage == "rotating" && status->complete && status->frames > 3;
        },
        60s))
        << wallpaper.errors();
    EXPECT_EQ(status->size, (PixelSize{c.drawn.width, c.drawn.height}));
    const auto shot = GrabWindow(display, DefaultRootWindow(display));
    ASSERT_TRUE(shot);
    const auto indices = RenderedIndices(folder.path(), *status);
    ASSERT_TRUE(indices);
    EXPECT_GT(Agreement(*shot, c.drawn, *indices), 0.995);
    std::map<std::uint32_t, int> colours;  // a blank area would agree with anything
    for (int y = c.drawn.y; y < c.drawn.y + c.drawn.height; ++y) {
      for (int x = c.drawn.x; x < c.drawn.x + c.drawn.width; ++x) ++colours[shot->At(x, y)];
    }
    EXPECT_GE(colours.size(), 3u);
    // Black around the picture in the window, and outside it the screen as it was.
    const auto inside = [](PixelRect rect, int x, int y) {
      return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
    };
    std::size_t wrong = 0;
    for (int y = 0; y < shot->height; ++y) {
      for (int x = 0; x < shot->width; ++x) {
        if (inside(c.drawn, x, y)) continue;
        wrong += shot->At(x, y) != (inside(c.window, x, y) ? 0u : before->At(x, y));
      }
    }
    EXPECT_EQ(wrong, 0u);
    SaveShot(*shot, std::string("declared-monitor-") + c.name + ".png");
    XCloseDisplay(display);
    wallpaper.Signal(SIGTERM);
    EXPECT_EQ(wallpaper.Reap(20s), kExitOk);
    EXPECT_EQ(wallpaper.errors(), "");
    // The screen's image and the picture's indices, not the monitor's 4 GiB.
    EXPECT_LT(wallpaper.peak_kib(), 1'000'000) << "peak resident memory";
  }
}

}  // namespace
}  // namespace zeltran::testing
