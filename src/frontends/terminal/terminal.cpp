// The terminal front end. The calling thread owns the terminal: it waits in
// poll() on standard input and on a wake-up pipe, feeds the keyboard, and
// shows the newest frame whenever the program posts one. The program runs on
// a thread of its own with the real clock, so its retraces keep 70.086 Hz
// however slowly the terminal takes its output; it hands each frame over
// through the front end's mailbox and never touches the terminal.
#include "frontends/terminal/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "frontends/terminal/code_page.h"
#include "frontends/terminal/frame_pacing.h"
#include "frontends/terminal/terminal_restore.h"
#include "frontends/terminal/terminal_screen.h"
#include "frontends/terminal/terminfo.h"
#include "live/fonts.h"
#include "live/mailbox_frontend.h"
#include "live/program_thread.h"
#include "platform/clock.h"
#include "platform/exit_codes.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/one_line.h"
#include "platform/timing.h"

namespace zeltran {
namespace {

using SteadyClock = std::chrono::steady_clock;

class FailedStart : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A pipe whose write end never blocks: the front end's and the signal
// handlers' way to wake the terminal's thread.
class WakePipe {
 public:
  WakePipe() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
      throw FailedStart("no pipe for the terminal loop");
  }
  ~WakePipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  int read_fd() const { return fds_[0]; }
  int write_fd() const { return fds_[1]; }
  // From any thread; a full pipe already holds a wake-up.
  void Wake() const {
    const char wake = 'f';
    [[maybe_unused]] const ssize_t ignored = write(fds_[1], &wake, 1);
  }
  void Drain() const {
    char bytes[256];
    while (read(fds_[0], bytes, sizeof bytes) > 0) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

// The terminal's size as the kernel knows it, before curses starts.
std::optional<TerminalSize> KernelTerminalSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return std::nullopt;
  }
  return TerminalSize{size.ws_col, size.ws_row};
}

std::string TooSmallLine(TerminalSize size) {
  return "the terminal is " + std::to_string(size.columns) + " x " + std::to_string(size.rows) +
         "; ZELTRAN needs at least " + std::to_string(kSmallestTerminal.columns) + " x " +
         std::to_string(kSmallestTerminal.rows);
}

// The half blocks and the notice's accents need a UTF-8 locale; without one
// in the environment, C.UTF-8 (always there on Debian) stands in.
void ChooseUtf8Locale() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) return;
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

ColorPlan PlanColors(const std::optional<TerminalColors>& requested) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') throw FailedStart("TERM is not set");
  auto own = DescribeTerminal(term);
  if (!own) throw FailedStart("terminfo has no description of TERM=" + OneLine(term));
  const TerminalHints hints =
      ReadTerminalHints(std::getenv("COLORTERM"), std::getenv("XTERM_VERSION"));
  if (const std::string fuller = FullerDescriptionName(*own, hints); !fuller.empty()) {
    if (auto description = DescribeTerminal(fuller)) own = std::move(description);
  }
  const std::string sibling_name = DirectSiblingName(own->name);
  std::optional<TerminalDescription> sibling;
  if (!own->direct_color && !sibling_name.empty()) sibling = DescribeTerminal(sibling_name);
  ColorPlan plan = ChooseColorPlan(*own, sibling, requested, hints);
  if (!plan.error.empty()) throw FailedStart(plan.error);
  return plan;
}

class RestoreAfterCurses {
 public:
  explicit RestoreAfterCurses(TerminalRestore& restore) : restore_(restore) {}
  ~RestoreAfterCurses() {
    restore_.RestoreAfterCurses();
    restore_.Restored();
  }
  RestoreAfterCurses(const RestoreAfterCurses&) = delete;
  RestoreAfterCurses& operator=(const RestoreAfterCurses&) = delete;

 private:
  TerminalRestore& restore_;
};

