// The wallpaper: the hold of an unseen wallpaper on the headless PC with the
// virtual clock, its command line, what sway's tree says covers an output,
// and the real thing under sway 1.7 on its headless backend and under Xvfb
// with openbox: asleep under ordinary windows, a person's requests to the
// one that runs, the window manager's clicks, monitors that clients set,
// and the session's autostart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_line.h"
#include "frontends/wallpaper/autostart.h"
#include "frontends/wallpaper/sway_ipc.h"
#include "frontends/wallpaper/wallpaper.h"
#include "platform/exit_codes.h"
#include "presentation/geometry.h"
#include "process_support.h"
#include "program/control/scene_cycle.h"
#include "test_support.h"
#include "wallpaper_support.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_server.h"

namespace zeltran::testing {
namespace {

// ---------------------------------------------------------------------------
// The hold from outside, on the virtual clock.

struct Call {
  PlatformCall call;
  int argument;
  int result;
  friend bool operator==(const Call&, const Call&) = default;
};

struct HeldRun {
  std::vector<PlatformEvent> events;
};

HeldRun RunScripted(std::vector<ScriptedInput> script, Nanoseconds limit) {
  HeadlessPc pc(std::move(script), limit);
  pc.Run(ZeltranMain);
  return {pc.events};
}

std::vector<Call> Calls(const std::vector<PlatformEvent>& events, std::size_t count) {
  std::vector<Call> calls;
  for (std::size_t i = 0; i < std::min(count, events.size()); ++i) {
    calls.push_back({events[i].call, events[i].argument, events[i].result});
  }
  return calls;
}

// The first character the program read that was `character`, or nullptr.
const PlatformEvent* FirstRead(const HeldRun& run, char character) {
  for (const PlatformEvent& event : run.events) {
    if (event.call == PlatformCall::kReadChar && event.result == character) return &event;
  }
  return nullptr;
}

TEST(WallpaperHold, HoldsTheProgramWithoutEatingAKeyAndGoesOnWhereItStood) {
  using std::chrono::milliseconds;
  // The notice's key at 1 s, then the scene draws; held from 2 s to 10 s,
  // with a key pressed at 3 s in between.
  const HeldRun plain = RunScripted({ScriptedInput::Key(milliseconds(1000), ' ')}, 12s);
  const HeldRun held = RunScripted(
      {ScriptedInput::Key(milliseconds(1000), ' '), ScriptedInput::Hold(milliseconds(2000)),
       ScriptedInput::Key(milliseconds(3000), 'x'), ScriptedInput::Release(milliseconds(10000))},
      12s);
  const HeldRun paused = RunScripted(
      {ScriptedInput::Key(milliseconds(1000), ' '), ScriptedInput::Pause(milliseconds(2000)),
       ScriptedInput::Key(milliseconds(3000), 'x')},
      12s);

  // Nothing happens while held: the program is still.
  for (const PlatformEvent& event : held.events) {
    EXPECT_FALSE(event.time > 2001ms && event.time < 10000ms)
        << "a call at " << std::chrono::duration<double>(event.time).count() << " s";
  }
  // The key pressed while held reaches the program once it is released (a
  // Pause would have taken it as its end)...
  const PlatformEvent* read = FirstRead(held, 'x');
  ASSERT_NE(read, nullptr) << "the key pressed while held was lost";
  EXPECT_GE(read->time, 10000ms);
  EXPECT_EQ(FirstRead(paused, 'x'), nullptr);
  // ... and until the program sees it (at its first look after the release),
  // it does exactly what it does unheld: it went on where it stood.
  std::size_t seen = 0;
  while (seen < held.events.size() &&
         !(held.events[seen].call == PlatformCall::kKeyWaiting && held.events[seen].result == 1 &&
           held.events[seen].time >= 10000ms)) {
    ++seen;
  }
  ASSERT_LT(seen, held.events.size());
  ASSERT_GT(plain.events.size(), seen);
  EXPECT_EQ(Calls(held.events, seen), Calls(plain.events, seen));
}

TEST(WallpaperCommandLine, OptionsAndWhatTheyExclude) {
  struct Case {
    std::vector<std::string> arguments;
    bool accepted;
  };
  const Case cases[] = {
      {{"--wallpaper"}, true},
      {{"--wallpaper", "--output", "DP-1", "--seed", "7", "--advance", "60", "--text-font", "f"},
       true},
      {{"--output", "DP-1"}, false},
      {{"--wallpaper", "--render", "a.png"}, false},
      {{"--wallpaper", "--root"}, false},
      {{"--wallpaper", "--fullscreen"}, false},
      {{"--wallpaper", "--terminal"}, false},
      {{"--wallpaper", "--hires"}, false},  // it always is
  };
  for (const Case& c : cases) {
    const ParseOutcome outcome = ParseCommandLine(c.arguments);
    EXPECT_EQ(outcome.command_line.has_value(), c.accepted) << c.arguments.back();
    if (!c.accepted) {
      EXPECT_EQ(outcome.exit_code, kExitUsage) << c.arguments.back();
    }
  }
  const auto outcome = ParseCommandLine({"--wallpaper", "--output", "HDMI-A-1"});
  ASSERT_TRUE(outcome.command_line);
  const FrontendChoice choice = ChooseFrontend(*outcome.command_line);
  ASSERT_NE(choice.entry, nullptr);
  EXPECT_EQ(choice.entry->name, "wallpaper");
  const auto* options = FrontendOptionsOf<WallpaperOptions>(*outcome.command_line, "wallpaper");
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->output, "HDMI-A-1");
  // Monitors started together differ by their names.
  EXPECT_NE(SeedMixOfOutput("HEADLESS-1"), SeedMixOfOutput("HEADLESS-2"));
  EXPECT_NE(SeedMixOfOutput(""), 0u);
}

// ---------------------------------------------------------------------------
// What sway's tree says covers an output (SwayOutputCovered), on trees cut
// down to the fields it reads, as sway 1.7 gives them: a 1280 x 720 output,
// a bar 23 pixels high at the top, title bars 25 high.

std::string Rect(int x, int y, int width, int height) {
  return "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) +
         ", \"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height) + "}";
}

// A window: its rect below its title bar (`title` high), as sway reports it.
std::string View(PixelRect rect, int title, bool visible = true) {
  return "{\"type\": \"con\", \"visible\": " + std::string(visible ? "true" : "false") +
         ", \"rect\": " + Rect(rect.x, rect.y, rect.width, rect.height) +
         ", \"deco_rect\": " + Rect(0, 0, rect.width, title) +
         ", \"window_rect\": " + Rect(2, 0, rect.width - 4, rect.height - 2) +
         ", \"nodes\": [], \"floating_nodes\": []}";
}

std::string Join(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) joined += (joined.empty() ? "" : ", ") + item;
  return joined;
}

struct Workspace {
  PixelRect rect;
  std::vector<std::string> tiled;
  std::vector<std::string> floating;
};

