// One monitor's wallpaper. The calling thread owns the display connection:
// it waits in poll() on the connection, a signalfd and an eventfd that the
// program's thread (a new frame, its end) and the picture's workers (a band
// done) write to, and draws the newest frame when the monitor can show it.
// The program runs on a thread of its own with the real clock.
#include "frontends/wallpaper/wallpaper.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "frontends/wallpaper/layer_surface.h"
#include "frontends/wallpaper/signal_watch.h"
#include "frontends/wallpaper/wallpaper_error.h"
#include "frontends/wallpaper/wayland_display.h"
#include "frontends/wallpaper/x11_desktop.h"
#include "live/blink.h"
#include "live/mailbox_frontend.h"
#include "live/program_thread.h"
#include "platform/exit_codes.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "presentation/frame_conversion.h"
#include "presentation/geometry.h"
#include "presentation/hires_picture.h"
#include "presentation/indexed_conversion.h"
#include "presentation/picture_scaler.h"
#include "presentation/text_renderer.h"

namespace zeltran {
namespace {

using SteadyClock = std::chrono::steady_clock;

// X11 says nothing of the monitor's refresh: the fastest the window is drawn.
constexpr auto kX11DrawPeriod = std::chrono::microseconds(16'667);

sigset_t WallpaperSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, signal);
  return set;
}

// A child of the wallpaper's parent ends with it, however the parent ends.
void EndWithParent() {
  const char* parent = std::getenv("ZELTRAN_WALLPAPER_PARENT");
  if (parent == nullptr) return;
  long pid = 0;
  const auto [end, error] = std::from_chars(parent, parent + std::strlen(parent), pid);
  if (error != std::errc() || pid != static_cast<long>(getppid())) return;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != pid) std::_Exit(kExitOk);  // it ended before the line above
}

// The monitor, as the loop sees it on either display.
class Screen {
 public:
  virtual ~Screen() = default;
  virtual int fd() const = 0;
  virtual void BeforePoll() {}
  // Takes what arrived. Returns false once the monitor or the display is
  // gone; error() then says whether that was a failure.
  virtual bool AfterPoll(bool readable) = 0;
  virtual std::string error() const { return {}; }
  virtual PixelSize size() const = 0;
  // Whether a frame may be drawn now (`now`: when a frame last was).
  virtual bool CanDraw(SteadyClock::time_point now, SteadyClock::time_point last_draw) const = 0;
  virtual bool needs_redraw() const { return false; }
  // Since when nothing of it can be seen, as far as the display tells.
  virtual std::optional<SteadyClock::time_point> unseen_since() const = 0;
  virtual ArgbTarget BeginFrame() = 0;
  virtual void Commit() = 0;
  virtual std::uint64_t frames_committed() const = 0;
  // When CanDraw may change without an event: X11's pace.
  virtual std::optional<SteadyClock::time_point> NextDrawTime(
      SteadyClock::time_point last_draw) const = 0;
};

class WaylandScreen final : public Screen {
 public:
  explicit WaylandScreen(const std::string& name) : name_(name) {
    output_ = display_.FindOutput(name);
    if (output_ == nullptr) throw WallpaperError("there is no Wayland output " + name);
    seen_version_ = display_.outputs_version();
    surface_ = std::make_unique<LayerSurface>(display_, *output_);
    if (!display_.Roundtrip())
      throw WallpaperError("the compositor refused the wallpaper's surface: " + display_.error());
  }
  int fd() const override { return display_.fd(); }
  void BeforePoll() override { display_.Prepare(); }
  bool AfterPoll(bool readable) override {
    if (!display_.Finish(readable)) return false;
    if (display_.outputs_version() != seen_version_) {
      seen_version_ = display_.outputs_version();
      if (display_.FindOutput(name_) != output_) return false;  // the output went
    }
    return !surface_->closed();
  }
  std::string error() const override { return display_.error(); }
  PixelSize size() const override { return surface_->size(); }
  bool CanDraw(SteadyClock::time_point, SteadyClock::time_point) const override {
    return surface_->CanDraw();
  }
  std::optional<SteadyClock::time_point> unseen_since() const override {
    return surface_->awaited_since();
  }
  ArgbTarget BeginFrame() override { return surface_->BeginFrame(); }
  void Commit() override { surface_->Commit(); }
  std::uint64_t frames_committed() const override { return surface_->frames_committed(); }
  std::optional<SteadyClock::time_point> NextDrawTime(SteadyClock::time_point) const override {
    return std::nullopt;  // the frame callback wakes the loop
  }

