// ChooseScene opens every scene. All the randomness of a scene is drawn here,
// in a fixed order: the palette's draws, the point count, the kind, the points
// (column before row), the ring-width class and its value. A framed scene has
// fewer points, all on the screen; an unframed one may place them up to a
// quarter of the screen beyond its edges.
#include "program/synthesis/scene_setup.h"

#include "platform/services.h"
#include "program/core/globals.h"
#include "program/core/numeric.h"
#include "program/palette/palette_generation.h"

void ChooseScene() {
  ColorCount = 10;
  GeneratePalette();

  PointCount = static_cast<std::int16_t>(RandomBelow(9) + 2);
  Framed = RandomBelow(2) == 0;
  if (Framed) {
    PointCount = static_cast<std::int16_t>(PointCount - 2);
    for (int k = 1; k <= PointCount; ++k) {
      PointX[k] = RandomBelow(static_cast<std::uint16_t>(MaxX));
      PointY[k] = RandomBelow(static_cast<std::uint16_t>(MaxY));
    }
  } else {
    for (int k = 1; k <= PointCount; ++k) {
      PointX[k] = RandomBelow(static_cast<std::uint16_t>(MaxX + MaxX / 2)) - MaxX / 4;
      PointY[k] = RandomBelow(static_cast<std::uint16_t>(MaxY + MaxY / 2)) - MaxY / 4;
    }
  }

  // Evaluated in extended precision and rounded once, so that every width is
  // the double nearest to its decimal value.
  switch (RandomBelow(4)) {
    case 0:
      RingWidth = static_cast<Extended>(RandomBelow(190)) / 100 + 0.1L;
      break;
    case 1:
      RingWidth = static_cast<Extended>(RandomBelow(1800)) / 100 + 2;
      break;
    case 2:
      RingWidth = static_cast<Extended>(RandomBelow(3000)) / 100 + 20;
      break;
    default:
      RingWidth = RandomBelow(450) + 50;
      break;
  }
}