std::string Tree(const Workspace& workspace, bool dpms = true) {
  const PixelRect& w = workspace.rect;
  return "{\"type\": \"root\", \"rect\": " + Rect(0, 0, 1280, 720) +
         ", \"nodes\": [{\"type\": \"output\", \"name\": \"HEADLESS-1\", \"active\": true, "
         "\"dpms\": " +
         (dpms ? "true" : "false") +
         ", \"current_workspace\": \"1\", \"rect\": " + Rect(0, 0, 1280, 720) +
         ", \"nodes\": [{\"type\": \"workspace\", \"name\": \"1\", \"layout\": \"splith\", "
         "\"rect\": " +
         Rect(w.x, w.y, w.width, w.height) + ", \"nodes\": [" + Join(workspace.tiled) +
         "], \"floating_nodes\": [" + Join(workspace.floating) +
         "]}], \"floating_nodes\": []}], \"floating_nodes\": []}";
}

std::string Bar(const std::string& background, const std::string& outputs = "[]",
                const std::string& position = "top") {
  return "{\"id\": \"bar-0\", \"mode\": \"dock\", \"position\": \"" + position +
         "\", \"outputs\": " + outputs +
         ", \"gaps\": {\"top\": 0, \"right\": 0, \"bottom\": 0, \"left\": 0}, "
         "\"colors\": {\"background\": \"" +
         background + "\", \"focused_background\": \"" + background + "\"}}";
}

TEST(SwayCoverage, WhatCoversAnOutput) {
  const PixelRect below_bar{0, 23, 1280, 697};
  const std::string opaque = Bar("#000000ff");
  const std::string one_window = View({0, 48, 1280, 672}, 25);
  // Three windows stacked: their three title bars above the one shown.
  const std::string stacked =
      "{\"type\": \"con\", \"layout\": \"stacked\", \"rect\": " + Rect(0, 23, 1280, 697) +
      ", \"deco_rect\": " + Rect(0, 0, 0, 0) + ", \"window_rect\": " + Rect(0, 0, 0, 0) +
      ", \"nodes\": [" +
      Join({View({0, 98, 1280, 622}, 25, false), View({0, 98, 1280, 622}, 25),
            View({0, 98, 1280, 622}, 25, false)}) +
      "], \"floating_nodes\": []}";
  struct Case {
    const char* name;
    std::string tree;
    std::vector<std::string> bars;
    bool covered;
  };
  const std::vector<Case> cases = {
      {"a tiled window under an opaque bar", Tree({below_bar, {one_window}, {}}), {opaque}, true},
      {"the same under a see-through bar",
       Tree({below_bar, {one_window}, {}}),
       {Bar("#00000080")},
       false},
      {"a bar on another output",
       Tree({below_bar, {one_window}, {}}),
       {Bar("#000000ff", "[\"DP-1\"]")},
       false},
      {"the strip without a bar (another panel)", Tree({below_bar, {one_window}, {}}), {}, false},
      {"gaps around the window",
       Tree({{10, 33, 1260, 677}, {View({10, 58, 1260, 652}, 25)}, {}}),
       {opaque},
       false},
      {"two windows side by side",
       Tree({below_bar, {View({0, 48, 640, 672}, 25), View({640, 48, 640, 672}, 25)}, {}}),
       {opaque},
       true},
      {"three windows stacked", Tree({below_bar, {stacked}, {}}), {opaque}, true},
      {"an empty workspace", Tree({below_bar, {}, {}}), {opaque}, false},
      {"a floating window over part of it",
       Tree({below_bar, {}, {View({100, 125, 800, 500}, 25)}}),
       {opaque},
       false},
      {"a window without a bar over all of it",
       Tree({{0, 0, 1280, 720}, {View({0, 25, 1280, 695}, 25)}, {}}),
       {},
       true},
      {"a fullscreen window", Tree({below_bar, {}, {View({0, 0, 1280, 720}, 0)}}), {opaque}, true},
      {"the output turned off", Tree({below_bar, {}, {}}, false), {opaque}, true},
      {"not JSON", "{\"type\": ", {opaque}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SwayOutputCovered(c.tree, c.bars, "HEADLESS-1"), c.covered) << c.name;
  }
  EXPECT_FALSE(SwayOutputCovered(Tree({below_bar, {one_window}, {}}), {opaque}, "HEADLESS-2"))
      << "an output the tree does not have";
}

// ---------------------------------------------------------------------------
// The real thing (wallpaper_support.h): sway.

