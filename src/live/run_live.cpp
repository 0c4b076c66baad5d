/*
 * Connects the program's thread to a surface and loops until one of them ends the run. Each turn
 * works out the latest time to sleep to, waits, handles events and the program's end, updates the
 * hold, then takes the newest frame and paints it if it looks different and the surface is ready.
 * What is on show is remembered after each Present and compared on the next turn.
 */
#include "live/run_live.h"

#include <cstdio>

#include "live/blink.h"
#include "live/mailbox_frontend.h"
#include "live/program_thread.h"
#include "live/shown_frame.h"
#include "platform/exit_codes.h"
#include "platform/keyboard.h"

namespace zeltran {
namespace {

using SteadyClock = LiveSurface::Clock;

bool Empty(PixelSize size) { return size.width <= 0 || size.height <= 0; }

void Say(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "zeltran: %s\n", message.c_str());
}

}  // namespace

int RunLive(LiveSurface& surface, const LiveRun& run, const BitmapFont& text_font) {
  ScreenPainter painter(text_font, run.painting);
  painter.SetBandDoneCallback([&surface] { surface.Wake(); });
  const bool redrawn = painter.redrawn() != nullptr;
  MailboxFrontend frontend(redrawn ? std::optional(run.probe) : std::nullopt,
                           [&surface] { surface.Wake(); });
  Keyboard keyboard;
  // Declared after the painter, the front end and the keyboard, so it is destroyed first: its
  // thread is joined before anything it uses goes away, also when Acquire throws.
  ProgramThread program(run.program, keyboard, frontend, run.machine, run.advance, run.blocked,
                        {.observe =
                             [&frontend, &run](const PlatformEvent& event) {
                               frontend.ObserveCall(event);
                               if (run.observe) run.observe(event);
                             },
                         .ended = [&surface] { surface.Wake(); },
                         .next_scene = run.next_scene});

  SnapshotMailbox& mailbox = frontend.mailbox();
  ShownFrame shown;
  PixelSize shown_size;  // the drawable's when the frame on show was painted
  LiveStatus status;
  SteadyClock::time_point last_present{};
  bool pending = false;  // the newest frame is not the one on show
  for (;;) {
    // How long to sleep: until the hold is due, the surface is ready for a
    // frame waiting to be painted, or the text cursor's next blink; else
    // until something arrives.
    const auto now = SteadyClock::now();
    std::optional<SteadyClock::time_point> wake_at;
    const auto earliest = [&wake_at](std::optional<SteadyClock::time_point> at) {
      if (at && (!wake_at || *at < *wake_at)) wake_at = at;
    };
    const auto unseen = surface.unseen_since();
    if (unseen && !status.held) earliest(*unseen + kHoldAfter);
    if (mailbox.has_frame() && !Empty(surface.size())) {
      // Here pending still speaks of the frame taken last turn; a newer one in the mailbox needs
      // no time limit, as its wake-up ends the Wait.
      if (pending || surface.damaged()) earliest(surface.ReadyAt(last_present));
      // Nobody sees the cursor of a held surface blink.
      if (!status.held && mailbox.current().snapshot.mode == VideoMode::kText80x25) {
        earliest(NextBlinkChange(mailbox.current(), now));
      }
    }
    surface.Wait(wake_at);

    status.seed = frontend.seed();
    status.scene = mailbox.has_frame() ? mailbox.current().scene : 0;
    status.picture_complete = !redrawn || painter.redrawn()->Settled();
    if (const std::optional<ProgramExit> end = surface.TakeEvents(status)) {
      // Stopped before the message is printed; the exit code returned is the surface's, not the
      // one given to Stop.
      program.Stop({kExitOk, ""});
      Say(end->message);
      return end->exit_code;
    }
    if (program.ended()) {
      const ProgramExit exit = program.Join();
      Say(exit.message);
      return exit.exit_code;
    }

    // Read again, as the Wait may have lasted long. Unseen since 10 s, the loop wakes at 12 s and
    // the hold begins; once seen, still_unseen is empty and it ends.
    const auto at = SteadyClock::now();
    const auto still_unseen = surface.unseen_since();
    const bool hold = still_unseen && at - *still_unseen >= kHoldAfter;
    if (hold != status.held) {
      keyboard.SetHeld(hold);
      status.held = hold;
    }

    mailbox.TakeNewest();
    if (!mailbox.has_frame()) continue;
    const PostedFrame& frame = mailbox.current();
    const PixelSize size = surface.size();
    if (Empty(size)) continue;
    // Forgetting makes Matches fail below, so even an unchanged frame is painted anew at a new
    // size.
    if (painter.Follow(frame.snapshot, frame.rows, size) || size != shown_size) shown.Forget();
    const std::uint64_t blink = BlinkFrame(frame, at);
    pending = !shown.Matches(frame.snapshot, blink);
    // A frame that comes too early stays pending, and the next turn sleeps until ReadyAt at the
    // latest.
    if (!(pending || surface.damaged()) || !surface.Ready(at, last_present)) continue;

    const SurfaceTarget target = surface.Acquire(painter.Place(frame.snapshot.mode, size));
    painter.Paint(frame.snapshot, blink, size, target);
    surface.Present();
    shown.Remember(frame.snapshot, blink);
    shown_size = size;
    pending = false;
    // The time from before painting, so that painting does not stretch the period: at the default
    // pace, a frame begun at 0 ms that takes 5 ms is followed at about 16.7 ms, not 21.7.
    last_present = at;
  }
}

}  // namespace zeltran
