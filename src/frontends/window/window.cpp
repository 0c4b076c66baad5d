// The window front end. The calling thread owns SDL: it pumps the events,
// feeds the keyboard and shows the newest frame at the display's pace. The
// program runs on a thread of its own with the real clock, so its retraces
// keep 70.086 Hz whatever the display does; it hands each frame over through
// the mailbox and never calls SDL, so nothing it does can wait on the
// display. The window's thread looks into the mailbox at every refresh while
// frames keep coming, and every few milliseconds when they stop.
#include "frontends/window/window.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "export/atomic_file.h"
#include "frontends/window/display.h"
#include "frontends/window/key_mapping.h"
#include "frontends/window/screenshot.h"
#include "frontends/window/wayland_framebuffer.h"
#include "frontends/window/window_screen.h"
#include "frontends/window/x11_window.h"
#include "live/blink.h"
#include "live/fonts.h"
#include "live/mailbox_frontend.h"
#include "live/program_thread.h"
#include "live/shown_frame.h"
#include "live/termination_signals.h"
#include "live/x11/x11_errors.h"
#include "platform/clock.h"
#include "platform/exit_codes.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/one_line.h"
#include "platform/timing.h"

namespace zeltran {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest the loop sleeps without looking at the mailbox, the program's
// end and the signal flag.
constexpr auto kLongestWait = std::chrono::milliseconds(10);
// How long the title tells what F12 did.
constexpr auto kNoteShownFor = std::chrono::seconds(4);

// SDL_Init found no display. The message says why.
class NoDisplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SDL's video subsystem, for as long as this lives.
class SdlVideo {
 public:
  explicit SdlVideo(const DisplayChoice& display) {
    // SIGINT and SIGTERM are breaks (TerminationSignals), not SDL_QUIT.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (display.drivers != nullptr) SDL_SetHint(SDL_HINT_VIDEODRIVER, display.drivers);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return;
    throw NoDisplayError(NoDisplayReason(display, SdlErrorText()));
  }
  ~SdlVideo() { SDL_Quit(); }
  SdlVideo(const SdlVideo&) = delete;
  SdlVideo& operator=(const SdlVideo&) = delete;
};

// Wakes the window's thread when the program posts a frame that the window
// is waiting for: where the compositor asks for each frame, the first frame
// after its ask is shown at once rather than at the next look.
class FrameAlarm {
 public:
  // The window's thread: the next frame posted is to wake it.
  void Arm() { armed_.store(true, std::memory_order_release); }
  void Disarm() { armed_.store(false, std::memory_order_relaxed); }
  // The program's thread, after each frame; one event for each Arm.
  void Posted() {
    if (!armed_.load(std::memory_order_relaxed) ||
        !armed_.exchange(false, std::memory_order_acq_rel)) {
      return;
    }
    SDL_Event event{};
    event.type = WindowScreen::WakeEventType();
    SDL_PushEvent(&event);
  }

 private:
  std::atomic<bool> armed_{false};
};

// The window's thread: events in, frames out.
class WindowLoop {
 public:
  enum class Ending { kProgramEnded, kWindowClosed, kDisplayLost };

  WindowLoop(WindowScreen& screen, MailboxFrontend& frontend, FrameAlarm& alarm, Keyboard& keyboard,
             TerminationSignals& signals, std::optional<std::uint32_t> given_seed)
      : screen_(screen),
        frontend_(frontend),
        alarm_(alarm),
        keyboard_(keyboard),
        signals_(signals),
        refresh_period_(screen.RefreshPeriod()),
        given_seed_(given_seed),
        note_event_type_(SDL_RegisterEvents(1)) {}

