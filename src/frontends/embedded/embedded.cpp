// The embedded run: the window of another program's as the surface of the
// kit's loop (RunLive), which the calling thread runs: it owns the X
// connection, waits on its socket, takes the window's events and paints the
// newest frame, at most once per 1/60 s (nothing tells a program drawing
// into a foreign window when it refreshes). The program runs on a thread of
// its own with the real clock, as in the window.
#include "frontends/embedded/embedded.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "frontends/embedded/embedded_screen.h"
#include "frontends/embedded/xscreensaver_list.h"
#include "live/fonts.h"
#include "live/run_live.h"
#include "live/termination_signals.h"
#include "platform/exit_codes.h"

namespace zeltran {
namespace {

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
  EmbeddedScreen screen(options.window_id);
  LiveRun run{.program = live.program,
              .machine = MachineOptionsOf(live, &graphics_font),
              .advance = live.advance,
              .blocked = TerminationSignalSet(),
              .probe = live.scene_probe,
              .painting = PainterOptionsOf(live),
              .observe = {}};
  // Every monitor's instance starts within the same hundredth of a second.
  run.machine.seed_mix = screen.window_id();
  run.painting.largest_picture = EmbeddedScreen::kMaxPicture;
  return RunLive(screen, run, text_font);
}

}  // namespace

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