// The terminal's thread: keys in, frames out, until the program ends.
class TerminalLoop {
 public:
  TerminalLoop(TerminalScreen& screen, MailboxFrontend& frontend, Keyboard& keyboard,
               TerminalRestore& restore, const WakePipe& wake, bool capped)
      : screen_(screen),
        frontend_(frontend),
        keyboard_(keyboard),
        restore_(restore),
        wake_(wake),
        capped_(capped) {}

  void Run(const ProgramThread& program) {
    PublishRestore();
    for (;;) {
      pollfd fds[3] = {{wake_.read_fd(), POLLIN, 0}};
      nfds_t count = 1;
      const nfds_t input = input_gone_ ? 0 : count++;
      if (!input_gone_) fds[input] = {STDIN_FILENO, POLLIN, 0};
      if (screen_.Busy()) fds[count++] = {screen_.OutputDescriptor(), POLLOUT, 0};
      const int ready = poll(fds, count, TimeoutMs());
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) wake_.Drain();
      if (restore_.StopSignal() != 0 && !stop_acted_on_) {
        stop_acted_on_ = true;
        keyboard_.PressBreak();
      }
      if (!input_gone_ && ready > 0 && (fds[input].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        // The terminal has gone: end as after a hang-up.
        input_gone_ = true;
        keyboard_.PressBreak();
      }
      if (restore_.TakeSuspend()) {
        Suspend();
      } else if (restore_.TakeContinued()) {
        // Stopped from outside (SIGSTOP): whoever had the terminal meanwhile
        // may have changed it.
        TakeBack(false);
      }
      // Also after EINTR: SIGWINCH has interrupted the poll, and curses has
      // a resize waiting.
      if (!input_gone_) ReadKeys();
      if (program.ended()) return;
      if (screen_.Busy() && !screen_.WriteSome()) continue;
      ShowSeed();
      ShowNewest();
    }
  }

