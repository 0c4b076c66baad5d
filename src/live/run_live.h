// The loop of every live front end that paints into a LiveSurface (the
// screensaver's window, the wallpaper). The program runs on a thread of its
// own with the real clock and hands its frames over through the mailbox;
// the loop's thread sleeps in the surface's Wait, which the program's
// frames, its end and the picture's bands cut short, and then paints the
// newest frame (ScreenPainter) when it looks different from the one on show,
// the surface was damaged or the picture drawn anew gained bands, and the
// surface is ready for it. The text screen's cursor blinks on while the
// program waits without showing anything, and the program holds, as under
// Pause but eating no key, while nothing of the surface has been seen for
// kHoldAfter, so that an unseen front end costs next to nothing; it goes on
// where it stood once seen again.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "advance/auto_advance.h"
#include "host/signal_set.h"
#include "live/frontend_entry.h"
#include "live/live_surface.h"
#include "platform/machine.h"
#include "presentation/drawn_rows.h"
#include "presentation/screen_painter.h"

namespace zeltran {

class BitmapFont;

// How long nothing of a surface has been seen before the program holds.
inline constexpr auto kHoldAfter = std::chrono::seconds(2);

struct LiveRun {
  void (*program)() = nullptr;
  MachineOptions machine;
  // The keys the stand-in person types; nullopt: none.
  std::optional<AdvanceTimes> advance;
  // Signals kept off the program's thread, for the front end's own.
  host::SignalSet blocked{};
  // The scene and its row, read on the program's thread: for a picture
  // drawn anew.
  ProgramProbe probe;
  PainterOptions painting;
  // Also sees every platform call, on the program's thread.
  std::function<void(const PlatformEvent&)> observe;
  // A wish for the next scene from the front end, which the stand-in person
  // heeds; nullptr: none comes.
  NextSceneRequest* next_scene = nullptr;
};

// The painter's options from the picture options every front end that draws
// pixels shares: square pixels, or with --hires the picture drawn anew.
inline PainterOptions PainterOptionsOf(const LiveOptions& live) {
  return {.picture = live.hires ? PictureSource::kRedrawn : PictureSource::kAdapter,
          .square_pixels = live.square_pixels};
}

// Runs `run.program` on `surface`, the text screen drawn with `text_font`,
// until the program ends (its exit code; its message on stderr) or the
// surface ends the run (TakeEvents), which stops the program where it stands.
int RunLive(LiveSurface& surface, const LiveRun& run, const BitmapFont& text_font);

}  // namespace zeltran
