// What a live front end hands the loop that runs it (RunLive, run_live.h),
// in the shape of a video driver: a drawable it gives out as 32-bit memory
// and presents, its pace and whether anyone can see it, and its own events.
// What goes into the memory is decided once, above every front end, by the
// painter (presentation/screen_painter.h).
//
// A new front end is its folder: a class implementing this, its entry in
// the table (frontend_entry.h) whose run calls RunLive, and one line in
// src/frontends/CMakeLists.txt. Everything is called on the loop's thread,
// Wake on any.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/machine.h"
#include "presentation/geometry.h"
#include "presentation/screen_painter.h"

namespace zeltran {

// Where the run stands, for a front end that reports it.
struct LiveStatus {
  std::optional<std::uint32_t> seed;  // once the program has chosen it
  int scene = 0;                      // the scene on show, 0 before the first
  bool held = false;                  // unseen for long, the program holds
  bool picture_complete = true;       // a picture drawn anew holds every band
};

class LiveSurface {
 public:
  using Clock = std::chrono::steady_clock;
  // The fastest a surface is painted whose display does not say when it
  // refreshes: a desktop's usual 60 Hz.
  static constexpr Clock::duration kDefaultFramePeriod = std::chrono::microseconds(16'667);

  virtual ~LiveSurface() = default;

  // --- The drawable.
  // Its size in pixels; empty while it has none yet (nothing is painted).
  virtual PixelSize size() const = 0;
  // Memory for the next frame, 32-bit XRGB: all of size(), or, where the
  // surface keeps the rest black itself, as little as `picture` (where the
  // painter puts the picture, inside size()). Called only when Ready; the
  // front end's error thrown here ends the run.
  virtual SurfaceTarget Acquire(PixelRect picture) = 0;
  // Shows what was painted into the memory of the last Acquire.
  virtual void Present() = 0;

  // --- Its pace and its audience.
  // Whether a frame may be presented at `now`, the last one having been
  // presented at `last` (the clock's epoch before the first).
  virtual bool Ready(Clock::time_point now, Clock::time_point last) const {
    return now >= last + kDefaultFramePeriod;
  }
  // When Ready turns true with no event to wake the loop; nullopt where an
  // event will (a compositor's frame callback).
  virtual std::optional<Clock::time_point> ReadyAt(Clock::time_point last) const {
    return last + kDefaultFramePeriod;
  }
  // All of it is to be painted again although the frame has not changed
  // (exposed, resized); Present clears it.
  virtual bool damaged() const { return false; }
  // Since when nothing of it can be seen, as far as its display tells;
  // nullopt while seen, or where nothing tells. Unseen for kHoldAfter, the
  // program holds as under Pause until it is seen again.
  virtual std::optional<Clock::time_point> unseen_since() const { return std::nullopt; }

  // --- Its events.
  // Sleeps until the front end's events arrive, Wake is called, or `until`
  // passes (nullopt: no limit), and takes in what arrived.
  virtual void Wait(std::optional<Clock::time_point> until) = 0;
  // Ends the Wait under way, or the next one. Any thread; never blocks.
  virtual void Wake() = 0;
  // Acts on what arrived. nullopt: the run goes on; otherwise it ends with
  // that exit code, and its message (unless empty) on stderr.
  virtual std::optional<ProgramExit> TakeEvents(const LiveStatus& status) = 0;
};

}  // namespace zeltran
