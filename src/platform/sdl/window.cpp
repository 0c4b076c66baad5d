// The window front end. The calling thread owns SDL: it pumps the events,
// feeds the keyboard and shows the newest frame at the display's pace. The
// program runs on a thread of its own with the real clock, so its retraces
// keep 70.086 Hz whatever the display does; it hands each frame over through
// the mailbox and wakes the window's thread with an SDL user event.
#include "platform/sdl/window.h"

#include <SDL.h>

#include <langinfo.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/display/text_renderer.h"
#include "platform/exit_codes.h"
#include "platform/export/atomic_file.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/psf_font.h"
#include "platform/sdl/display_loss.h"
#include "platform/sdl/key_mapping.h"
#include "platform/sdl/screenshot.h"
#include "platform/sdl/termination_signals.h"
#include "platform/sdl/window_frontend.h"
#include "platform/sdl/window_screen.h"
#include "platform/timing.h"

namespace zeltran {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest the loop sleeps without looking at the signal flag.
constexpr auto kLongestWait = std::chrono::milliseconds(10);

// SDL_Init found no display. The message is SDL's reason.
class NoDisplayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SDL's video subsystem, for as long as this lives.
class SdlVideo {
 public:
  SdlVideo() {
    // SIGINT and SIGTERM are breaks (TerminationSignals), not SDL_QUIT.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) throw NoDisplayError(SdlErrorText());
  }
  ~SdlVideo() { SDL_Quit(); }
  SdlVideo(const SdlVideo&) = delete;
  SdlVideo& operator=(const SdlVideo&) = delete;
};

// A UTF-8 character locale (LC_CTYPE only) while the window is open: Xlib
// converts the window's title and typed text by the locale, and in the C
// locale the title's dash is lost. The environment's locale when it is
// UTF-8, else C.UTF-8; the previous one comes back at the end.
class Utf8CharacterLocale {
 public:
  Utf8CharacterLocale() {
    if (const char* current = std::setlocale(LC_CTYPE, nullptr)) previous_ = current;
    if (!Active() && std::setlocale(LC_CTYPE, "") != nullptr && !Active()) {
      if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
    }
  }
  ~Utf8CharacterLocale() {
    if (!previous_.empty()) std::setlocale(LC_CTYPE, previous_.c_str());
  }
  Utf8CharacterLocale(const Utf8CharacterLocale&) = delete;
  Utf8CharacterLocale& operator=(const Utf8CharacterLocale&) = delete;

  static bool Active() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

 private:
  std::string previous_;
};

// Wakes the window's thread from the program's with an SDL user event. While
// the window keeps drawing at the display's pace it looks for frames on its
// own, so a frame pushes an event only when the window has armed the waker
// before going idle: at most one event per idle spell.
class Waker {
 public:
  enum Code : Sint32 { kFrame = 1, kProgramEnded = 2 };

  Waker() : event_type_(SDL_RegisterEvents(1)) {}
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // The program's thread.
  void Wake(Code code) {
    if (code == kFrame && !armed_.exchange(false, std::memory_order_acq_rel)) return;
    if (event_type_ == static_cast<Uint32>(-1)) return;  // the loop's timeout covers it
    SDL_Event event{};
    event.type = event_type_;
    event.user.code = code;
    SDL_PushEvent(&event);
  }
  // The window's thread, before it waits for the next frame.
  void Arm() { armed_.store(true, std::memory_order_release); }
  void Disarm() { armed_.store(false, std::memory_order_relaxed); }

 private:
  const Uint32 event_type_;
  std::atomic<bool> armed_{false};
};

// The program on its own thread, with the real clock. If it is still running
// when this goes, it is told to stop and joined.
class ProgramThread {
 public:
  ProgramThread(void (*entry)(), Keyboard& keyboard, WindowFrontend& frontend,
                MachineOptions options, Waker& waker)
      : keyboard_(keyboard) {
    // The signals go to the window's thread, which waits with a timeout.
    const ScopedSignalBlock block;
    thread_ = std::thread([this, entry, &frontend, options, &waker] {
      Run(entry, frontend, options);
      waker.Wake(Waker::kProgramEnded);
    });
  }
  ~ProgramThread() {
    if (!thread_.joinable()) return;
    keyboard_.RequestStop({kExitError, ""});
    thread_.join();
  }
  ProgramThread(const ProgramThread&) = delete;
  ProgramThread& operator=(const ProgramThread&) = delete;

  bool ended() const { return ended_.load(std::memory_order_acquire); }
  ProgramExit Join() {
    if (thread_.joinable()) thread_.join();
    return exit_;
  }

 private:
  void Run(void (*entry)(), WindowFrontend& frontend, MachineOptions options) {
    ProgramExit exit;
    try {
      RealClock clock;
      Machine machine(clock, keyboard_, frontend, options);
      machine.SetTrace([&frontend](const PlatformEvent& event) { frontend.ObserveCall(event.call); });
      exit = RunProgram(machine, entry);
    } catch (const std::exception& error) {
      exit = {kExitError, std::string("the program failed: ") + error.what()};
    }
    exit_ = std::move(exit);
    ended_.store(true, std::memory_order_release);
  }

