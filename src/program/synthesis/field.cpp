// DrawScene paints the scene top to bottom. Each pixel's field value, divided
// by RingWidth, picks one of ColorCount - 1 colours by its fractional part, so
// equal colours form closed bands that repeat every RingWidth of field value.
// The running product is rounded to double after every point and the framed
// product once at its end; the quotient and the fractional part stay extended.
#include "program/synthesis/field.h"

#include <array>

#include "platform/services.h"
#include "program/core/globals.h"
#include "program/core/numeric.h"
#include "program/palette/palette_animation.h"

namespace {

// 1 / (2m) for m factors, as the double nearest to the extended quotient; a
// table, because a division per pixel would cost as much as the product.
constexpr auto kRootExponents = [] {
  std::array<double, 2 * 20 + 1> exponents{};
  for (int m = 1; m < static_cast<int>(exponents.size()); ++m) {
    exponents[m] = static_cast<double>(Extended{1} / (m * 2));
  }
  return exponents;
}();

}  // namespace

void EvaluateField() {
  FieldValue = 1;
  for (int k = 1; k <= PointCount; ++k) {
    const Extended dx = PixelX - static_cast<Extended>(PointX[k]);
    const Extended dy = PixelY - static_cast<Extended>(PointY[k]);
    const double s = dx * dx + dy * dy;
    FieldValue = FieldValue * static_cast<Extended>(s);
  }
  int points_and_edges = PointCount;
  if (Framed) {
    const Extended left = PixelX;
    const Extended right = MaxX - PixelX;
    const Extended top = PixelY;
    const Extended bottom = MaxY - PixelY;
    FieldValue = left * left * FieldValue * (right * right) * (top * top) * (bottom * bottom);
    points_and_edges += 4;
  }
  FieldValue = Power(FieldValue, kRootExponents[points_and_edges]);
}

void DrawRow() {
  std::uint8_t* row = Framebuffer + 320 * PixelY;
  for (PixelX = 0; PixelX <= MaxX; ++PixelX) {
    EvaluateField();
    const Extended q = FieldValue / static_cast<Extended>(RingWidth);
    const Extended f = FractionalPart(q);
    const std::int32_t index = TruncateToInt32(f * (ColorCount - 1)) + 1;
    row[PixelX] = static_cast<std::uint8_t>(index & 0xFF);
  }
}

void DrawScene() {
  PixelY = 0;
  for (;;) {
    if (KeyWaiting()) return;
    if (PixelY > MaxY) return;
    DrawRow();
    RotatePalette();
    ++PixelY;
  }
}
