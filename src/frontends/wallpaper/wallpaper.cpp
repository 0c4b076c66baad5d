// One monitor's wallpaper: the monitor as the surface of the kit's loop
// (RunLive), which the calling thread runs. It owns the display connection
// and waits in poll() on the connection, a signalfd, and the loop's eventfd
// that the program's thread (a new frame, its end) and the picture's workers
// (a band done) write to; the newest frame is painted when the monitor can
// show it. The program runs on a thread of its own with the real clock.
#include "frontends/wallpaper/wallpaper.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "frontends/wallpaper/layer_surface.h"
#include "frontends/wallpaper/shell_window.h"
#include "frontends/wallpaper/signal_watch.h"
#include "frontends/wallpaper/supervisor.h"
#include "frontends/wallpaper/sway_ipc.h"
#include "frontends/wallpaper/wallpaper_error.h"
#include "frontends/wallpaper/wayland_display.h"
#include "frontends/wallpaper/x11_desktop.h"
#include "live/live_surface.h"
#include "live/poll_wait.h"
#include "live/run_live.h"
#include "platform/exit_codes.h"
#include "platform/machine.h"

namespace zeltran {
namespace {

sigset_t WallpaperSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, signal);
  return set;
}

// A child of the wallpaper's parent ends with it, however the parent ends.
void EndWithParent() {
  if (!StartedBySupervisor()) return;
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) std::_Exit(kExitOk);  // it ended before the line above
}

const char* StageName(AutoAdvance::Stage stage) {
  switch (stage) {
    case AutoAdvance::Stage::kStarting:
      return "starting";
    case AutoAdvance::Stage::kNotice:
      return "notice";
    case AutoAdvance::Stage::kBetween:
      return "drawing";
    case AutoAdvance::Stage::kRotating:
      return "rotating";
    case AutoAdvance::Stage::kSweeping:
      return "sweeping";
  }
  return "?";
}

// The monitor as the loop sees it, on any display: the signals, the wait
// and the status line here, the drawable and the display's events in the
// sides below.
class WallpaperSurface : public LiveSurface {
 public:
  WallpaperSurface(std::string name, const SignalWatch& signals,
                   const std::atomic<AutoAdvance::Stage>& stage, NextSceneRequest& next_scene)
      : name_(std::move(name)), signals_(signals), stage_(stage), next_scene_(next_scene) {}