// sway 1.7 on its headless backend (or its Wayland backend inside another
// sway), as nobody, in a runtime folder of its own.
class Sway {
 public:
  Sway(const std::string& config, const std::vector<std::string>& extra_environment = {}) {
    if (folder_.path().empty()) return;
    const fs::path config_path = folder_.path() / "config";
    std::ofstream(config_path) << config;
    if (AsRoot()) chown(config_path.c_str(), kNobody, kNobody);
    std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + folder_.path().string(),
                                         "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                                         "PATH=/usr/bin:/bin"};
    bool backend_given = false;
    for (const std::string& entry : extra_environment) {
      environment.push_back(entry);
      backend_given = backend_given || entry.starts_with("WLR_BACKENDS=");
    }
    if (!backend_given) environment.push_back("WLR_BACKENDS=headless");
    server_ = std::make_unique<ChildProcess>(AsUser({"/usr/bin/sway", "-c", config_path.string()}),
                                             environment, fs::path(), folder_.path() / "sway.log");
    WaitUntil(
        [&] {
          for (const auto& entry : fs::directory_iterator(folder_.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("sway-ipc.")) ipc_ = entry.path();
          }
          return !ipc_.empty() && fs::exists(folder_.path() / "wayland-1") &&
                 Msg({"-t", "get_version"}).has_value();
        },
        10s);
  }
  ~Sway() { End(); }
  // Ends sway; its folder stays until this goes.
  void End() {
    if (!server_) return;
    server_->Signal(SIGTERM);
    if (!server_->WaitForExit(5s)) server_->Signal(SIGKILL);
    server_.reset();
  }
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  bool running() const { return server_ != nullptr && !ipc_.empty(); }
  const fs::path& folder() const { return folder_.path(); }
  fs::path socket() const { return folder_.path() / "wayland-1"; }
  // What a client of this compositor gets.
  std::vector<std::string> ClientEnvironment() const {
    return {"XDG_RUNTIME_DIR=" + folder_.path().string(), "WAYLAND_DISPLAY=wayland-1",
            "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
  }
  // A client that may also ask sway's IPC, as one started by sway would.
  std::vector<std::string> IpcEnvironment() const {
    std::vector<std::string> environment = ClientEnvironment();
    environment.push_back("SWAYSOCK=" + ipc_.string());
    return environment;
  }
  std::optional<std::string> Msg(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"/usr/bin/swaymsg", "-s", ipc_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Run(AsUser(argv), ClientEnvironment());
  }
  // A screenshot of one output at its own scale, kept to be looked at
  // unless `keep` says otherwise.
  std::optional<Image> Shot(const std::string& output, bool keep = true) const {
    const fs::path path = folder_.path() / ("shot-" + output + ".png");
    if (!Run(AsUser({"/usr/bin/grim", "-o", output, path.string()}), ClientEnvironment())) {
      return std::nullopt;
    }
    if (keep) KeepShot(path);
    return ReadPng(path, false);
  }

 private:
  UserFolder folder_;
  fs::path ipc_;
  std::unique_ptr<ChildProcess> server_;
};

bool SwayTestable() {
  return ToolInstalled("sway") && ToolInstalled("grim") && ToolInstalled("swaymsg");
}

#if ZELTRAN_WINDOW
// Two outputs of different sizes, one at scale 2: each shows its own scene,
// complete, at its physical resolution, as --render --size draws it; the
// colours turn; a fullscreen window over one output puts its process to
// sleep, and its going wakes it; SIGTERM ends everything with 0.
TEST(WallpaperOnSway, EachOutputItsSceneAsleepWhenCoveredAndEndedByTerm) {
  if (!SwayTestable()) GTEST_SKIP() << "needs sway, swaymsg and grim (scripts/setup --tests)";
  Sway sway(
      "output HEADLESS-1 mode 800x600\n"
      "output HEADLESS-2 mode 1280x720 scale 2\n"
      "for_window [app_id=\".*\"] fullscreen enable\n");
  ASSERT_TRUE(sway.running()) << ReadFile(sway.folder() / "sway.log");
  ASSERT_TRUE(sway.Msg({"create_output"}));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return sway.Msg({"-t", "get_outputs"})->find("HEADLESS-2") != std::string::npos;
      },
      5s));

  // Long rotations, so that the scenes stay while we look.
  Wallpaper wallpaper(sway.folder(), {"--advance", "600", "--pace", "original"},
                      sway.ClientEnvironment());
  const auto ready = wallpaper.AskUntil(2, AllRotatingAndComplete, 60s);
  ASSERT_TRUE(ready) << wallpaper.errors();
  const MonitorState& first = ready->at("HEADLESS-1");
  const MonitorState& second = ready->at("HEADLESS-2");
  EXPECT_EQ(first.size, (PixelSize{800, 600}));
  EXPECT_EQ(second.size, (PixelSize{1280, 720})) << "the scale-2 output at its physical pixels";
  EXPECT_NE(first.seed, second.seed) << "monitors started together show different scenes";

  // The frames drawn after the picture was complete, as the compositor
  // shows them.
  std::map<std::string, Image> shots;
  for (const MonitorState* status : {&first, &second}) {
    ASSERT_TRUE(wallpaper.AskUntil(
        2,
        [&](const auto& answers) { return answers.at(status->output).frames > status->frames + 2; },
        5s));
    const auto render = Render(sway.folder(), *status);
    ASSERT_TRUE(render);
    const PixelRect all{0, 0, status->size.width, status->size.height};
    auto shot = ShotOfRender([&] { return sway.Shot(status->output); }, all, *render);
    ASSERT_TRUE(shot) << status->output << ": no shot showed its render";
    ASSERT_EQ(shot->size, status->size) << status->output;
    shots.emplace(status->output, std::move(*shot));
  }
  // The colours turn (at the scene's own pace).
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto later = sway.Shot("HEADLESS-1");
        return later && Changed(shots.at("HEADLESS-1"), *later, {0, 0, 800, 600}) > 0.2;
      },
      15s));

  // The program's own window, fullscreen over HEADLESS-1.
  ASSERT_TRUE(sway.Msg({"focus", "output", "HEADLESS-1"}));
  std::vector<std::string> window_environment = sway.ClientEnvironment();
  window_environment.push_back("SDL_VIDEODRIVER=wayland");
  window_environment.push_back("SDL_RENDER_DRIVER=software");
  auto cover = std::make_unique<ChildProcess>(AsUser({kZeltran}), window_environment);
  const auto covered = wallpaper.AskUntil(
      2, [](const auto& answers) { return answers.at("HEADLESS-1").held; }, 15s);
  ASSERT_TRUE(covered) << "the covered output's process should hold the program";
  EXPECT_FALSE(covered->at("HEADLESS-2").held);
  const auto asleep = wallpaper.Ask(2);
  EXPECT_LT(CpuShare(asleep.at("HEADLESS-1").pid, 2s), 0.03) << "asleep, it should cost nothing";
  const auto still = wallpaper.Ask(2);
  EXPECT_EQ(still.at("HEADLESS-1").frames, asleep.at("HEADLESS-1").frames)
      << "a covered output gets no frames";
  EXPECT_GT(still.at("HEADLESS-2").frames, asleep.at("HEADLESS-2").frames);

  // Uncovered, it wakes and draws on where it stood.
  cover->Signal(SIGKILL);
  cover->WaitForExit(5s);
  cover.reset();
  const auto awake = wallpaper.AskUntil(
      2,
      [&](const auto& answers) {
        return !answers.at("HEADLESS-1").held &&
               answers.at("HEADLESS-1").frames > still.at("HEADLESS-1").frames;
      },
      10s);
  ASSERT_TRUE(awake);
  EXPECT_EQ(awake->at("HEADLESS-1").scene, first.scene);

  wallpaper.process().Signal(SIGTERM);
  EXPECT_EQ(wallpaper.process().WaitForExit(10s), kExitOk);
  EXPECT_TRUE(ProcessGone(first.pid));
  EXPECT_TRUE(ProcessGone(second.pid));
  EXPECT_EQ(wallpaper.errors(), "");
}
#endif