 private:
  std::string name_;
  WaylandDisplay display_;
  const WaylandOutput* output_ = nullptr;
  std::uint64_t seen_version_ = 0;
  std::unique_ptr<LayerSurface> surface_;
};

class X11Screen final : public Screen {
 public:
  explicit X11Screen(const std::string& name) : window_(connection_, name) {}
  int fd() const override { return connection_.fd(); }
  bool AfterPoll(bool) override { return window_.HandleEvents(); }
  PixelSize size() const override { return window_.size(); }
  bool CanDraw(SteadyClock::time_point now, SteadyClock::time_point last_draw) const override {
    return window_.visible() && now >= last_draw + kX11DrawPeriod;
  }
  bool needs_redraw() const override { return window_.needs_redraw(); }
  std::optional<SteadyClock::time_point> unseen_since() const override {
    return window_.unseen_since();
  }
  ArgbTarget BeginFrame() override { return window_.BeginFrame(); }
  void Commit() override { window_.Commit(); }
  std::uint64_t frames_committed() const override { return window_.frames_committed(); }
  std::optional<SteadyClock::time_point> NextDrawTime(
      SteadyClock::time_point last_draw) const override {
    return last_draw + kX11DrawPeriod;
  }

 private:
  X11Connection connection_;
  DesktopWindow window_;
};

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

// Wakes the loop from any thread: a write to an eventfd never blocks.
void Wake(int event) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(event, &one, sizeof one);
}

