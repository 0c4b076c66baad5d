/*
 * Works out, in whole pixels, how large the picture is and where it sits on an output. PictureRect
 * weighs an exact whole-number scaling against the largest rectangle of the same shape.
 * FittedWindowScale measures a display in units of the scale 1 window from DefaultWindowSize.
 * HiresPictureRect and FitWithin round to the nearest pixel instead, and none of the functions
 * keeps state.
 */
#include "presentation/geometry.h"

#include <algorithm>
#include <numeric>

namespace zeltran {
namespace {

// A whole-number scaling counts as good enough when it is at least this tall,
// as a fraction of the largest rectangle of the same shape.
constexpr int kWholeScaleNumerator = 7;
constexpr int kWholeScaleDenominator = 8;

// Halves round down, so an odd spare pixel falls on the right or at the bottom.
PixelRect Centred(PixelSize size, PixelSize output) {
  return {(output.width - size.width) / 2, (output.height - size.height) / 2, size.width,
          size.height};
}

}  // namespace

PixelSize PictureSize(VideoMode mode) {
  return mode == VideoMode::kGraphics320x200 ? kGraphicsPictureSize : kTextPictureSize;
}

PixelRect PictureRect(PixelSize picture, bool square_pixels, PixelSize output) {
  // This must come before the divisions: with square pixels, a 0 x 0 picture would make the gcd 0.
  if (picture.width <= 0 || picture.height <= 0 || output.width <= 0 || output.height <= 0) {
    return {0, 0, std::max(output.width, 0), std::max(output.height, 0)};
  }
  // The shown shape as the smallest whole ratio, e.g. 4:3 or 8:5.
  const int shape_width = square_pixels ? picture.width : 4;
  const int shape_height = square_pixels ? picture.height : 3;
  const int shape_gcd = std::gcd(shape_width, shape_height);
  const int unit_width = shape_width / shape_gcd;
  const int unit_height = shape_height / shape_gcd;

  // Largest rectangle of that shape.
  const int k = std::min(output.width / unit_width, output.height / unit_height);
  if (k == 0) return {0, 0, output.width, output.height};
  const PixelSize largest{unit_width * k, unit_height * k};

  // Smallest whole factors (a, b) with picture.width * a : picture.height * b
  // equal to the shape: a = shape_w * picture_h / g, b = shape_h * picture_w / g.
  const long long across = static_cast<long long>(shape_width) * picture.height;
  // For 320 x 200 at 4:3, across is 800 and down 960; their gcd of 160 leaves factors 5 and 6, a
  // step of 1600 x 1200.
  const long long down = static_cast<long long>(shape_height) * picture.width;
  const long long factor_gcd = std::gcd(across, down);
  const long long step_width = picture.width * (across / factor_gcd);
  const long long step_height = picture.height * (down / factor_gcd);
  const long long n = std::min(output.width / step_width, output.height / step_height);
  // The height test in whole numbers. On 2560 x 1440 the largest rectangle is 1920 x 1440, and
  // 1200 * 8 = 9600 falls short of 1440 * 7 = 10080, so the whole scaling loses. On 1920 x 1200
  // both are 1600 x 1200 and it wins.
  if (n > 0 && n * step_height * kWholeScaleDenominator >=
                   static_cast<long long>(largest.height) * kWholeScaleNumerator) {
    return Centred({static_cast<int>(n * step_width), static_cast<int>(n * step_height)}, output);
  }
  return Centred(largest, output);
}

PixelSize DefaultWindowSize(int scale, bool square_pixels) {
  const int factor = std::max(scale, 1);
  const int height = square_pixels ? kScreenHeight : kScreenWidth * 3 / 4;
  return {factor * kScreenWidth, factor * height};
}

int FittedWindowScale(int asked, bool square_pixels, PixelSize usable) {
  const PixelSize one = DefaultWindowSize(1, square_pixels);
  const int wanted = asked > 0 ? asked : kDefaultWindowScale;
  if (usable.width <= 0 || usable.height <= 0) return wanted;
  const int fits = std::max(std::min(usable.width / one.width, usable.height / one.height), 1);
  if (asked > 0) return std::min(asked, fits);
  const int comfortable =
      std::min(3 * usable.width / (4 * one.width), 3 * usable.height / (4 * one.height));
  // The limit of what fits is applied last. On 800 x 600 comfortable is 1, the default raises it
  // to 3, and fits brings it down to 2.
  return std::min(std::max(comfortable, kDefaultWindowScale), fits);
}

PixelRect HiresPictureRect(PixelSize output) {
  if (output.width <= 0 || output.height <= 0) return {};
  PixelSize size{output.width, output.height};
  if (3LL * output.width >= 4LL * output.height) {
    // Adding 1 before dividing by 3 rounds to the nearest pixel: a height of 500 gives 2001 / 3 =
    // 667.
    size.width = static_cast<int>((4LL * output.height + 1) / 3);
  } else {
    size.height = static_cast<int>((3LL * output.width + 2) / 4);
  }
  size = {std::min(size.width, output.width), std::min(size.height, output.height)};
  return {(output.width - size.width) / 2, (output.height - size.height) / 2, size.width,
          size.height};
}

PixelRect FitWithin(PixelRect rect, PixelSize limit) {
  if (rect.width <= limit.width && rect.height <= limit.height) return rect;
  if (rect.width <= 0 || rect.height <= 0 || limit.width <= 0 || limit.height <= 0) return {};
  PixelSize size{limit.width, limit.height};
  // Whichever side reaches its limit first decides; the other follows the shape.
  if (static_cast<long long>(rect.width) * limit.height >=
      static_cast<long long>(rect.height) * limit.width) {
    size.height =
        static_cast<int>((2LL * rect.height * limit.width + rect.width) / (2LL * rect.width));
  } else {
    size.width =
        static_cast<int>((2LL * rect.width * limit.height + rect.height) / (2LL * rect.height));
  }
  // A very thin shape can round to nothing: 10000 x 1 within 100 x 100 gives a height of 10200 /
  // 20000 = 0, which the clamp lifts to 1.
  size = {std::clamp(size.width, 1, limit.width), std::clamp(size.height, 1, limit.height)};
  return {rect.x + (rect.width - size.width) / 2, rect.y + (rect.height - size.height) / 2,
          size.width, size.height};
}

}  // namespace zeltran