// Outputs that come and go (sway's Wayland backend inside another sway,
// whose windows are the outputs): a new one gets its process, a removed
// one's process ends, the others go on; one that dies is started again.
TEST(WallpaperOnSway, FollowsOutputsThatComeAndGo) {
  if (!SwayTestable()) GTEST_SKIP() << "needs sway, swaymsg and grim (scripts/setup --tests)";
  Sway outer("output HEADLESS-1 mode 1024x768\n");
  ASSERT_TRUE(outer.running()) << ReadFile(outer.folder() / "sway.log");
  Sway inner("", {"WLR_BACKENDS=wayland", "WAYLAND_DISPLAY=" + outer.socket().string()});
  ASSERT_TRUE(inner.running()) << ReadFile(inner.folder() / "sway.log");

  Wallpaper wallpaper(inner.folder(), {"--advance", "600", "--pace", "original"},
                      inner.ClientEnvironment());
  const auto one = wallpaper.AskUntil(
      1, [](const auto&) { return true; }, 20s);
  ASSERT_TRUE(one && one->count("WL-1") == 1) << wallpaper.errors();

  ASSERT_TRUE(inner.Msg({"create_output"}));
  const auto two = wallpaper.AskUntil(
      2, [](const auto& answers) { return answers.count("WL-2") == 1; }, 20s);
  ASSERT_TRUE(two) << "a new output gets its process";
  const pid_t removed = two->at("WL-2").pid;

  // Closing the output's window in the outer sway removes the output.
  ASSERT_TRUE(outer.Msg({"[title=\"wlroots - WL-2\"]", "kill"}));
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(removed); }, 10s))
      << "the removed output's process should end";
  const auto left = wallpaper.Ask(1);
  EXPECT_EQ(left.count("WL-2"), 0u);
  EXPECT_EQ(left.count("WL-1"), 1u);
  EXPECT_EQ(left.at("WL-1").pid, one->at("WL-1").pid);

  // A process that dies is started again, with one line each time, at most
  // three times a minute.
  pid_t crashed = left.at("WL-1").pid;
  for (int crash = 1; crash <= 3; ++crash) {
    kill(crashed, SIGKILL);
    const auto restarted = wallpaper.AskUntil(
        1, [&](const auto& answers) { return answers.at("WL-1").pid != crashed; }, 20s);
    ASSERT_TRUE(restarted) << "restart " << crash;
    crashed = restarted->at("WL-1").pid;
  }
  kill(crashed, SIGKILL);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string errors = wallpaper.errors();
        return std::count(errors.begin(), errors.end(), '\n') == 4;
      },
      10s))
      << wallpaper.errors();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(wallpaper.Children().size(), 0u) << "a fourth restart within the minute";
  const std::string errors = wallpaper.errors();
  EXPECT_EQ(errors.find("zeltran: the wallpaper of WL-1 ended with signal 9 (Killed); starting "
                        "it again\n"),
            0u)
      << errors;
  EXPECT_NE(errors.find("starting it again in "), std::string::npos) << errors;

  wallpaper.process().Signal(SIGTERM);
  EXPECT_EQ(wallpaper.process().WaitForExit(10s), kExitOk);
}

// ---------------------------------------------------------------------------
// The program's window under sway, where nothing has a GPU: sway's pixman
// renderer and Mesa's llvmpipe both run on the CPU.

// Where sway has put the window's content, in the output's logical pixels.
std::optional<PixelRect> WindowContent(const Sway& sway) {
  const auto tree = sway.Msg({"-t", "get_tree"});
  if (!tree) return std::nullopt;
  const nlohmann::json root = nlohmann::json::parse(*tree, nullptr, false);
  if (root.is_discarded()) return std::nullopt;
  std::optional<PixelRect> found;
  const std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
    if (found || !node.is_object()) return;
    const auto name = node.find("name");
    if (name != node.end() && name->is_string() &&
        name->get<std::string>().starts_with("ZELTRAN") && node.contains("rect") &&
        node.contains("window_rect")) {
      const nlohmann::json& rect = node["rect"];
      const nlohmann::json& inner = node["window_rect"];
      found = PixelRect{rect.value("x", 0) + inner.value("x", 0),
                        rect.value("y", 0) + inner.value("y", 0), inner.value("width", 0),
                        inner.value("height", 0)};
      return;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
      if (node.contains(children)) {
        for (const nlohmann::json& child : node[children]) walk(child);
      }
    }
  };
  walk(root);
  return found;
}

// The pixels of `area` in `shot` that are not black.
int NotBlack(const Image& shot, PixelRect area) {
  int count = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) count += shot.Rgb(x, y) != 0;
  }
  return count;
}

// The window's scene as it should look at a size: seed 5's first scene, the
// adapter's 320 x 200 scaled nearest-neighbour or drawn anew (--hires).
class WindowScene {
 public:
  explicit WindowScene(const fs::path& folder) : folder_(folder) {
    const fs::path low = folder / "render-low.png";
    ChildProcess render({kZeltran, "--render", low.string(), "--seed", "5"},
                        {"PATH=/usr/bin:/bin"});
    if (render.WaitForExit(60s) == 0) low_ = ReadPng(low, true);
  }
  bool ready() const { return low_.has_value(); }
  std::optional<Image> At(bool hires, PixelSize size) {
    if (!hires) return Upscaled(*low_, size);
    const auto key = std::pair(size.width, size.height);
    if (hires_.count(key) == 0) {
      MonitorState scene;
      scene.output = "window";
      scene.size = size;
      scene.seed = 5;
      scene.scene = 1;
      const auto drawn = Render(folder_, scene);
      if (!drawn) return std::nullopt;
      hires_.emplace(key, *drawn);
    }
    return hires_.at(key);
  }

 private:
  fs::path folder_;
  std::optional<Image> low_;
  std::map<std::pair<int, int>, Image> hires_;
};

// Waits until the window on sway's HEADLESS-1, of `output` pixels at scale
// `scale`, shows `scene` at its 4:3 place with black around it, fullscreen
// or not; keeps the screenshot that shows it. Says what it saw last where it
// never does.
::testing::AssertionResult ShowsItsScene(const Sway& sway, WindowScene& scene, bool hires,
                                         bool fullscreen, PixelSize output, int scale,
                                         const fs::path& errors) {
  PixelRect content;
  double agreement = 0;
  int not_black = 0;
  const bool shown = WaitUntil(
      [&] {
        const auto logical = WindowContent(sway);
        if (!logical) return false;
        content = {logical->x * scale, logical->y * scale, logical->width * scale,
                   logical->height * scale};
        const PixelSize size{content.width, content.height};
        PixelRect place = hires
                              ? HiresPictureRect(size)
                              : PictureRect(PictureSize(VideoMode::kGraphics320x200), false, size);
        place.x += content.x;
        place.y += content.y;
        const auto shot = sway.Shot("HEADLESS-1", false);
        const auto picture = scene.At(hires, {place.width, place.height});
        if (!shot || !picture) return false;
        agreement = Agreement(*shot, place, *picture);
        // The bars: left and right of the picture, or above and below.
        not_black =
            place.width < content.width
                ? NotBlack(*shot, {content.x, content.y, place.x - content.x, content.height}) +
                      NotBlack(*shot,
                               {place.x + place.width, content.y,
                                content.x + content.width - place.x - place.width, content.height})
                : NotBlack(*shot, {content.x, content.y, content.width, place.y - content.y}) +
                      NotBlack(*shot, {content.x, place.y + place.height, content.width,
                                       content.y + content.height - place.y - place.height});
        return agreement > 0.99 && DistinctColours(*shot, place) >= 3 && not_black == 0 &&
               (content == PixelRect{0, 0, output.width, output.height}) == fullscreen;
      },
      30s);
  sway.Shot("HEADLESS-1");  // as it was found, to look at
  if (shown) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "agreement " << agreement << ", " << not_black << " pixels around it not black, "
         << "content " << content.width << " x " << content.height << " at " << content.x << ", "
         << content.y << "; " << ReadFile(errors);
}

// Whether process `pid` has the window's own shared buffers mapped.
bool MapsItsOwnBuffers(pid_t pid) {
  return ReadFile("/proc/" + std::to_string(pid) + "/maps").find("/memfd:zeltran-window") !=
         std::string::npos;
}

