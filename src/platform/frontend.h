// The one contract between the emulated PC and whatever shows it. The machine
// calls these on the program's thread; none of them may block for long, so the
// program never waits on a display. Input reaches the machine through the
// Keyboard, which any thread may feed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/hardware.h"
#include "platform/keyboard.h"

namespace zeltran {

using Nanoseconds = std::chrono::nanoseconds;

class Frontend {
 public:
  virtual ~Frontend() = default;

  // Called at the end of every vertical retrace that the program lives
  // through, and at once after a mode set: the adapter as the monitor shows
  // the next frame. Copy what is needed and return.
  virtual void Present(const AdapterSnapshot& snapshot) = 0;

  // Called at every call into the platform and while the program waits, with
  // the machine's time. A front end that replays scripted input delivers what
  // is due by `now`; one that feeds the keyboard from its own thread ignores it.
  virtual void Poll(Keyboard& keyboard, Nanoseconds now) {
    (void)keyboard;
    (void)now;
  }

  // When the next input that Poll delivers is due: a program waiting on the
  // virtual clock jumps to this time, one waiting on the real clock wakes
  // then. nullopt: nothing will come from Poll.
  virtual std::optional<Nanoseconds> NextInputTime() const { return std::nullopt; }

  // The generator's seed, once the program has seeded it.
  virtual void SeedChosen(std::uint32_t seed) { (void)seed; }
};

}  // namespace zeltran
