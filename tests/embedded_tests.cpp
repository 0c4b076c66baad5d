// The embedded front end: the real zeltran binary drawing into windows that
// other programs made (xlogo's, the test's own, XScreenSaver's) on Xvfb,
// looked at with XGetImage.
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

#include "live/x11/shm_image.h"
#include "process_support.h"
#include "scratch_directory.h"

extern char** environ;

#include "x_test_support.h"

namespace zeltran {
namespace {

// ---------------------------------------------------------------------------
// Drawn into a window that another program made: xlogo's, the test's own,
// and XScreenSaver's.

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
  if (!wide) {
    // What the window showed instead: its size, and the sides' colours.
    char sides[64] = "no picture";
    if (const auto shot = GrabWindow(display_, widget); shot && shot->width > 490) {
      std::snprintf(sides, sizeof sides, "%dx%d, sides %06x and %06x", shot->width, shot->height,
                    shot->At(150, shot->height / 2), shot->At(490, shot->height / 2));
    }
    FAIL() << "the picture did not follow the window's size (" << sides << "); " << Ended();
  }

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
  // A fixed seed: the time of day may give a scene of mostly black bands.
  auto process = StartEmbedded({"--window-id", std::to_string(window), "--seed", "1"},
                               dir_.path() / "err.txt");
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
  const auto stopped = [&] { return ProcessState(process.pid()) == 'T'; };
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
  // With the screensaver's module, where the program looks first, when it
  // is one.
  const fs::path module = fs::path(kZeltran).parent_path() / "libzeltran-embedded.so";
  if (fs::exists(module)) fs::copy_file(module, dir_.path() / module.filename());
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
// The image the embedded screen and the wallpaper draw into, by itself: on a
// server that attaches our segments, on one without MIT-SHM, and on one in an
// IPC namespace of its own, which offers MIT-SHM but cannot reach them.

// The errors that reached the handler of the test's own, as they reach a
// front end's.
int errors_seen = 0;

TEST(ShmImageTest, ItsPixelsReachTheWindowWhetherTheServerAttachesItsSegmentsOrNot) {
  if (!ToolInstalled("Xvfb")) {
    if (std::getenv("CI") != nullptr) FAIL() << "CI lacks Xvfb";
    GTEST_SKIP() << "needs Xvfb";
  }
  struct Server {
    const char* name;
    std::vector<std::string> runner;
    std::vector<std::string> options;
    bool offers;   // MIT-SHM
    bool reaches;  // our segments
  };
  const Server servers[] = {
      {"MIT-SHM", {}, {}, true, true},
      {"no MIT-SHM", {}, {"-extension", "MIT-SHM"}, false, false},
      {"another IPC namespace", {"unshare", "--ipc"}, {}, true, false},
  };
  for (const Server& server : servers) {
    SCOPED_TRACE(server.name);
    if (!server.runner.empty() && geteuid() != 0) {
      // A namespace of its own takes root.
      if (std::getenv("CI") != nullptr) ADD_FAILURE() << "CI runs the tests as root";
      continue;
    }
    XvfbServer xvfb(server.runner, server.options);
    ASSERT_TRUE(xvfb.running()) << "no Xvfb could be started";
    XSetErrorHandler([](Display*, XErrorEvent*) {
      ++errors_seen;
      return 0;
    });
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 64, 48, 0, 0, 0);
    const Window gone =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display, gone);
    XMapWindow(display, window);
    XSync(display, False);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    {
      ShmImage image(display, DefaultVisual(display, screen), DefaultDepth(display, screen));
      bool first = true;
      for (const PixelSize size : {PixelSize{40, 30}, PixelSize{64, 48}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        // A request whose error comes back in the attach's round trip: the
        // front end's handler must see it, and it says nothing of the attach.
        XMapWindow(display, gone);
        errors_seen = 0;
        const unsigned long requests_before = NextRequest(display);
        ASSERT_TRUE(image.Resize(size));
        // A server that could not reach a segment is not asked again.
        EXPECT_EQ(NextRequest(display) != requests_before,
                  server.offers && (first || server.reaches));
        first = false;
        EXPECT_EQ(image.shared(), server.offers && server.reaches);
        XSync(display, False);
        EXPECT_EQ(errors_seen, 1);
        ASSERT_TRUE(image.size() == size);
        ASSERT_EQ(image.bits_per_pixel(), 32);
        ASSERT_GE(image.pitch(), size.width);

        std::uint32_t* pixels = image.pixels();
        const auto at = [&](int x, int y) -> std::uint32_t& {
          return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.pitch()) +
                        static_cast<std::size_t>(x)];
        };
        // Black at first, then a pattern of its own at each size.
        const auto pattern = [&](int x, int y) {
          return static_cast<std::uint32_t>((x * 3 + size.width) << 16 | (y * 5) << 8 | (x ^ y));
        };
        int lit = 0;
        for (int y = 0; y < size.height; ++y) {
          for (int x = 0; x < size.width; ++x) {
            lit += (at(x, y) & 0xFFFFFF) != 0;
            at(x, y) = pattern(x, y);
          }
        }
        EXPECT_EQ(lit, 0);
        const int left = 64 - size.width;
        const int top = 48 - size.height;
        image.Put(window, gc, left, top);
        XImage* shown = XGetImage(display, window, left, top, static_cast<unsigned>(size.width),
                                  static_cast<unsigned>(size.height), AllPlanes, ZPixmap);
        ASSERT_NE(shown, nullptr);
        int wrong = 0;
        for (int y = 0; y < size.height; ++y) {
          for (int x = 0; x < size.width; ++x) {
            wrong += (XGetPixel(shown, x, y) & 0xFFFFFF) != pattern(x, y);
          }
        }
        XDestroyImage(shown);
        EXPECT_EQ(wrong, 0);
      }
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
  }
}

}  // namespace
}  // namespace zeltran