// The window draws into buffers of its own (SDL's Wayland driver gives it
// no framebuffer, and OpenGL would rasterise on the CPU) at the output's
// scale: the scene at its 4:3 place and black around it, tiled, then
// fullscreen, with and without --hires. SIGTERM ends it with 255.
TEST(WindowOnSway, DrawsIntoItsOwnBuffersTiledAndFullscreenWithAndWithoutHires) {
  if (!SwayTestable()) GTEST_SKIP() << "needs sway, swaymsg and grim (scripts/setup --tests)";
  constexpr int kScale = 2;
  const PixelSize output{1600, 1000};
  Sway sway("output HEADLESS-1 mode 1600x1000 scale 2\n");
  ASSERT_TRUE(sway.running()) << ReadFile(sway.folder() / "sway.log");
  WindowScene scene(sway.folder());
  ASSERT_TRUE(scene.ready());

  std::vector<std::string> environment = sway.ClientEnvironment();
  environment.push_back("SDL_VIDEODRIVER=wayland");
  for (const bool hires : {false, true}) {
    SCOPED_TRACE(hires ? "--hires" : "320 x 200");
    std::vector<std::string> argv{kZeltran, "--seed", "5", "--advance", "600"};
    if (hires) argv.push_back("--hires");
    const fs::path errors = sway.folder() / "window.err";
    ChildProcess window(AsUser(argv), environment, fs::path(), errors);
    for (const bool fullscreen : {false, true}) {
      SCOPED_TRACE(fullscreen ? "fullscreen" : "tiled");
      if (fullscreen) {
        ASSERT_TRUE(sway.Msg({"[title=\"^ZELTRAN\"]", "fullscreen", "enable"}));
      }
      EXPECT_TRUE(ShowsItsScene(sway, scene, hires, fullscreen, output, kScale, errors));
    }
    EXPECT_TRUE(MapsItsOwnBuffers(window.pid()));
    EXPECT_TRUE(window.Running()) << ReadFile(errors);
    window.Signal(SIGTERM);
    EXPECT_EQ(window.WaitForExit(10s), kExitBreak);
    EXPECT_EQ(ReadFile(errors), "");
  }
}

// Made fullscreen on a workspace nobody sees, where sway asks for no frame,
// the window draws nothing and keeps answering; shown again, it draws at its
// new size. When the compositor goes away, one line says so, exit code 1.
TEST(WindowOnSway, HiddenItWaitsShownItDrawsAndWithoutTheCompositorItSaysSo) {
  if (!SwayTestable()) GTEST_SKIP() << "needs sway, swaymsg and grim (scripts/setup --tests)";
  constexpr int kScale = 2;
  const PixelSize output{1600, 1000};
  Sway sway("output HEADLESS-1 mode 1600x1000 scale 2\n");
  ASSERT_TRUE(sway.running()) << ReadFile(sway.folder() / "sway.log");
  WindowScene scene(sway.folder());
  ASSERT_TRUE(scene.ready());
  std::vector<std::string> environment = sway.ClientEnvironment();
  environment.push_back("SDL_VIDEODRIVER=wayland");
  const fs::path errors = sway.folder() / "window.err";
  ChildProcess window(AsUser({kZeltran, "--seed", "5", "--advance", "600"}), environment,
                      fs::path(), errors);
  ASSERT_TRUE(ShowsItsScene(sway, scene, false, false, output, kScale, errors));

  ASSERT_TRUE(sway.Msg({"[title=\"^ZELTRAN\"]", "move", "container", "to", "workspace", "2"}));
  ASSERT_TRUE(sway.Msg({"[title=\"^ZELTRAN\"]", "fullscreen", "enable"}));
  ASSERT_TRUE(sway.Msg({"workspace", "2"}));
  EXPECT_TRUE(ShowsItsScene(sway, scene, false, true, output, kScale, errors));

  sway.End();
  EXPECT_EQ(window.WaitForExit(10s), kExitError);
  EXPECT_EQ(ReadFile(errors),
            "zeltran: lost the display (the Wayland compositor closed the connection)\n");
}

// ---------------------------------------------------------------------------
// X11: Xvfb with openbox, two XRandR monitors on one screen.

// Xvfb with openbox, its one screen 1600 x 600.
class X11Desktop {
 public:
  X11Desktop() : server_({}, {}, {1600, 600}) {
    if (!server_.running()) return;
    display_ = XOpenDisplay(server_.display().c_str());
    if (display_ == nullptr) return;
    window_manager_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/openbox"}, Environment());
    // The window manager is there once it names itself on the root window.
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    managed_ = WaitUntil(
        [&] {
          Atom type = 0;
          int format = 0;
          unsigned long count = 0;
          unsigned long after = 0;
          unsigned char* data = nullptr;
          XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False,
                             AnyPropertyType, &type, &format, &count, &after, &data);
          if (data != nullptr) XFree(data);
          return count == 1;
        },
        10s);
  }
  ~X11Desktop() {
    window_manager_.reset();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  bool running() const { return managed_; }
  Display* display() const { return display_; }
  std::vector<std::string> Environment() const {
    return {"DISPLAY=" + server_.display(), "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"};
  }
  bool RunTool(const std::vector<std::string>& argv) const {
    return Run(argv, Environment()).has_value();
  }
  // The whole screen as it shows.
  std::optional<Image> Shot() const {
    auto grabbed = GrabWindow(display_, DefaultRootWindow(display_));
    if (!grabbed) return std::nullopt;
    return Image{{grabbed->width, grabbed->height}, 3, std::move(grabbed->rgb)};
  }

 private:
  XvfbServer server_;  // ends after its clients below
  Display* display_ = nullptr;
  std::unique_ptr<ChildProcess> window_manager_;
  bool managed_ = false;
};

// The share of `area`'s pixels that are pure black or white: xlogo's.
double LogoShare(const Image& shot, PixelRect area) {
  int logo = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      const std::uint32_t colour = shot.Rgb(x, y);
      logo += colour == 0xFFFFFF || colour == 0x000000;
    }
  }
  return static_cast<double>(logo) / (static_cast<double>(area.width) * area.height);
}

