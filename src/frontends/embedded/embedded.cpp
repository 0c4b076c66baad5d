// The embedded run. The calling thread owns the X connection: it waits on
// the connection's socket, takes the window's events and draws the newest
// frame, at most once per 1/60 s. The program runs on a thread of its own
// with the real clock, as in the window, and hands its frames over through
// the same mailbox.
#include "frontends/embedded/embedded.h"

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string_view>
#include <thread>

#include "frontends/embedded/embedded_screen.h"
#include "frontends/embedded/xscreensaver_list.h"
#include "live/blink.h"
#include "live/fonts.h"
#include "live/mailbox_frontend.h"
#include "live/program_thread.h"
#include "live/termination_signals.h"
#include "platform/clock.h"
#include "platform/exit_codes.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/timing.h"
#include "presentation/text_renderer.h"

namespace zeltran {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The fastest the window is drawn: the desktop's usual refresh. Nothing
// tells a program drawing into a foreign window when it refreshes.
constexpr auto kDrawPeriod = std::chrono::microseconds(16'667);
// The longest the loop waits without looking at the signals and the program.
constexpr auto kLongestWait = std::chrono::milliseconds(10);

// Where XScreenSaver's package keeps the list a user without ~/.xscreensaver gets.
constexpr char kSystemXScreenSaverList[] = "/etc/X11/app-defaults/XScreenSaver";

// $HOME, as XScreenSaver takes it, or the home of the user's account.
std::filesystem::path UserHome() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  if (const passwd* account = getpwuid(getuid()); account != nullptr) return account->pw_dir;
  return ".";
}

int RunEmbeddedWith(const EmbeddedOptions& options, const LiveOptions& live,
                    const BitmapFont& text_font, const BitmapFont& graphics_font) {
  TerminationSignals signals;
  EmbeddedScreen screen(options.window_id, live.square_pixels, live.hires, text_font);
  MailboxFrontend frontend(live.hires ? std::optional(live.scene_probe) : std::nullopt);
  Keyboard keyboard;
  MachineOptions machine_options = MachineOptionsOf(live, &graphics_font);
  // Every monitor's instance starts within the same hundredth of a second.
  machine_options.seed_mix = screen.window_id();
  ProgramThread program(
      live.program, keyboard, frontend, machine_options,
      live.advance_given ? live.advance : AdvanceTimes{}, TerminationSignalSet(),
      {.observe = [&frontend](const PlatformEvent& event) { frontend.ObserveCall(event); },
       .ended = {}});

  SnapshotMailbox& mailbox = frontend.mailbox();
  SteadyClock::time_point last_draw{};
  std::uint64_t shown_blink = 0;
  bool fresh = false;  // a frame taken but not drawn yet
  for (;;) {
    const auto now = SteadyClock::now();
    auto wake = now + kLongestWait;
    if (fresh || screen.needs_redraw()) wake = std::min(wake, last_draw + kDrawPeriod);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    pollfd connection{screen.connection_fd(), POLLIN, 0};
    poll(&connection, 1,
         static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));

    // The desktop ending the screensaver, or its window gone: at once, and
    // silently.
    if (signals.TakeRaised() || !screen.HandleEvents()) {
      program.Stop({kExitOk, ""});
      return kExitOk;
    }
    if (program.ended()) {
      const ProgramExit exit = program.Join();
      if (!exit.message.empty()) std::fprintf(stderr, "zeltran: %s\n", exit.message.c_str());
      return exit.exit_code;
    }
    if (mailbox.TakeNewest()) fresh = true;
    if (!mailbox.has_frame()) continue;
    if (live.hires && screen.UpdateHires(mailbox.current())) fresh = true;
    const auto at = SteadyClock::now();
    if (at < last_draw + kDrawPeriod) continue;
    const PostedFrame& frame = mailbox.current();
    const std::uint64_t blink = BlinkFrame(frame, at);
    const bool blinked =
        frame.snapshot.mode == VideoMode::kText80x25 && !SameBlink(blink, shown_blink);
    if (fresh || blinked || screen.needs_redraw()) {
      screen.Show(frame.snapshot, blink);
      shown_blink = blink;
      fresh = false;
      last_draw = at;
    }
  }
}

}  // namespace

std::optional<std::uint32_t> ParseWindowId(const std::string& text) {
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  std::uint32_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      value == 0) {
    return std::nullopt;
  }
  return value;
}

int RunEmbedded(const EmbeddedOptions& options, const LiveOptions& live) {
  if (options.add_to_xscreensaver) {
    return AddToXScreenSaver(UserHome() / ".xscreensaver", kSystemXScreenSaverList);
  }
  const auto fonts = LoadLiveFonts(live.fonts);
  if (!fonts) return kExitError;
  try {
    return RunEmbeddedWith(options, live, *fonts->text, fonts->graphics);
  } catch (const EmbeddedError& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
  }
  return kExitError;
}

}  // namespace zeltran
