// A window of another program's as the surface the loop paints into
// (live/live_surface.h): the X connection, the window (checked to exist and
// to take 24-bit true colour), and an image of the picture's place in it,
// put with MIT-SHM where the server offers it, XPutImage where not; the
// black around the picture is filled by the server with every picture, since
// the window's owner may paint its background over it at any time (xlogo
// repaints after a resize, on a busy machine after this program has drawn)
// and no event tells when. Only StructureNotify and Expose are selected on
// the window, so that nothing of its owner's input changes; nothing is
// grabbed. SIGTERM and SIGINT, or the window's destruction, end the run with
// 0. Used on one thread, Wake on any.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "live/live_surface.h"
#include "live/poll_wait.h"
#include "live/termination_signals.h"
#include "presentation/geometry.h"

namespace zeltran {

// The display, or the window, cannot be used. The message says why.
class EmbeddedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EmbeddedScreen final : public LiveSurface {
 public:
  // The largest picture drawn: an 8K monitor's 4:3 area (5760 x 4320) fits.
  // A window can be far larger than any image worth keeping (32767 x 32767
  // would be a 4 GiB image, and Xlib cannot put one of 2 GiB or more).
  static constexpr PixelSize kMaxPicture = kLargestLivePicture;

  // Connects to $DISPLAY and takes `window`, or without one the window in
  // $XSCREENSAVER_WINDOW, or the root window. Throws EmbeddedError.
  explicit EmbeddedScreen(std::optional<std::uint32_t> window);
  ~EmbeddedScreen() override;
  EmbeddedScreen(const EmbeddedScreen&) = delete;
  EmbeddedScreen& operator=(const EmbeddedScreen&) = delete;

  std::uint32_t window_id() const;

  PixelSize size() const override;
  SurfaceTarget Acquire(PixelRect picture) override;
  // Puts the image and waits until the server has taken it.
  void Present() override;
  bool damaged() const override;
  void Wait(std::optional<Clock::time_point> until) override;
  void Wake() override { wait_.Wake(); }
  std::optional<ProgramExit> TakeEvents(const LiveStatus& status) override;

 private:
  struct State;
  TerminationSignals signals_;  // first: unblocked on this thread before anything else
  PollWait wait_;
  std::unique_ptr<State> state_;
};

}  // namespace zeltran