int RunWith(const WallpaperOptions& options, void (*entry)(), const LiveFonts& fonts,
            const SignalWatch& signals, int wake) {
  std::unique_ptr<Screen> screen;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && wayland[0] != '\0') {
    screen = std::make_unique<WaylandScreen>(options.output);
  } else {
    screen = std::make_unique<X11Screen>(options.output);
  }

  MailboxFrontend frontend(options.probe, [wake] { Wake(wake); });
  Keyboard keyboard;
  MachineOptions machine_options{options.seed, &fonts.graphics};
  machine_options.seed_mix = SeedMixOfOutput(options.output);
  machine_options.pace = options.pace;
  // Where the program stands, for the status line: the stand-in person's
  // reading of its calls, without the typing.
  AutoAdvance watcher(AdvanceTimes{});
  std::atomic<AutoAdvance::Stage> stage{AutoAdvance::Stage::kStarting};
  HiresPicture picture(HiresPicture::Execution::kBackground);
  picture.SetBandDoneCallback([wake] { Wake(wake); });
  IndexedConverter converter;
  PictureScaler scaler;
  std::vector<std::uint32_t> text_pixels(kTextPicturePixels);
  ProgramThread program(entry, keyboard, frontend, machine_options, options.advance,
                        WallpaperSignals(),
                        {.observe =
                             [&](const PlatformEvent& event) {
                               frontend.ObserveCall(event);
                               watcher.Observe(event);
                               stage.store(watcher.stage(), std::memory_order_relaxed);
                             },
                         .ended = [wake] { Wake(wake); }});

  SnapshotMailbox& mailbox = frontend.mailbox();
  SteadyClock::time_point last_draw{};
  std::uint64_t shown_blink = 0;
  bool fresh = false;  // a frame or a band taken but not drawn yet
  bool held = false;
  for (;;) {
    // How long to sleep: until the hold is due, X11's next frame, or the
    // text cursor's next blink; else until something arrives.
    const auto now = SteadyClock::now();
    std::optional<SteadyClock::time_point> wake_at;
    const auto earliest = [&](std::optional<SteadyClock::time_point> at) {
      if (at && (!wake_at || *at < *wake_at)) wake_at = at;
    };
    if (const auto unseen = screen->unseen_since(); unseen && !held) earliest(*unseen + kHoldAfter);
    if (mailbox.has_frame() && !held) {
      if (fresh || screen->needs_redraw()) earliest(screen->NextDrawTime(last_draw));
      if (mailbox.current().snapshot.mode == VideoMode::kText80x25) {
        earliest(NextBlinkChange(mailbox.current(), now));
      }
    }
    int timeout = -1;
    if (wake_at) {
      timeout = static_cast<int>(std::max<std::int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(*wake_at - now).count(), 0));
    }
    screen->BeforePoll();
    pollfd fds[3] = {{signals.fd(), POLLIN, 0}, {wake, POLLIN, 0}, {screen->fd(), POLLIN, 0}};
    poll(fds, 3, timeout);

    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(wake, &count, sizeof count);
    while (const std::optional<int> signal = signals.Take()) {
      if (*signal != SIGUSR1) {
        screen->AfterPoll(false);
        program.Stop({kExitOk, ""});
        return kExitOk;
      }
      const auto seed = frontend.seed();
      const PixelSize size = screen->size();
      char line[256];
      std::snprintf(line, sizeof line,
                    "zeltran: wallpaper %s (pid %d) %dx%d: seed 0x%08X, scene %d, %s, %s, %s, "
                    "%llu frames\n",
                    options.output.c_str(), static_cast<int>(getpid()), size.width, size.height,
                    seed ? *seed : 0u, mailbox.has_frame() ? mailbox.current().scene : 0,
                    StageName(stage.load(std::memory_order_relaxed)), held ? "held" : "shown",
                    picture.Settled() ? "complete" : "building",
                    static_cast<unsigned long long>(screen->frames_committed()));
      [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, line, std::strlen(line));
    }
    if (!screen->AfterPoll((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0)) {
      program.Stop({kExitOk, ""});
      const std::string why = screen->error();
      if (why.empty()) return kExitOk;  // the monitor, or the session, has ended
      std::fprintf(stderr, "zeltran: the Wayland compositor ended the connection: %s\n",
                   why.c_str());
      return kExitError;
    }
    if (program.ended()) {
      const ProgramExit exit = program.Join();
      if (!exit.message.empty()) std::fprintf(stderr, "zeltran: %s\n", exit.message.c_str());
      return exit.exit_code;
    }

    // Asleep while unseen: the program holds as under Pause.
    const auto at = SteadyClock::now();
    const auto unseen = screen->unseen_since();
    const bool hold = unseen && at - *unseen >= kHoldAfter;
    if (hold != held) {
      keyboard.SetHeld(hold);
      held = hold;
    }

    if (mailbox.TakeNewest()) fresh = true;
    if (!mailbox.has_frame()) continue;
    const PostedFrame& frame = mailbox.current();
    const PixelSize size = screen->size();
    if (size.width <= 0 || size.height <= 0) continue;
    if (frame.snapshot.mode == VideoMode::kGraphics320x200) {
      // The whole monitor: the field's fill geometry crops what is not 4:3.
      picture.Resize(size);
      if (picture.Update(frame.rows)) fresh = true;
    }
    const std::uint64_t blink = BlinkFrame(frame, at);
    const bool blinked =
        frame.snapshot.mode == VideoMode::kText80x25 && !SameBlink(blink, shown_blink);
    if (!(fresh || blinked || screen->needs_redraw()) || !screen->CanDraw(at, last_draw)) continue;

    const ArgbTarget target = screen->BeginFrame();
    if (frame.snapshot.mode == VideoMode::kGraphics320x200 && picture.size().width > 0) {
      picture.TakeChangedRows();
      converter.Convert(picture.pixels(), picture.size(), ArgbPaletteFromDac(frame.snapshot.dac),
                        target);
    } else {
      // The notice, 4:3 in the middle of a black monitor.
      std::fill_n(target.pixels, PitchedSpan(target.size, target.pitch), 0xFF000000u);
      if (frame.snapshot.mode == VideoMode::kText80x25) {
        RenderTextScreen(frame.snapshot.text, frame.snapshot.cursor_column,
                         frame.snapshot.cursor_row, blink, *fonts.text, text_pixels);
        scaler.Scale(text_pixels, kTextPictureSize,
                     ScaleTargetIn(target.pixels, target.pitch,
                                   PictureRect(kTextPictureSize, false, target.size)));
      }
    }
    screen->Commit();
    shown_blink = blink;
    fresh = false;
    last_draw = at;
  }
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

int RunWallpaperOutput(const WallpaperOptions& options, void (*entry)()) {
  EndWithParent();
  const auto fonts = LoadLiveFonts(options.fonts);
  if (!fonts) return kExitError;
  int exit_code = kExitError;
  int wake = -1;
  try {
    const SignalWatch signals(WallpaperSignals());
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
      throw WallpaperError(std::string("cannot watch signals: ") + std::strerror(errno));
    exit_code = RunWith(options, entry, *fonts, signals, wake);
  } catch (const WallpaperError& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
  }
  if (wake >= 0) close(wake);
  return exit_code;
}

}  // namespace zeltran
