// A window of another program's as the screen: the X connection, the window
// (checked to exist and to take 24-bit true colour), and the picture drawn
// into it with MIT-SHM where the server offers it, XPutImage where not. Only
// StructureNotify and Expose are selected on the window, so that nothing of
// its owner's input changes; nothing is grabbed. Used on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "live/snapshot_mailbox.h"
#include "platform/hardware.h"

namespace zeltran {

class BitmapFont;

// The display, or the window, cannot be used. The message says why.
class EmbeddedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EmbeddedScreen {
 public:
  // Connects to $DISPLAY and takes `window`, or without one the window in
  // $XSCREENSAVER_WINDOW, or the root window. With `hires`, the graphics
  // picture is drawn anew at the window's resolution. Throws EmbeddedError.
  EmbeddedScreen(std::optional<std::uint32_t> window, bool square_pixels, bool hires,
                 const BitmapFont& text_font);
  ~EmbeddedScreen();
  EmbeddedScreen(const EmbeddedScreen&) = delete;
  EmbeddedScreen& operator=(const EmbeddedScreen&) = delete;

  std::uint32_t window_id() const;
  // The X connection's socket, to wait on.
  int connection_fd() const;
  // Takes the events that have arrived. Returns false once the window has
  // been destroyed (or a request on it failed because it is gone).
  bool HandleEvents();
  // The window was exposed or resized since the last Show.
  bool needs_redraw() const;
  // With --hires: follows `frame`'s rows at the window's size; returns
  // whether the picture changed. Bands are computed on worker threads.
  bool UpdateHires(const PostedFrame& frame);
  // Draws `snapshot`, the text screen blinking as at retrace `blink_frame`,
  // and waits until the server has taken it.
  void Show(const AdapterSnapshot& snapshot, std::uint64_t blink_frame);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zeltran
