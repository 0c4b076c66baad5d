/*
 * Blends DAC colours in linear light and converts pace names to and from text. Start keeps the
 * colours shown when a load comes, and Show mixes them with the current registers by the share of
 * the fade that has passed. Each component goes through a shared table from its 6-bit level to
 * light, and back to the nearest level.
 */
#include "platform/pace.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zeltran {

namespace {

// A 6-bit DAC component as the monitor's light: the 8-bit value it maps to,
// through the sRGB transfer function.
struct LightTable {
  std::array<float, 64> light{};
  // Midpoints between neighbouring levels, for the nearest level of a light.
  std::array<float, 63> boundary{};

  LightTable() {
    for (int v = 0; v < 64; ++v) {
      const double c = ExpandDacComponent(static_cast<std::uint8_t>(v)) / 255.0;
      light[v] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    for (int v = 0; v < 63; ++v) boundary[v] = 0.5f * (light[v] + light[v + 1]);
  }

  std::uint8_t Nearest(float value) const {
    // The count of midpoints at or below value is the level: under boundary[0] it is 0, from
    // boundary[62] up it is 63. The search needs boundary in ascending order.
    return static_cast<std::uint8_t>(std::upper_bound(boundary.begin(), boundary.end(), value) -
                                     boundary.begin());
  }
};

const LightTable& Light() {
  // Built on the first call; the language makes this initialisation thread-safe.
  static const LightTable table;
  return table;
}

std::uint8_t Mix(std::uint8_t from, std::uint8_t to, float weight) {
  if (from == to) return to;
  const LightTable& table = Light();
  return table.Nearest(table.light[from] + (table.light[to] - table.light[from]) * weight);
}

}  // namespace

std::optional<Pace> ParsePace(std::string_view text) {
  if (text == "original") return Pace::kOriginal;
  if (text == "gentle") return Pace::kGentle;
  return std::nullopt;
}

const char* PaceName(Pace pace) { return pace == Pace::kGentle ? "gentle" : "original"; }

void ColorCrossfade::Start(const DacArray& shown, std::uint64_t frame, int frames) {
  from_ = shown;
  start_frame_ = frame;
  // At least 1: Show casts the count to unsigned, where a negative one would be huge and the fade
  // would not end.
  frames_ = std::max(frames, 1);
  active_ = true;
}

void ColorCrossfade::Show(const DacArray& registers, std::uint64_t frame, DacArray& shown) {
  if (!active_) {
    if (&shown != &registers) shown = registers;
    return;
  }
  // A frame before the start counts as 0 elapsed; the bare unsigned difference would wrap and end
  // the fade at once.
  const std::uint64_t elapsed = frame > start_frame_ ? frame - start_frame_ : 0;
  if (elapsed >= static_cast<std::uint64_t>(frames_)) {
    active_ = false;
    if (&shown != &registers) shown = registers;
    return;
  }
  // Below 1 here, as a complete fade has returned above: with frames_ 4, the frame after the start
  // gets 0.25.
  const float weight = static_cast<float>(elapsed) / static_cast<float>(frames_);
  for (int r = 0; r < kDacRegisterCount; ++r) {
    const ColorTriple& from = from_[r];
    // Each register is read before its own slot is written, which lets shown be the same array as
    // registers.
    const ColorTriple to = registers[r];
    shown[r] = to == from
                   ? to
                   : ColorTriple{Mix(from.red, to.red, weight), Mix(from.green, to.green, weight),
                                 Mix(from.blue, to.blue, weight)};
  }
}

}  // namespace zeltran