// Each monitor shows its scene below an ordinary window; a window over all
// of one monitor holds that monitor's program; SIGTERM ends all with 0.
TEST(WallpaperOnX11, EachMonitorItsSceneBelowWindowsAsleepWhenCovered) {
  if (!ToolInstalled("Xvfb") || !ToolInstalled("openbox") || !ToolInstalled("xrandr") ||
      !ToolInstalled("xlogo")) {
    GTEST_SKIP() << "needs Xvfb, openbox, xrandr and xlogo (scripts/setup --tests)";
  }
  X11Desktop desktop;
  ASSERT_TRUE(desktop.running());
  // Two monitors side by side on the one screen.
  ASSERT_TRUE(desktop.RunTool(
      {"/usr/bin/xrandr", "--setmonitor", "right", "800/200x600/150+800+0", "none"}));
  ASSERT_TRUE(desktop.RunTool(
      {"/usr/bin/xrandr", "--setmonitor", "left", "800/200x600/150+0+0", "screen"}));

  UserFolder folder;
  Wallpaper wallpaper(folder.path(), {"--advance", "600", "--pace", "original"},
                      desktop.Environment());
  ChildProcess logo({"/usr/bin/xlogo", "-geometry", "200x150+100+100"}, desktop.Environment());
  const auto ready = wallpaper.AskUntil(2, AllRotatingAndComplete, 60s);
  ASSERT_TRUE(ready) << wallpaper.errors();
  ASSERT_TRUE(wallpaper.AskUntil(
      2,
      [&](const auto& answers) {
        return answers.at("left").frames > ready->at("left").frames + 2 &&
               answers.at("right").frames > ready->at("right").frames + 2;
      },
      5s));
  const auto shot = desktop.Shot();
  ASSERT_TRUE(shot);
  const fs::path kept = fs::path(ZELTRAN_BINARY_DIR) / "wallpaper_shots";
  fs::create_directories(kept);
  SavePng(*shot, kept / "x11-desktop.png");
  EXPECT_NE(ready->at("left").seed, ready->at("right").seed);
  const PixelRect logo_frame{90, 90, 230, 200};  // xlogo with openbox's frame
  for (const auto& [name, status] : *ready) {
    EXPECT_EQ(status.size, (PixelSize{800, 600})) << name;
    const auto render = Render(folder.path(), status);
    ASSERT_TRUE(render);
    const PixelRect area{name == "left" ? 0 : 800, 0, 800, 600};
    EXPECT_GT(Agreement(*shot, area, *render, logo_frame), 0.995) << name;
  }
  EXPECT_GT(LogoShare(*shot, {110, 130, 180, 130}), 0.95) << "xlogo lies above the wallpaper";

  // A window over all of the right monitor.
  ChildProcess cover({"/usr/bin/xlogo", "-geometry", "800x600+800+0"}, desktop.Environment());
  const auto covered = wallpaper.AskUntil(
      2, [](const auto& answers) { return answers.at("right").held; }, 15s);
  ASSERT_TRUE(covered) << "the covered monitor's process should hold the program";
  EXPECT_FALSE(covered->at("left").held);
  std::this_thread::sleep_for(500ms);
  const auto still = wallpaper.Ask(2);
  EXPECT_EQ(still.at("right").frames, covered->at("right").frames);
  EXPECT_GT(still.at("left").frames, covered->at("left").frames);

  wallpaper.process().Signal(SIGTERM);
  EXPECT_EQ(wallpaper.process().WaitForExit(10s), kExitOk);
  EXPECT_TRUE(ProcessGone(still.at("left").pid));
  EXPECT_TRUE(ProcessGone(still.at("right").pid));
  EXPECT_EQ(wallpaper.errors(), "");
}

// ---------------------------------------------------------------------------
// sway's ordinary windows: sway 1.7 keeps sending frame callbacks to a
// background that a tiled window and the bar cover whole, so that only its
// IPC tells the wallpaper to sleep.

// Another run of the program to its end: what it printed, and its exit code.
struct Answer {
  std::optional<int> code;
  std::string out;
  std::string err;
};

Answer RunProgram(const fs::path& folder, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment) {
  static int count = 0;
  ++count;
  const fs::path out = folder / ("run-" + std::to_string(count) + ".out");
  const fs::path err = folder / ("run-" + std::to_string(count) + ".err");
  std::vector<std::string> argv{kZeltran};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Answer answer;
  {
    ChildProcess process(AsUser(argv), environment, fs::path(), err, out);
    answer.code = process.WaitForExit(30s);
  }
  answer.out = ReadFile(out);
  answer.err = ReadFile(err);
  return answer;
}

#if ZELTRAN_WINDOW
TEST(WallpaperOnSway, AsleepUnderATiledWindowAndAnOpaqueBarAwakeWhereTheyLeaveAGap) {
  if (!SwayTestable()) GTEST_SKIP() << "needs sway, swaymsg and grim (scripts/setup --tests)";
  Sway sway("output HEADLESS-1 mode 1280x720\nbar {\n  position top\n}\n");
  ASSERT_TRUE(sway.running()) << ReadFile(sway.folder() / "sway.log");
  Wallpaper wallpaper(sway.folder(), {"--advance", "600", "--pace", "original"},
                      sway.IpcEnvironment());
  const auto ready = wallpaper.AskUntil(1, AllRotatingAndComplete, 60s);
  ASSERT_TRUE(ready) << wallpaper.errors();
  const MonitorState& shown = ready->at("HEADLESS-1");
  const double drawing = CpuShare(shown.pid, 2s);
  const std::uint64_t frames_drawing = wallpaper.Ask(1).at("HEADLESS-1").frames;

  // A window, tiled: with its title bar, and the bar above it, nothing of
  // the background shows.
  std::vector<std::string> window_environment = sway.ClientEnvironment();
  window_environment.push_back("SDL_VIDEODRIVER=wayland");
  window_environment.push_back("SDL_RENDER_DRIVER=software");
  ChildProcess window(AsUser({kZeltran}), window_environment);
  const auto held = [](const auto& answers) { return answers.at("HEADLESS-1").held; };
  const auto covered = wallpaper.AskUntil(1, held, 20s);
  ASSERT_TRUE(covered) << "a tiled window under an opaque bar should put it to sleep";
  const double asleep = CpuShare(shown.pid, 2s);
  const auto still = wallpaper.Ask(1);
  EXPECT_EQ(still.at("HEADLESS-1").frames, covered->at("HEADLESS-1").frames)
      << "asleep, it commits no frames";
  EXPECT_LT(asleep, 0.03) << "asleep, it should cost nothing";
  std::printf("covered by a tiled window: %.1f %% of a core before (%llu frames), %.1f %% after\n",
              100 * drawing, static_cast<unsigned long long>(frames_drawing - shown.frames),
              100 * asleep);
  const auto shot = sway.Shot("HEADLESS-1");
  ASSERT_TRUE(shot);

  // Gaps show the background: it draws again; closed, it sleeps again.
  const auto awake_again = [&](std::uint64_t frames) {
    return wallpaper.AskUntil(
        1,
        [frames](const auto& answers) {
          return !answers.at("HEADLESS-1").held && answers.at("HEADLESS-1").frames > frames;
        },
        15s);
  };
  ASSERT_TRUE(sway.Msg({"gaps", "inner", "all", "set", "10"}));
  const auto with_gaps = awake_again(still.at("HEADLESS-1").frames);
  ASSERT_TRUE(with_gaps) << "gaps leave the background to be seen";
  EXPECT_EQ(with_gaps->at("HEADLESS-1").scene, shown.scene) << "it goes on where it stood";
  ASSERT_TRUE(sway.Msg({"gaps", "inner", "all", "set", "0"}));
  const auto closed = wallpaper.AskUntil(1, held, 20s);
  ASSERT_TRUE(closed);
  // So does a see-through bar.
  ASSERT_TRUE(sway.Msg({"bar", "bar-0", "colors", "background", "#00000080"}));
  EXPECT_TRUE(awake_again(closed->at("HEADLESS-1").frames))
      << "a see-through bar leaves the background to be seen";

  wallpaper.process().Signal(SIGTERM);
  EXPECT_EQ(wallpaper.process().WaitForExit(10s), kExitOk);
  EXPECT_EQ(wallpaper.errors(), "");
}
#endif

