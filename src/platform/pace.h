// How fast the colours move. At the original pace every colour load shows at
// the next vertical retrace, about 70 steps a second, and every pixel runs
// through its ten colours about seven times a second. At the gentle pace the
// program's routines, their calls and the order of their colour loads stay
// the same; the machine only lets each animation step take
// kGentleStepRetraces retraces, and what the monitor shows between two loads
// is the crossfade from the colours shown at one load to the registers that
// it loaded, in linear light.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/hardware.h"

namespace zeltran {

enum class Pace : std::uint8_t { kOriginal, kGentle };

// "original" or "gentle"; nullopt for anything else.
std::optional<Pace> ParsePace(std::string_view text);
const char* PaceName(Pace pace);

// The crossfade the monitor shows at the gentle pace: from the colours shown
// when a load came to the registers it loaded, over a fixed number of frames.
// The registers keep the program's values; only the colours handed to the
// front ends are blended.
class ColorCrossfade {
 public:
  // Nothing in progress: the registers show as they are.
  void Stop() { active_ = false; }
  bool active() const { return active_; }
  // A load is about to change the registers, whose shown colours at frame
  // `frame` are `shown`: from `frame` on the colours fade from `shown` to the
  // registers, reaching them `frames` frames later.
  void Start(const DacArray& shown, std::uint64_t frame, int frames);
  // What the monitor shows of `registers` at frame `frame`, into `shown`
  // (which may be `registers` itself). Ends the fade once it is complete.
  void Show(const DacArray& registers, std::uint64_t frame, DacArray& shown);

 private:
  bool active_ = false;
  DacArray from_{};
  std::uint64_t start_frame_ = 0;
  int frames_ = 1;
};

}  // namespace zeltran