 private:
  int TimeoutMs() const {
    if (!frame_waiting_) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(show_by_ - SteadyClock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
  }

  void ReadKeys() {
    while (const auto key = screen_.NextKey()) {
      switch (key->action) {
        case TerminalKeyAction::kKeystroke:
          keyboard_.Press(key->keystroke);
          break;
        case TerminalKeyAction::kPause:
          // After a stop signal's break, a Ctrl+S that arrives before the
          // program has acted on it would hold the program for good (the
          // break that ends a pause has been spent): it is dropped.
          if (!stop_acted_on_) keyboard_.PressPause();
          break;
        case TerminalKeyAction::kBreak:
          keyboard_.PressBreak();
          break;
        case TerminalKeyAction::kResize:
          screen_.Resize();
          redraw_ = true;
          break;
        case TerminalKeyAction::kNone:
          break;
      }
    }
  }

  // SIGTSTP: the terminal as it was, the process stopped, and the terminal
  // taken back when it goes on.
  void Suspend() {
    screen_.Suspend();
    restore_.RestoreAfterCurses();
    restore_.StopProcess();
    restore_.TakeContinued();  // that continue was for this stop
    TakeBack(true);
  }

  void TakeBack(bool given_back) {
    if (!given_back) screen_.Suspend();
    screen_.Resume();
    PublishRestore();
    // The first key read after the return sends the keypad's mode; no frame
    // is on its way yet.
    if (!input_gone_) ReadKeys();
    redraw_ = true;
  }

  void ShowSeed() {
    if (seed_shown_) return;
    if (const auto seed = frontend_.seed()) {
      screen_.ShowSeed(*seed);
      seed_shown_ = true;
      PublishRestore();
    }
  }

  void ShowNewest() {
    const auto now = SteadyClock::now();
    SnapshotMailbox& mailbox = frontend_.mailbox();
    // The frame taken last stays there, for redrawing after a resize.
    if (mailbox.TakeNewest()) unshown_ = true;
    frame_waiting_ = false;
    if (!mailbox.has_frame() || (!unshown_ && !redraw_)) return;
    const AdapterSnapshot& snapshot = mailbox.current().snapshot;
    // In truecolor mode a picture waits for its turn (frame_pacing.h),
    // unless the program has stopped posting frames meanwhile.
    if (capped_ && !redraw_ && snapshot.mode == shown_mode_ &&
        snapshot.frame_number < shown_frame_ + frames_between_ && now < show_by_) {
      frame_waiting_ = true;
      return;
    }
    const std::size_t bytes = screen_.Show(snapshot);
    unshown_ = false;
    redraw_ = false;
    PublishRestore();
    shown_mode_ = snapshot.mode;
    shown_frame_ = snapshot.frame_number;
    frames_between_ = bytes > 0 ? static_cast<std::uint64_t>(FramesBetween(bytes)) : 0;
    show_by_ = now + static_cast<int>(frames_between_ + 1) * timing::kFramePeriod;
  }

  void PublishRestore() {
    if (!screen_.TakeRestoreChanged()) return;
    restore_.SetSequences(screen_.FullRestoreSequence(), screen_.AfterCursesSequence());
  }

  TerminalScreen& screen_;
  MailboxFrontend& frontend_;
  Keyboard& keyboard_;
  TerminalRestore& restore_;
  const WakePipe& wake_;
  const bool capped_;
  bool frame_waiting_ = false;
  bool unshown_ = false;  // the mailbox's frame waits its turn
  // The frame shown last, and when the next may follow.
  VideoMode shown_mode_ = VideoMode::kText80x25;
  std::uint64_t shown_frame_ = 0;
  std::uint64_t frames_between_ = 0;
  SteadyClock::time_point show_by_{};
  bool redraw_ = false;
  bool input_gone_ = false;
  bool stop_acted_on_ = false;
  bool seed_shown_ = false;
};

int RunInTerminalChecked(const TerminalOptions& options, const LiveOptions& live,
                         const BitmapFont& graphics_font) {
  if (!StandardStreamsAreTerminal()) {
    throw FailedStart("standard input and output must both be a terminal");
  }
  if (const auto size = KernelTerminalSize(); size && !FitsTextScreen(*size)) {
    throw FailedStart(TooSmallLine(*size));
  }
  ChooseUtf8Locale();
  const CodePage437 code_page;
  const ColorPlan plan = PlanColors(options.colors);

  const WakePipe wake;
  TerminalRestore restore(wake.write_fd());
  ProgramExit exit;
  {
    // However this block is left, the palette resets and the saved modes
    // follow the end of curses.
    const RestoreAfterCurses restore_at_end(restore);
    TerminalScreen screen(plan, code_page);
    if (!FitsTextScreen(screen.Size())) {
      const TerminalSize size = screen.Size();
      throw FailedStart(TooSmallLine(size));
    }
    MailboxFrontend frontend([&wake] { wake.Wake(); });
    Keyboard keyboard;
    TerminalLoop loop(screen, frontend, keyboard, restore, wake,
                      plan.colors == TerminalColors::kTrueColor);
    ProgramThread program(live.program, keyboard, frontend, MachineOptionsOf(live, &graphics_font),
                          live.advance, AsyncSignalSet(),
                          {.observe = {}, .ended = [&wake] { wake.Wake(); }});
    loop.Run(program);
    exit = program.Join();
    // From here on the end has its time limit (terminal_restore.h).
    restore.LimitEnding(exit.exit_code);
  }
  if (!exit.message.empty()) std::fprintf(stderr, "zeltran: %s\n", exit.message.c_str());
  return exit.exit_code;
}

}  // namespace

int RunInTerminal(const TerminalOptions& options, const LiveOptions& live) {
  // The terminal shows the text screen as text: no font of its own.
  const auto fonts = LoadLiveFonts(live.fonts, TextFont::kSkip);
  if (!fonts) return kExitError;
  try {
    return RunInTerminalChecked(options, live, fonts->graphics);
  } catch (const FailedStart& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
  } catch (const TerminalError& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
  }
  return kExitError;
}

}  // namespace zeltran
