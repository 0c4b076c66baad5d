// Whether sway shows anything of an output's background, from sway's own
// IPC: sway 1.7 keeps sending frame callbacks to a background that windows
// cover whole, so the protocol alone never puts a wallpaper there to sleep.
//
// The IPC is sway's documented wire format on the Unix socket $SWAYSOCK: a
// message is the six bytes "i3-ipc", its payload's length and its type (each
// a 32-bit number in the machine's order), then the payload, JSON (read with
// nlohmann's JSON for Modern C++, Debian's nlohmann-json3-dev). One
// connection subscribes to the window, workspace, output and bar events;
// another asks for the tree (get_tree) and the bars (get_bar_config) after
// each event that can change what is seen, and again every few seconds,
// since a window resized with the mouse, or new gaps, send none.
//
// What counts as covering (SwayOutputCovered): the windows sway shows
// (`visible` views, of any output, and fullscreen ones), each with its
// borders and title bar; and the strips of the output's edges that a bar
// reserves, where a swaybar docked at that edge of this output has an opaque
// background and no gaps of its own. Gaps (the workspace inset on its sides
// too) leave the background visible, and so does any other panel, whose
// opacity sway does not tell. A window that is itself see-through (sway's
// `opacity`, a terminal's transparent background), or smaller than the
// place sway gives it, is not known either: the wallpaper sleeps behind it. An output that sway has
// turned off (dpms) is covered.
//
// Used on one thread; nothing here blocks for long (a request waits at most
// a second for sway's answer).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeltran {

// Whether nothing of output `output`'s background can be seen, from sway's
// answers to get_tree (`tree`) and get_bar_config for each bar (`bars`);
// false when they cannot be read or name no such output.
bool SwayOutputCovered(std::string_view tree, const std::vector<std::string>& bars,
                       std::string_view output);

class SwayCoverage {
 public:
  using Clock = std::chrono::steady_clock;

  // Watches output `output` when $SWAYSOCK is the IPC of the very compositor
  // at the other end of `wayland_fd` (the same process), so that another
  // sway's socket left in the environment is never asked; nullptr
  // otherwise, or when sway refuses the subscription.
  static std::unique_ptr<SwayCoverage> Open(int wayland_fd, std::string output);
  ~SwayCoverage();
  SwayCoverage(const SwayCoverage&) = delete;
  SwayCoverage& operator=(const SwayCoverage&) = delete;

  // The event connection, to wait on.
  int fd() const { return events_; }
  // Takes the events that arrived (call when fd() is readable) and looks
  // again when one of them can change what is seen, or when `now` has
  // reached RecheckAt. Once sway closes the connection the output counts
  // as seen from then on.
  void Update(Clock::time_point now);
  // When to look again without an event: every few seconds.
  std::optional<Clock::time_point> RecheckAt() const;

  bool covered() const { return covered_since_.has_value(); }
  // Since when the output has been covered whole; nullopt while anything of
  // it shows.
  std::optional<Clock::time_point> covered_since() const { return covered_since_; }

 private:
  SwayCoverage(int events, int requests, std::string output);
  // Whether an event's payload can change what is seen.
  static bool Matters(std::uint32_t type, std::string_view payload);
  void Look(Clock::time_point now);

  int events_ = -1;
  int requests_ = -1;
  std::string output_;
  std::string received_;  // of the event connection, not yet a whole message
  std::optional<Clock::time_point> covered_since_;
  Clock::time_point last_look_{};
  bool connected_ = true;
};

}  // namespace zeltran