  void Wait(std::optional<Clock::time_point> until) final {
    BeforePoll();
    if (const auto at = LookAgainAt(); at && (!until || *at < *until)) until = at;
    pollfd fds[3] = {
        {signals_.fd(), POLLIN, 0}, {display_fd(), POLLIN, 0}, {watch_fd(), POLLIN, 0}};
    wait_.Wait(fds, until);
    connected_ = AfterPoll((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0);
    if (watch_fd() >= 0) Watch();
  }
  void Wake() final { wait_.Wake(); }

  std::optional<ProgramExit> TakeEvents(const LiveStatus& status) final {
    while (const std::optional<int> signal = signals_.Take()) {
      if (*signal == SIGUSR2) {
        next_scene_.Ask();
        continue;
      }
      if (*signal != SIGUSR1) return ProgramExit{kExitOk, ""};
      const PixelSize shown = size();
      char line[256];
      std::snprintf(
          line, sizeof line,
          "zeltran: wallpaper %s (pid %d) %dx%d: seed 0x%08X, scene %d, %s, %s, %s, "
          "%llu frames\n",
          name_.c_str(), static_cast<int>(getpid()), shown.width, shown.height,
          status.seed.value_or(0), status.scene, StageName(stage_.load(std::memory_order_relaxed)),
          status.held ? "held" : "shown", status.picture_complete ? "complete" : "building",
          static_cast<unsigned long long>(frames_committed()));
      // To the parent, which prints it or hands it to whoever asked.
      [[maybe_unused]] const ssize_t written = write(StatusLineFd(), line, std::strlen(line));
    }
    if (shell_ended()) return ProgramExit{kExitOk, ""};  // the shell wants it gone
    if (connected_) return std::nullopt;
    // The monitor, or the session, has ended; or the compositor failed.
    const std::string why = error();
    if (why.empty()) return ProgramExit{kExitOk, ""};
    return ProgramExit{kExitError, "the Wayland compositor ended the connection: " + why};
  }

 protected:
  // The display's socket; Before and AfterPoll around the wait on it.
  virtual int display_fd() const = 0;
  virtual void BeforePoll() {}
  // Takes what arrived. Returns false once the monitor or the display is
  // gone; error() then says whether that was a failure.
  virtual bool AfterPoll(bool readable) = 0;
  virtual std::string error() const { return {}; }
  virtual std::uint64_t frames_committed() const = 0;
  // Another descriptor to wait on, for a sign of being covered that the
  // display's own protocol does not give (-1: none); Watch takes what came
  // on it, and LookAgainAt is when to look without an event.
  virtual int watch_fd() const { return -1; }
  virtual void Watch() {}
  virtual std::optional<Clock::time_point> LookAgainAt() const { return std::nullopt; }
  // The desktop shell that shows the surface wants the wallpaper gone.
  virtual bool shell_ended() const { return false; }

 private:
  std::string name_;
  const SignalWatch& signals_;
  const std::atomic<AutoAdvance::Stage>& stage_;
  NextSceneRequest& next_scene_;
  PollWait wait_;
  bool connected_ = true;
};

class WaylandScreen final : public WallpaperSurface {
 public:
  WaylandScreen(const std::string& name, const SignalWatch& signals,
                const std::atomic<AutoAdvance::Stage>& stage, NextSceneRequest& next_scene)
      : WallpaperSurface(name, signals, stage, next_scene), name_(name) {
    output_ = display_.FindOutput(name);
    if (output_ == nullptr) {
      std::string names;
      for (const WaylandOutput* output : display_.ReadyOutputs()) {
        names += (names.empty() ? "" : ", ") + output->name;
      }
      throw MonitorMissing("there is no Wayland output " + name +
                           " (the outputs: " + (names.empty() ? "none" : names) + ")");
    }
    seen_version_ = display_.outputs_version();
    surface_ = std::make_unique<LayerSurface>(display_, *output_);
    if (!display_.Roundtrip())
      throw WallpaperError("the compositor refused the wallpaper's surface: " + display_.error());
    // sway keeps asking a covered background for frames; its IPC tells.
    coverage_ = SwayCoverage::Open(display_.fd(), name);
  }
  PixelSize size() const override { return surface_->size(); }
  SurfaceTarget Acquire(PixelRect) override {
    const ArgbTarget buffer = surface_->BeginFrame();
    // Two buffers take turns: neither holds the frame painted last.
    return {buffer.pixels, buffer.pitch, {0, 0, buffer.size.width, buffer.size.height}, false};
  }
  void Present() override { surface_->Commit(); }
  // The compositor's frame callback says when; nothing while covered.
  bool Ready(Clock::time_point, Clock::time_point) const override {
    return surface_->CanDraw() && !(coverage_ && coverage_->covered());
  }
  std::optional<Clock::time_point> ReadyAt(Clock::time_point) const override {
    return std::nullopt;
  }
  std::optional<Clock::time_point> unseen_since() const override {
    const auto awaited = surface_->awaited_since();
    const auto covered = coverage_ ? coverage_->covered_since() : std::nullopt;
    if (awaited && covered) return std::min(*awaited, *covered);
    return awaited ? awaited : covered;
  }

 private:
  int display_fd() const override { return display_.fd(); }
  void BeforePoll() override { display_.Prepare(); }
  bool AfterPoll(bool readable) override {
    if (!display_.Finish(readable)) return false;
    if (!surface_->refusal().empty()) throw WallpaperError(surface_->refusal());
    if (display_.outputs_version() != seen_version_) {
      seen_version_ = display_.outputs_version();
      if (display_.FindOutput(name_) != output_) return false;  // the output went
    }
    return !surface_->closed();
  }
  std::string error() const override { return display_.error(); }
  std::uint64_t frames_committed() const override { return surface_->frames_committed(); }
  int watch_fd() const override { return coverage_ ? coverage_->fd() : -1; }
  void Watch() override { coverage_->Update(Clock::now()); }
  std::optional<Clock::time_point> LookAgainAt() const override {
    return coverage_ ? coverage_->RecheckAt() : std::nullopt;
  }

  std::string name_;
  WaylandDisplay display_;
  const WaylandOutput* output_ = nullptr;
  std::uint64_t seen_version_ = 0;
  std::unique_ptr<LayerSurface> surface_;
  std::unique_ptr<SwayCoverage> coverage_;
};

// An ordinary window that the desktop's shell shows as the background
// (shell_window.h), asleep on the shell's word.
class ShellScreen final : public WallpaperSurface {
 public:
  ShellScreen(const std::string& name, PixelSize size, const SignalWatch& signals,
              const std::atomic<AutoAdvance::Stage>& stage, NextSceneRequest& next_scene)
      : WallpaperSurface(name, signals, stage, next_scene),
        display_(WaylandDisplay::Role::kShellWindow),
        window_(display_, name, size) {
    if (!display_.Roundtrip())
      throw WallpaperError("the compositor refused the wallpaper's window: " + display_.error());
  }
  PixelSize size() const override { return window_.size(); }
  SurfaceTarget Acquire(PixelRect) override {
    const ArgbTarget buffer = window_.BeginFrame();
    // Two buffers take turns: neither holds the frame painted last.
    return {buffer.pixels, buffer.pitch, {0, 0, buffer.size.width, buffer.size.height}, false};
  }
  void Present() override { window_.Commit(); }
  // The frame callback says when; nothing is drawn while the shell says
  // nothing can be seen.
  bool Ready(Clock::time_point, Clock::time_point) const override {
    return !word_.hidden_since() && window_.CanDraw();
  }
  std::optional<Clock::time_point> ReadyAt(Clock::time_point) const override {
    return std::nullopt;
  }
  std::optional<Clock::time_point> unseen_since() const override { return word_.hidden_since(); }

