// GeneratePalette runs once per scene, inside the scene set-up, before any
// other draw of the scene. A third of the palettes are pure noise; the others
// give each channel a brightness ramp along the entry index, rising or
// falling, shaped by an exponent, unless that channel comes out as noise.
#include "program/palette/palette_generation.h"

#include <cstdint>

#include "platform/services.h"
#include "program/core/globals.h"
#include "program/core/numeric.h"

namespace {

// Component `channel` (0 red, 1 green, 2 blue) of a palette entry.
std::uint8_t& Component(int entry, int channel) {
  ColorTriple& color = Palette[entry];
  return channel == 0 ? color.red : channel == 1 ? color.green : color.blue;
}

// One exponent: a class draw, then a value draw whose range the class sets.
double DrawExponent() {
  switch (RandomBelow(3)) {
    case 0:
      return static_cast<Extended>(RandomBelow(100)) / 100;
    case 1:
      return static_cast<Extended>(RandomBelow(100)) / 25 + 1;
    default:
      return RandomBelow(45) + 5;
  }
}

// The ramp's value at step i of ColorCount: 63 times (i / ColorCount)^e,
// rounded to nearest even.
std::uint8_t Ramp(int i, double exponent) {
  const double fraction = static_cast<Extended>(i) / ColorCount;
  return static_cast<std::uint8_t>(
      RoundToInt32(static_cast<Extended>(Power(fraction, exponent)) * 63));
}

}  // namespace

void GeneratePalette() {
  if (RandomBelow(3) == 0) {
    for (int i = 0; i < ColorCount; ++i) {
      for (int channel = 0; channel < 3; ++channel) {
        Component(i, channel) = static_cast<std::uint8_t>(RandomBelow(64));
      }
    }
    return;
  }

  // All three exponents come first, also for a channel that turns out noise.
  double exponent[3];
  for (double& e : exponent) e = DrawExponent();

  for (int channel = 0; channel < 3; ++channel) {
    if (RandomBelow(24) == 0) {
      for (int i = 0; i < ColorCount; ++i) {
        Component(i, channel) = static_cast<std::uint8_t>(RandomBelow(64));
      }
    } else if (RandomBelow(3) != 0) {
      for (int j = 0; j < ColorCount; ++j) Component(j, channel) = Ramp(j, exponent[channel]);
    } else {
      for (int j = 0; j < ColorCount; ++j) {
        Component(j, channel) = Ramp(ColorCount - j, exponent[channel]);
      }
    }
  }
}
