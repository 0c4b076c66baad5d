#include "platform/default_palette.h"

#include <cstdint>

namespace zeltran {

namespace {

// Which of a group's five levels each hue takes for red, green and blue: the
// wheel runs blue, magenta, red, yellow, green, cyan and back to blue, in four
// steps between neighbours.
int HueLevel(int hue, int channel_offset) {
  // Level of red along the wheel; green and blue follow the same shape shifted
  // by a third of the wheel.
  const int h = (hue + channel_offset) % 24;
  if (h <= 4) return h;        // rising
  if (h <= 12) return 4;       // full
  if (h <= 16) return 16 - h;  // falling
  return 0;                    // off
}

}  // namespace

DacArray DefaultDacTable() {
  DacArray dac{};
  // The 16 text colours: low intensity 42, high adds 21; brown's green is halved.
  for (int i = 0; i < 16; ++i) {
    const int high = (i & 8) ? 21 : 0;
    auto level = [&](int bit) { return static_cast<std::uint8_t>(((i & bit) ? 42 : 0) + high); };
    dac[i] = ColorTriple{level(4), level(2), level(1)};
  }
  dac[6].green = 21;
  constexpr std::uint8_t kGreys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) dac[16 + i] = ColorTriple{kGreys[i], kGreys[i], kGreys[i]};
  // Nine groups of 24 hues: intensity high, medium, low, each saturated, half
  // and quarter saturated; a group's five levels go from its floor to its top.
  constexpr std::uint8_t kLevels[9][5] = {
      {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
  };
  int index = 32;
  for (const auto& levels : kLevels) {
    for (int hue = 0; hue < 24; ++hue) {
      dac[index++] = ColorTriple{levels[HueLevel(hue, 0)], levels[HueLevel(hue, 16)],
                                 levels[HueLevel(hue, 8)]};
    }
  }
  // Registers 248..255 stay black.
  return dac;
}

}  // namespace zeltran