  Keyboard& keyboard_;
  ProgramExit exit_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// What the window shows of a frame: the text screen's blink state counts,
// the frame number otherwise does not.
class ShownPicture {
 public:
  bool Matches(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) const {
    if (!valid_ || snapshot.mode != shown_.mode) return false;
    if (snapshot.mode == VideoMode::kGraphics320x200) {
      return snapshot.framebuffer == shown_.framebuffer && snapshot.dac == shown_.dac;
    }
    return snapshot.text == shown_.text && snapshot.cursor_column == shown_.cursor_column &&
           snapshot.cursor_row == shown_.cursor_row &&
           CursorVisible(blink_frame) == CursorVisible(blink_frame_) &&
           BlinkingTextVisible(blink_frame) == BlinkingTextVisible(blink_frame_);
  }
  void Remember(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) {
    shown_.mode = snapshot.mode;
    if (snapshot.mode == VideoMode::kGraphics320x200) {
      shown_.framebuffer = snapshot.framebuffer;
      shown_.dac = snapshot.dac;
    } else {
      shown_.text = snapshot.text;
      shown_.cursor_column = snapshot.cursor_column;
      shown_.cursor_row = snapshot.cursor_row;
    }
    blink_frame_ = blink_frame;
    valid_ = true;
  }
  void Forget() { valid_ = false; }
  bool valid() const { return valid_; }

 private:
  AdapterSnapshot shown_;
  std::uint64_t blink_frame_ = 0;
  bool valid_ = false;
};

// The window's thread: events in, frames out.
class WindowLoop {
 public:
  enum class Ending { kProgramEnded, kWindowClosed };

  WindowLoop(WindowScreen& screen, WindowFrontend& frontend, Keyboard& keyboard,
             TerminationSignals& signals, Waker& waker)
      : screen_(screen),
        frontend_(frontend),
        keyboard_(keyboard),
        signals_(signals),
        waker_(waker),
        refresh_period_(screen.RefreshPeriod()) {}

  Ending Run(const ProgramThread& program) {
    SDL_StartTextInput();
    waker_.Arm();
    for (;;) {
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, WaitMs())) {
        Handle(event);
        while (SDL_PollEvent(&event)) Handle(event);
      }
      if (signals_.TakeRaised()) keyboard_.PressBreak();
      if (window_closed_) return Ending::kWindowClosed;
      if (program.ended()) return Ending::kProgramEnded;
      ShowSeed();
      LookForFrame();
    }
  }

 private:
  // Until the next thing to do: the next look for a frame at the display's
  // pace, a cursor blink, or a look at the signal flag.
  int WaitMs() const {
    if (look_again_) return 0;
    const auto now = SteadyClock::now();
    auto wake = now + kLongestWait;
    const SnapshotMailbox& mailbox = frontend_.mailbox();
    if (mailbox.has_frame() && mailbox.current().snapshot.mode == VideoMode::kText80x25) {
      wake = std::min(wake, NextBlinkChange(mailbox.current()));
    }
    if (!idle_) wake = std::min(wake, next_look_at_);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
  }

  // The text screen blinks with the retraces, which go on while the program
  // waits for a key without showing any: counted from the frame's arrival.
  static std::uint64_t BlinkFrame(const PostedFrame& frame, SteadyClock::time_point now) {
    const auto elapsed = std::max(now - frame.posted_at, SteadyClock::duration::zero());
    return frame.snapshot.frame_number + static_cast<std::uint64_t>(elapsed / timing::kFramePeriod);
  }
  static SteadyClock::time_point NextBlinkChange(const PostedFrame& frame) {
    const std::uint64_t now_frame = BlinkFrame(frame, SteadyClock::now());
    const std::uint64_t next = (now_frame / kCursorBlinkFrames + 1) * kCursorBlinkFrames;
    const auto frames = static_cast<std::int64_t>(next - frame.snapshot.frame_number);
    return frame.posted_at +
           std::chrono::duration_cast<SteadyClock::duration>(timing::kFramePeriod * frames);
  }

  // Shows the newest frame if it looks different from the one shown. While
  // drawing, looks at the display's pace (without vsync, no more often than
  // it refreshes); once nothing new has come, arms the waker so that the next
  // frame ends the wait.
  void LookForFrame() {
    look_again_ = false;
    const auto now = SteadyClock::now();
    if (!idle_ && !screen_.synced_to_display() && now < next_look_at_) return;
    SnapshotMailbox& mailbox = frontend_.mailbox();
    mailbox.TakeNewest();
    if (mailbox.has_frame()) {
      const PostedFrame& frame = mailbox.current();
      const std::uint64_t blink_frame = BlinkFrame(frame, now);
      if (!shown_.Matches(frame.snapshot, blink_frame)) {
        waker_.Disarm();
        idle_ = false;
        screen_.Show(frame.snapshot, blink_frame);
        shown_.Remember(frame.snapshot, blink_frame);
        next_look_at_ = now + refresh_period_;
        return;
      }
    }
    if (!idle_) {
      idle_ = true;
      waker_.Arm();
      // A frame posted just before arming pushed nothing: look once more.
      look_again_ = mailbox.TakeNewest();
    }
  }