 private:
  int display_fd() const override { return display_.fd(); }
  void BeforePoll() override { display_.Prepare(); }
  bool AfterPoll(bool readable) override { return display_.Finish(readable); }
  std::string error() const override { return display_.error(); }
  std::uint64_t frames_committed() const override { return window_.frames_committed(); }
  // The shell's word comes on standard input.
  int watch_fd() const override { return word_.fd(); }
  void Watch() override { ended_ = ended_ || !word_.Take(); }
  bool shell_ended() const override { return ended_; }

  WaylandDisplay display_;
  ShellWindow window_;
  ShellWord word_;
  bool ended_ = false;
};

class X11Screen final : public WallpaperSurface {
 public:
  X11Screen(const std::string& name, const SignalWatch& signals,
            const std::atomic<AutoAdvance::Stage>& stage, NextSceneRequest& next_scene)
      : WallpaperSurface(name, signals, stage, next_scene), window_(connection_, name) {}
  PixelSize size() const override { return window_.size(); }
  SurfaceTarget Acquire(PixelRect) override {
    const ArgbTarget image = window_.BeginFrame();
    // The image is ours: it keeps the last frame until it takes a new size.
    const bool retained = image.size == painted_size_;
    painted_size_ = image.size;
    return {image.pixels, image.pitch, {0, 0, image.size.width, image.size.height}, retained};
  }
  void Present() override { window_.Commit(); }
  // X11 says nothing of the monitor's refresh: at most 60 frames a second,
  // none while nothing of the window can be seen.
  bool Ready(Clock::time_point now, Clock::time_point last) const override {
    return window_.visible() && LiveSurface::Ready(now, last);
  }
  bool damaged() const override { return window_.needs_redraw(); }
  std::optional<Clock::time_point> unseen_since() const override { return window_.unseen_since(); }

 private:
  int display_fd() const override { return connection_.fd(); }
  bool AfterPoll(bool) override { return window_.HandleEvents(); }
  std::uint64_t frames_committed() const override { return window_.frames_committed(); }

  X11Connection connection_;
  DesktopWindow window_;
  PixelSize painted_size_;
};

int RunWith(const WallpaperOptions& options, const LiveOptions& live, const LiveFonts& fonts,
            const SignalWatch& signals) {
  // Where the program stands, for the status line: the stand-in person's
  // reading of its calls, without the typing.
  AutoAdvance watcher(AdvanceTimes{});
  std::atomic<AutoAdvance::Stage> stage{AutoAdvance::Stage::kStarting};
  NextSceneRequest next_scene;
  std::unique_ptr<WallpaperSurface> screen;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (options.shell_window) {
    screen = std::make_unique<ShellScreen>(options.output, *options.shell_window, signals, stage,
                                           next_scene);
  } else if (wayland != nullptr && wayland[0] != '\0') {
    screen = std::make_unique<WaylandScreen>(options.output, signals, stage, next_scene);
  } else {
    screen = std::make_unique<X11Screen>(options.output, signals, stage, next_scene);
  }
  LiveRun run{.program = live.program,
              .machine = MachineOptionsOf(live, &fonts.graphics),
              .advance = live.advance,
              .blocked = WallpaperSignals(),
              .probe = live.scene_probe,
              // The whole monitor: the field's fill geometry crops what is not 4:3.
              .painting = {.picture = PictureSource::kRedrawnFilling},
              .observe =
                  [&watcher, &stage](const PlatformEvent& event) {
                    watcher.Observe(event);
                    stage.store(watcher.stage(), std::memory_order_relaxed);
                  },
              .next_scene = &next_scene};
  run.machine.seed_mix = SeedMixOfOutput(options.output);
  return RunLive(*screen, run, *fonts.text);
}

}  // namespace

std::uint32_t SeedMixOfOutput(const std::string& name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash != 0 ? hash : 1;
}

int RunWallpaperOutput(const WallpaperOptions& options, const LiveOptions& live) {
  EndWithParent();
  const auto fonts = LoadLiveFonts(live.fonts);
  if (!fonts) return kExitError;
  try {
    const SignalWatch signals(WallpaperSignals());
    return RunWith(options, live, *fonts, signals);
  } catch (const MonitorMissing& error) {
    if (StartedBySupervisor()) return kExitOk;
    std::fprintf(stderr, "zeltran: %s\n", error.what());
  } catch (const WallpaperError& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "zeltran: cannot wait for the display: %s\n", error.what());
  }
  return kExitError;
}

}  // namespace zeltran