// ---------------------------------------------------------------------------
// A person's requests to the wallpaper that runs (on X11 here; on Wayland
// through the same socket, named after the compositor's).

TEST(WallpaperRequests, OneADisplayItsStatusTheNextSceneSeedsAndTheStop) {
  if (!ToolInstalled("Xvfb") || !ToolInstalled("openbox") || !ToolInstalled("xrandr")) {
    GTEST_SKIP() << "needs Xvfb, openbox and xrandr (scripts/setup --tests)";
  }
  X11Desktop desktop;
  ASSERT_TRUE(desktop.running());
  ASSERT_TRUE(desktop.RunTool(
      {"/usr/bin/xrandr", "--setmonitor", "right", "800/200x600/150+800+0", "none"}));
  ASSERT_TRUE(desktop.RunTool(
      {"/usr/bin/xrandr", "--setmonitor", "left", "800/200x600/150+0+0", "screen"}));
  const std::vector<std::string> environment = desktop.Environment();
  const std::string display = environment.front().substr(std::string("DISPLAY=").size());

  UserFolder folder;
  Wallpaper wallpaper(folder.path(), {"--advance", "600", "--pace", "original", "--seed", "left=7"},
                      environment);
  const auto ready = wallpaper.AskUntil(2, AllRotatingAndComplete, 60s);
  ASSERT_TRUE(ready) << wallpaper.errors();
  EXPECT_EQ(ready->at("left").seed, 7u) << "the seed given to that monitor";
  EXPECT_NE(ready->at("right").seed, 7u);
  const std::string parent = std::to_string(wallpaper.process().pid());

  // Where it stands, asked by another program: the parent's line, then one
  // for each monitor, as SIGUSR1 gives them.
  const Answer status = RunProgram(folder.path(), {"--wallpaper", "--status"}, environment);
  EXPECT_EQ(status.code, kExitOk) << status.err;
  EXPECT_EQ(
      status.out.substr(0, status.out.find('\n') + 1),
      "zeltran: the wallpaper (pid " + parent + ") on the X display " + display + ": 2 monitors\n");
  const std::vector<MonitorState> lines = ParseStatus(status.out);
  ASSERT_EQ(lines.size(), 2u) << status.out;
  for (const MonitorState& line : lines) EXPECT_EQ(line.pid, ready->at(line.output).pid);
  const Answer right =
      RunProgram(folder.path(), {"--wallpaper", "--status", "--output", "right"}, environment);
  ASSERT_EQ(ParseStatus(right.out).size(), 1u) << right.out;
  EXPECT_EQ(ParseStatus(right.out).front().output, "right");
  const Answer nope =
      RunProgram(folder.path(), {"--wallpaper", "--status", "--output", "NOPE"}, environment);
  EXPECT_EQ(nope.code, kExitError);
  EXPECT_TRUE(nope.err == "zeltran: the wallpaper on the X display " + display +
                              " has no monitor NOPE (its monitors: left, right)\n" ||
              nope.err == "zeltran: the wallpaper on the X display " + display +
                              " has no monitor NOPE (its monitors: right, left)\n")
      << nope.err;

  // A second wallpaper on the display names the one that runs, and ends;
  // so does one monitor's alone.
  const std::string held = "zeltran: a wallpaper already runs on the X display " + display +
                           ": pid " + parent +
                           ", zeltran --wallpaper --advance 600 --pace original --seed left=7 "
                           "(zeltran --wallpaper --stop ends it)\n";
  for (const std::vector<std::string>& second :
       {std::vector<std::string>{"--wallpaper"},
        std::vector<std::string>{"--wallpaper", "--output", "left"}}) {
    const Answer refused = RunProgram(folder.path(), second, environment);
    EXPECT_EQ(refused.code, kExitError) << second.back();
    EXPECT_EQ(refused.err, held) << second.back();
  }
  EXPECT_EQ(wallpaper.Children().size(), 2u);

  // The next scene on one monitor, then on both: each drawn whole.
  const auto scene_on = [&](int left, int right) {
    return wallpaper.AskUntil(
        2,
        [&](const auto& answers) {
          return answers.at("left").scene == ready->at("left").scene + left &&
                 answers.at("right").scene == ready->at("right").scene + right &&
                 AllRotatingAndComplete(answers);
        },
        60s);
  };
  const Answer next_left =
      RunProgram(folder.path(), {"--wallpaper", "--next-scene", "--output", "left"}, environment);
  EXPECT_EQ(next_left.code, kExitOk) << next_left.err;
  EXPECT_TRUE(scene_on(1, 0)) << "left's next scene, right's as it was";
  const Answer next = RunProgram(folder.path(), {"--wallpaper", "--next-scene"}, environment);
  EXPECT_EQ(next.code, kExitOk) << next.err;
  EXPECT_TRUE(scene_on(2, 1));

  // Stopped: the parent and its children have ended once --stop returns.
  const Answer stop = RunProgram(folder.path(), {"--wallpaper", "--stop"}, environment);
  EXPECT_EQ(stop.code, kExitOk) << stop.err;
  EXPECT_EQ(stop.out + stop.err, "");
  EXPECT_EQ(wallpaper.process().WaitForExit(1s), kExitOk);
  EXPECT_TRUE(ProcessGone(ready->at("left").pid));
  EXPECT_TRUE(ProcessGone(ready->at("right").pid));
  const Answer after = RunProgram(folder.path(), {"--wallpaper", "--status"}, environment);
  EXPECT_EQ(after.code, kExitError);
  EXPECT_EQ(after.err, "zeltran: no wallpaper runs on the X display " + display + "\n");
  EXPECT_EQ(wallpaper.errors(), "");
}

// ---------------------------------------------------------------------------
// X11: monitors that clients set and delete, and the window manager's
// clicks.