  Ending Run(const ProgramThread& program) {
    SDL_StartTextInput();
    for (;;) {
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, WaitMs())) {
        Handle(event);
        while (SDL_PollEvent(&event)) Handle(event);
      }
      if (signals_.TakeRaised()) keyboard_.PressBreak();
      if (window_closed_ || WindowRequestFailed()) {
        // SDL says the same when the compositor has gone or refused us.
        lost_display_ = screen_.ConnectionLost();
        return lost_display_ ? Ending::kDisplayLost : Ending::kWindowClosed;
      }
      if (program.ended()) return Ending::kProgramEnded;
      UpdateTitle();
      LookForFrame();
    }
  }
  // After Ending::kDisplayLost: why.
  const std::string& lost_display() const { return *lost_display_; }

 private:
  // Until the next thing to do: the next look for a frame, or a cursor blink.
  int WaitMs() const {
    const auto now = SteadyClock::now();
    auto wake = now + kLongestWait;
    const SnapshotMailbox& mailbox = frontend_.mailbox();
    if (mailbox.has_frame() && mailbox.current().snapshot.mode == VideoMode::kText80x25) {
      wake = std::min(wake, NextBlinkChange(mailbox.current(), now));
    }
    if (!idle_) {
      switch (screen_.pacing()) {
        case WindowScreen::Pacing::kVsync:  // the last Show has waited for the refresh
          wake = now;
          break;
        case WindowScreen::Pacing::kCompositor:  // else its event wakes us
          if (screen_.ReadyToShow()) wake = now;
          break;
        case WindowScreen::Pacing::kTimer:
          wake = std::min(wake, next_look_at_);
          break;
      }
    }
    if (!note_.empty()) wake = std::min(wake, note_until_);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
  }

  // Shows the newest frame if it looks different from the one shown. While
  // frames keep coming, looks at the display's pace (without vsync, no more
  // often than it refreshes; on a compositor's buffers, when it asks and
  // then as soon as a frame comes); after one look that finds nothing new,
  // every kLongestWait.
  void LookForFrame() {
    const auto now = SteadyClock::now();
    if (!screen_.ReadyToShow()) return;
    if (!idle_ && screen_.pacing() == WindowScreen::Pacing::kTimer && now < next_look_at_) return;
    // Before the look, so that a frame posted after it is not missed.
    if (screen_.pacing() == WindowScreen::Pacing::kCompositor) alarm_.Arm();
    SnapshotMailbox& mailbox = frontend_.mailbox();
    mailbox.TakeNewest();
    if (mailbox.has_frame()) {
      const PostedFrame& frame = mailbox.current();
      if (screen_.Follow(frame)) shown_.Forget();
      const std::uint64_t blink_frame = BlinkFrame(frame, now);
      if (!shown_.Matches(frame.snapshot, blink_frame)) {
        alarm_.Disarm();
        idle_ = false;
        screen_.Show(frame.snapshot, blink_frame);
        shown_.Remember(frame.snapshot, blink_frame);
        next_look_at_ = now + refresh_period_;
        return;
      }
    }
    idle_ = true;
  }

  // "ZELTRAN — seed 0x2A1E0C07", from the start when --seed gave it and once
  // the program has seeded its generator otherwise (after the notice), and
  // for a few seconds after F12 what became of the picture.
  void UpdateTitle() {
    const auto now = SteadyClock::now();
    if (!note_.empty() && now >= note_until_) note_.clear();
    const auto seed = frontend_.seed() ? frontend_.seed() : given_seed_;
    std::string title = "ZELTRAN";
    std::string plain_title = title;
    if (seed) {
      char text[32];
      std::snprintf(text, sizeof text, "seed 0x%08X", *seed);
      title += " \u2014 " + std::string(text);
      plain_title += " - " + std::string(text);
    }
    if (!note_.empty()) {
      title += " \u2014 " + note_;
      plain_title += " - " + note_;
    }
    if (title == title_) return;
    screen_.SetTitle(title, plain_title);
    title_ = title;
  }

  // Called on the screenshot writer's thread.
  void Note(const std::string& note) {
    {
      const std::lock_guard lock(note_mutex_);
      pending_note_ = OneLine(note);
    }
    SDL_Event event{};
    event.type = note_event_type_;
    SDL_PushEvent(&event);
  }

  void TakeNote() {
    const std::lock_guard lock(note_mutex_);
    if (pending_note_.empty()) return;
    note_ = std::move(pending_note_);
    pending_note_.clear();
    note_until_ = SteadyClock::now() + kNoteShownFor;
  }

  void Handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        window_closed_ = true;
        return;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          window_closed_ = true;
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                   event.window.event == SDL_WINDOWEVENT_RESTORED) {
          shown_.Forget();
          screen_.Forget();
        }
        return;
      case SDL_SYSWMEVENT:
        if (screen_.IsDestroyedBy(event)) window_closed_ = true;
        return;
      case SDL_KEYDOWN:
      case SDL_TEXTINPUT:
        for (const MappedKey& key : translator_.Translate(event)) Act(key);
        return;
      default:
        if (event.type == note_event_type_) {
          TakeNote();
          return;
        }
        if (screen_.redrawn() != nullptr && event.type == WindowScreen::WakeEventType()) {
          screen_.WokenUp();
        }
        return;
    }
  }

  void Act(const MappedKey& key) {
    switch (key.action) {
      case KeyAction::kKeystroke:
        keyboard_.Press(key.keystroke);
        break;
      case KeyAction::kPause:
        keyboard_.PressPause();
        break;
      case KeyAction::kBreak:
        keyboard_.PressBreak();
        break;
      case KeyAction::kToggleFullscreen:
        screen_.ToggleFullscreen();
        shown_.Forget();
        screen_.Forget();
        break;
      case KeyAction::kScreenshot:
        SaveNewestPicture();
        break;
      case KeyAction::kNone:
      case KeyAction::kText:
        break;
    }
  }

  // F12: the newest frame, handed to the writer's thread (a PNG and its
  // fsyncs take milliseconds, longer on a busy disk), never written here nor
  // on the program's thread.
  void SaveNewestPicture() {
    SnapshotMailbox& mailbox = frontend_.mailbox();
    mailbox.TakeNewest();
    if (!mailbox.has_frame() || mailbox.current().snapshot.mode != VideoMode::kGraphics320x200) {
      std::fputs("zeltran: screenshots are of the picture only; the text screen is not saved\n",
                 stderr);
      note_ = "no screenshot of the text screen";
      note_until_ = SteadyClock::now() + kNoteShownFor;
      return;
    }
    if (!screenshots_) {
      std::error_code error;
      std::filesystem::path folder = std::filesystem::current_path(error);
      if (error) folder = ".";
      screenshots_.emplace(std::move(folder), [this](const std::string& note) { Note(note); });
    }
    const PostedFrame& frame = mailbox.current();
    ScreenshotPicture picture{frame.snapshot.framebuffer,   frame.snapshot.dac, {}, {},
                              frontend_.seed().value_or(0), frame.scene};
    if (const HiresPicture* hires = screen_.redrawn(); hires != nullptr) {
      // The picture as the window shows it, at its size.
      picture.hires.assign(hires->pixels().begin(), hires->pixels().end());
      picture.hires_size = hires->size();
    }
    screenshots_->Save(std::move(picture));
  }

  WindowScreen& screen_;
  MailboxFrontend& frontend_;
  FrameAlarm& alarm_;
  Keyboard& keyboard_;
  TerminationSignals& signals_;
  KeyEventTranslator translator_;
  ShownFrame shown_;
  std::optional<std::string> lost_display_;  // why, after Ending::kDisplayLost
  const std::chrono::nanoseconds refresh_period_;
  SteadyClock::time_point next_look_at_{};
  bool idle_ = true;  // the last look found nothing new
  bool window_closed_ = false;
  const std::optional<std::uint32_t> given_seed_;  // --seed
  std::string title_;
  const Uint32 note_event_type_;
  std::mutex note_mutex_;
  std::string pending_note_;  // guarded by note_mutex_
  std::string note_;          // in the title until note_until_
  SteadyClock::time_point note_until_{};
  std::optional<ScreenshotWriter> screenshots_;  // from the first F12; last, so it goes first
};