  void ShowSeed() {
    if (title_has_seed_) return;
    const auto seed = frontend_.seed();
    if (!seed) return;
    char title[64];
    std::snprintf(title, sizeof title, "ZELTRAN %s seed 0x%08X",
                  Utf8CharacterLocale::Active() ? "\u2014" : "-", *seed);
    screen_.SetTitle(title);
    title_has_seed_ = true;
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
        }
        return;
      case SDL_KEYDOWN:
      case SDL_TEXTINPUT:
        for (const MappedKey& key : translator_.Translate(event)) Act(key);
        return;
      default:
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
        break;
      case KeyAction::kScreenshot:
        SaveNewestPicture();
        break;
      case KeyAction::kNone:
      case KeyAction::kText:
        break;
    }
  }

  // F12: the newest frame, written here on the window's thread (a 320 x 200
  // PNG takes a few milliseconds), never on the program's.
  void SaveNewestPicture() {
    SnapshotMailbox& mailbox = frontend_.mailbox();
    mailbox.TakeNewest();
    if (!mailbox.has_frame() || mailbox.current().snapshot.mode != VideoMode::kGraphics320x200) {
      std::fputs("zeltran: screenshots are of the picture only; the text screen is not saved\n",
                 stderr);
      return;
    }
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) folder = ".";
    try {
      const PostedFrame& frame = mailbox.current();
      const auto path =
          SaveScreenshot(folder, frame.snapshot, frontend_.seed().value_or(0), frame.scene);
      std::fprintf(stderr, "zeltran: saved %s\n", path.c_str());
    } catch (const ExportError& failure) {
      std::fprintf(stderr, "zeltran: no screenshot: %s\n", failure.what());
    }
  }

  WindowScreen& screen_;
  WindowFrontend& frontend_;
  Keyboard& keyboard_;
  TerminationSignals& signals_;
  Waker& waker_;
  KeyEventTranslator translator_;
  ShownPicture shown_;
  const std::chrono::nanoseconds refresh_period_;
  SteadyClock::time_point next_look_at_{};
  bool idle_ = true;         // waiting for the waker
  bool look_again_ = false;  // look without waiting
  bool window_closed_ = false;
  bool title_has_seed_ = false;
};

BitmapFont LoadFont(const std::filesystem::path& chosen, std::filesystem::path (*fallback)()) {
  return BitmapFont::Load(chosen.empty() ? fallback() : chosen);
}

int RunWindowed(const WindowOptions& options, void (*entry)(), const BitmapFont& text_font,
                const BitmapFont& graphics_font) {
  TerminationSignals signals;
  const Utf8CharacterLocale locale;
  const SdlVideo video;
  HandleDisplayLoss(SDL_GetCurrentVideoDriver(), std::getenv("DISPLAY"));
  const int scale = options.scale > 0 ? options.scale : kDefaultWindowScale;
  WindowScreen screen(DefaultWindowSize(scale, options.square_pixels), options.fullscreen,
                      options.square_pixels, text_font);
  Waker waker;
  WindowFrontend frontend([&waker] { waker.Wake(Waker::kFrame); });
  Keyboard keyboard;
  WindowLoop loop(screen, frontend, keyboard, signals, waker);
  ProgramThread program(entry, keyboard, frontend, MachineOptions{options.seed, &graphics_font},
                        waker);

  if (loop.Run(program) == WindowLoop::Ending::kWindowClosed) {
    keyboard.RequestStop({kExitOk, ""});
    program.Join();
    return kExitOk;
  }
  const ProgramExit exit = program.Join();
  if (!exit.message.empty()) std::fprintf(stderr, "zeltran: %s\n", exit.message.c_str());
  return exit.exit_code;
}

}  // namespace

int RunInWindow(const WindowOptions& options, void (*entry)()) {
  std::optional<BitmapFont> text_font;
  std::optional<BitmapFont> graphics_font;
  try {
    text_font.emplace(LoadFont(options.text_font, DefaultTextFontPath));
    graphics_font.emplace(LoadFont(options.graphics_font, DefaultGraphicsFontPath));
  } catch (const FontError& error) {
    std::fprintf(stderr, "zeltran: %s; %s\n", error.what(), MissingFontHint().c_str());
    return kExitError;
  }
  try {
    return RunWindowed(options, entry, *text_font, *graphics_font);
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