// A monitor set with xrandr --setmonitor sends no XRandR event, only the
// root window's ConfigureNotify: it gets its process, and loses it.
TEST(WallpaperOnX11, MonitorsThatClientsSetAndDeleteAreFollowed) {
  if (!ToolInstalled("Xvfb") || !ToolInstalled("openbox") || !ToolInstalled("xrandr")) {
    GTEST_SKIP() << "needs Xvfb, openbox and xrandr (scripts/setup --tests)";
  }
  X11Desktop desktop;
  ASSERT_TRUE(desktop.running());
  UserFolder folder;
  // A monitor that is not there: the line names those that are.
  const Answer nope =
      RunProgram(folder.path(), {"--wallpaper", "--output", "NOPE"}, desktop.Environment());
  EXPECT_EQ(nope.code, kExitError);
  EXPECT_EQ(nope.err, "zeltran: there is no monitor NOPE on the screen (the monitors: screen)\n");

  Wallpaper wallpaper(folder.path(), {"--advance", "600"}, desktop.Environment());
  ASSERT_TRUE(wallpaper.AskUntil(
      1, [](const auto& answers) { return answers.count("screen") == 1; }, 20s))
      << wallpaper.errors();

  ASSERT_TRUE(desktop.RunTool(
      {"/usr/bin/xrandr", "--setmonitor", "side", "400/100x300/75+1200+300", "none"}));
  const auto set_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return wallpaper.Children().size() == 2; }, 5s))
      << "a monitor set by a client should get its process";
  const auto started = std::chrono::steady_clock::now() - set_at;
  const auto two = wallpaper.AskUntil(
      2,
      [](const auto& answers) {
        return answers.count("side") == 1 && answers.at("side").frames > 0 &&
               answers.at("side").size == PixelSize{400, 300};
      },
      20s);
  ASSERT_TRUE(two);

  ASSERT_TRUE(desktop.RunTool({"/usr/bin/xrandr", "--delmonitor", "side"}));
  const auto deleted_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(two->at("side").pid); }, 5s))
      << "a deleted monitor's process should end";
  const auto ended = std::chrono::steady_clock::now() - deleted_at;
  std::printf(
      "monitor set: its process started after %lld ms; deleted: ended after %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(started).count()),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()));
  EXPECT_EQ(wallpaper.Ask(1).count("screen"), 1u);

  wallpaper.process().Signal(SIGTERM);
  EXPECT_EQ(wallpaper.process().WaitForExit(10s), kExitOk);
  EXPECT_EQ(wallpaper.errors(), "");
}

// The top-level windows that can be seen: a menu that opens is a new one.
std::set<Window> ViewableTopWindows(Display* display) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::set<Window> viewable;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return viewable;
  }
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      viewable.insert(children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  return viewable;
}

// A click the wallpaper does not use goes on to the root window: openbox
// opens its root menu on a right click, as on a bare desktop.
TEST(WallpaperOnX11, ARightClickOnItOpensTheWindowManagersRootMenu) {
  if (!ToolInstalled("Xvfb") || !ToolInstalled("openbox") || !ToolInstalled("xdotool")) {
    GTEST_SKIP() << "needs Xvfb, openbox and xdotool (scripts/setup --tests)";
  }
  X11Desktop desktop;
  ASSERT_TRUE(desktop.running());
  UserFolder folder;
  Wallpaper wallpaper(folder.path(), {"--advance", "600", "--pace", "original"},
                      desktop.Environment());
  ASSERT_TRUE(wallpaper.AskUntil(
      1, [](const auto& answers) { return answers.at("screen").frames > 2; }, 30s))
      << wallpaper.errors();
  const std::set<Window> before = ViewableTopWindows(desktop.display());
  ASSERT_TRUE(desktop.RunTool({"/usr/bin/xdotool", "mousemove", "700", "300", "click", "3"}));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::set<Window> now = ViewableTopWindows(desktop.display());
        return std::any_of(now.begin(), now.end(),
                           [&](Window window) { return before.count(window) == 0; });
      },
      5s))
      << "openbox's root menu should open";
  const auto shot = desktop.Shot();
  ASSERT_TRUE(shot);
  const fs::path kept = fs::path(ZELTRAN_BINARY_DIR) / "wallpaper_shots";
  fs::create_directories(kept);
  SavePng(*shot, kept / "x11-root-menu.png");

  wallpaper.process().Signal(SIGTERM);
  EXPECT_EQ(wallpaper.process().WaitForExit(10s), kExitOk);
}

// ---------------------------------------------------------------------------
// Starting with the session: one step writes the user's autostart entry,
// and a session's autostart (openbox's, through pyxdg) starts the wallpaper
// from it, with the options given.

TEST(WallpaperAutostart, OneStepAndTheSessionStartsIt) {
  const char* const launcher = "/usr/lib/x86_64-linux-gnu/openbox-xdg-autostart";
  if (!ToolInstalled("Xvfb") || !ToolInstalled("openbox") || !fs::exists(launcher) ||
      !testing::Run({"/usr/bin/python3", "-c", "import xdg.DesktopEntry"},
                    {"PATH=/usr/bin:/bin"})) {
    GTEST_SKIP() << "needs Xvfb, openbox and python3-xdg (scripts/setup --tests)";
  }
  EXPECT_EQ(AutostartExecLine("/opt/my apps/zeltran", {"--wallpaper", "--text-font", "a\"b%c"}),
            "\"/opt/my apps/zeltran\" --wallpaper --text-font \"a\\\\\"b%%c\"")
      << "quoted as the Exec key asks";

  X11Desktop desktop;
  ASSERT_TRUE(desktop.running());
  UserFolder home;
  std::vector<std::string> environment = desktop.Environment();
  environment.push_back("HOME=" + home.path().string());
  environment.push_back("XDG_CONFIG_HOME=" + (home.path() / "config").string());
  // The user's entries alone, none of the system's.
  environment.push_back("XDG_CONFIG_DIRS=" + (home.path() / "none").string());

  const Answer added =
      RunProgram(home.path(), {"--wallpaper", "--autostart", "--pace", "original", "--seed", "5"},
                 environment);
  EXPECT_EQ(added.code, kExitOk) << added.err;
  const fs::path entry = home.path() / "config" / "autostart" / "zeltran-wallpaper.desktop";
  EXPECT_EQ(added.out, "zeltran: the wallpaper starts with every desktop session from now on (" +
                           entry.string() + "; delete it to stop that)\n");
  const std::string text = ReadFile(entry);
  EXPECT_NE(text.find("\nExec=" + fs::canonical(kZeltran).string() +
                      " --wallpaper --pace original --seed 5\n"),
            std::string::npos)
      << text;
  if (ToolInstalled("desktop-file-validate")) {
    EXPECT_TRUE(
        testing::Run({"/usr/bin/desktop-file-validate", entry.string()}, {"PATH=/usr/bin:/bin"}))
        << "desktop-file-validate refuses the entry";
  }

  // The session starts it.
  ASSERT_TRUE(testing::Run(AsUser({launcher}), environment));
  std::vector<MonitorState> started;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const Answer status = RunProgram(home.path(), {"--wallpaper", "--status"}, environment);
        started = ParseStatus(status.out);
        return status.code == kExitOk && started.size() == 1 && started.front().scene >= 1;
      },
      20s))
      << "the session's autostart did not start the wallpaper";
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started.front().seed, 5u);
  EXPECT_EQ(RunProgram(home.path(), {"--wallpaper", "--stop"}, environment).code, kExitOk);
}

}  // namespace
}  // namespace zeltran::testing