int RunWindowed(const WindowOptions& options, const LiveOptions& live, const BitmapFont& text_font,
                const BitmapFont& graphics_font) {
  TerminationSignals signals;
  const DisplayChoice display = ChooseDisplay();
  InstallX11ErrorHandlers(display.x_display);
  KeepWaylandLog();
  const SdlVideo video(display);
  WatchX11Events(SDL_GetCurrentVideoDriver());
  WindowScreen screen(FittedWindowSize(options.scale, live.square_pixels), options.fullscreen,
                      live.square_pixels, text_font, live.hires);
  FrameAlarm alarm;
  MailboxFrontend frontend(live.hires ? std::optional(live.scene_probe) : std::nullopt,
                           [&alarm] { alarm.Posted(); });
  Keyboard keyboard;
  WindowLoop loop(screen, frontend, alarm, keyboard, signals, live.seed);
  ProgramThread program(
      live.program, keyboard, frontend, MachineOptionsOf(live, &graphics_font), live.advance,
      TerminationSignalSet(),
      {.observe = [&frontend](const PlatformEvent& event) { frontend.ObserveCall(event); },
       .ended = {}});

  const WindowLoop::Ending ending = loop.Run(program);
  if (ending != WindowLoop::Ending::kProgramEnded) {
    keyboard.RequestStop({kExitOk, ""});
    program.Join();
    if (ending == WindowLoop::Ending::kWindowClosed) return kExitOk;
    std::fprintf(stderr, "zeltran: lost the display (%s)\n", OneLine(loop.lost_display()).c_str());
    return kExitError;
  }
  const ProgramExit exit = program.Join();
  if (!exit.message.empty()) std::fprintf(stderr, "zeltran: %s\n", exit.message.c_str());
  return exit.exit_code;
}

}  // namespace

int RunInWindow(const WindowOptions& options, const LiveOptions& live) {
  const auto fonts = LoadLiveFonts(live.fonts);
  if (!fonts) return kExitError;
  try {
    return RunWindowed(options, live, *fonts->text, fonts->graphics);
  } catch (const NoDisplayError& error) {
    std::fprintf(stderr,
                 "zeltran: no display available (%s); run it on a desktop, or export without "
                 "one: --render FILE.png or --record FILE.gif\n",
                 error.what());
  } catch (const WindowError& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
  }
  return kExitError;
}

}  // namespace zeltran
