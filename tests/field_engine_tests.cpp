// The field engine against a slow evaluation that is right by construction:
// sample positions as exact fractions straight from the fill formula, the
// field in long double one sample at a time. Also the geometry functions, the
// whole-picture entry and the capture of a scene from the program's globals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fieldengine/field_engine.h"
#include "fieldengine/scene_capture.h"
#include "program/core/globals.h"

namespace zeltran::field_engine {
namespace {

// A fraction without reduction; the denominators stay small enough.
struct Fraction {
  std::int64_t num = 0;
  std::int64_t den = 1;  // > 0
  friend Fraction operator+(Fraction p, Fraction q) {
    // Cross-multiplied and left unreduced, so the denominators multiply: ExactX ends at 4 W or 4
    // H, ExactY at 24 W or 24 H, at most 393216 for a side of 16384. The products in the later
    // comparisons still fit 64 bits with plenty of room.
    return {p.num * q.den + q.num * p.den, p.den * q.den};
  }
  friend Fraction operator-(Fraction p, Fraction q) {
    return {p.num * q.den - q.num * p.den, p.den * q.den};
  }
  friend Fraction operator*(Fraction p, Fraction q) { return {p.num * q.num, p.den * q.den}; }
  friend Fraction operator/(Fraction p, Fraction q) {  // q.num > 0
    // The divisor's numerator becomes the denominator, so it has to be positive: a negative one
    // would turn round the comparisons of operator<, and zero would leave no valid fraction.
    return {p.num * q.den, p.den * q.num};
  }
  // Cross-multiplying keeps the order only because both denominators are positive. No rounding
  // enters, so a sample exactly on a cell edge is placed exactly.
  friend bool operator<(Fraction p, Fraction q) { return p.num * q.den < q.num * p.den; }
  // The cast comes before the division, which would otherwise be an integer one. The quotient is
  // the first place where a position is rounded.
  long double Value() const { return static_cast<long double>(num) / den; }
};

Fraction Whole(std::int64_t n) { return {n, 1}; }

// k = max(width / 320, height / 240).
Fraction PixelsPerColumn(int width, int height) {
  // At 480 x 300 the scales are 480 / 320 = 1.5 and 300 / 240 = 1.25, so k = 1.5 and the picture
  // is cropped in height. On a tie, as at 320 x 240, either value serves.
  const Fraction across{width, 320};
  const Fraction down{height, 240};
  return across < down ? down : across;
}

// X = 159.5 + (x + 0.5 - W / 2) / k, Y = 99.5 + (y + 0.5 - H / 2) / (1.2 k).
Fraction ExactX(int x, int width, int height) {
  // Twice the pixel's offset from the middle, 2x + 1 - W, keeps the half pixel in whole numbers.
  // Column 1 at 480 x 300: -477 / 2 divided by 3 / 2 is -159, and X = 159.5 - 159 = 0.5.
  return Fraction{319, 2} + Fraction{2 * x + 1 - width, 2} / PixelsPerColumn(width, height);
}
Fraction ExactY(int y, int width, int height) {
  const Fraction k = PixelsPerColumn(width, height);
  // 1.2 has no finite binary form, so it enters as 6 / 5. Row 122 at 320 x 239: (245 - 239) / 2 =
  // 3, divided by 1.2 gives 2.5, and Y = 102 exactly.
  return Fraction{199, 2} + Fraction{2 * y + 1 - height, 2} / (Fraction{6, 5} * k);
}

struct Expected {
  int index = 0;
  bool near_boundary = false;  // 9 frac(q) within 1e-8 of a whole number
  // Stays at 1 for samples whose index is fixed without a field. A computed margin is at most 0.5,
  // so these cannot become the smallest one reported.
  long double margin = 1.0L;   // how far 9 frac(q) lies from the nearest whole number
};

// The field is the geometric mean of the sample's distances to the points and, in a framed scene,
// to the four frame lines. The scene must supply at least one such distance, since the root's
// exponent divides by their number.
Expected ReferenceIndex(const SceneDescription& scene, int width, int height, int x, int y) {
  const Fraction sx = ExactX(x, width, height);
  const Fraction sy = ExactY(y, width, height);
  // The inside of the frame is half open: 0.5 <= X < 318.5 and 0.5 <= Y < 198.5. X = 0.5 still has
  // a field, X = 318.5 is already frame.
  if (scene.framed && (sx < Fraction{1, 2} || !(sx < Fraction{637, 2}) || sy < Fraction{1, 2} ||
                       !(sy < Fraction{397, 2}))) {
    return {1, false, 1.0L};
  }
  long double product = 1.0L;
  int factors = 0;
  for (int k = 0; k < scene.point_count; ++k) {
    // The cast would drop a fractional part, so this evaluation holds for points on whole numbers,
    // as MakeScene and SceneCases place them.
    const Fraction dx = sx - Whole(static_cast<std::int64_t>(scene.point_x[k]));
    const Fraction dy = sy - Whole(static_cast<std::int64_t>(scene.point_y[k]));
    // Falling through would give a field of 0 and index 1 too, but with margin 0, and the caller
    // would skip the sample as near a boundary. Returning here keeps it among the samples
    // compared.
    if (dx.num == 0 && dy.num == 0) return {1, false, 1.0L};
    // Squared distances are multiplied without a root for each; the single root at the end makes
    // up for it with the factor 2 in its exponent.
    product *= dx.Value() * dx.Value() + dy.Value() * dy.Value();
    ++factors;
  }
  if (scene.framed) {
    // The frame lines X = 0, X = 319, Y = 0 and Y = 199 each weigh as much as one point, so a
    // framed scene has a field even with no points.
    for (const Fraction edge : {sx, Whole(319) - sx, sy, Whole(199) - sy}) {
      product *= edge.Value() * edge.Value();
    }
    factors += 4;
  }
  // Distances 3 and 12 give the product 9 * 144 = 1296 from two factors, and 1296 to the power 1 /
  // 4 is 6, the geometric mean of 3 and 12.
  const long double field = std::pow(product, 1.0L / (2 * factors));
  const long double q = field / static_cast<long double>(scene.ring_width);
  // Each ring width is split into nine equal bands. A field of 6 with ring width 4 gives q = 1.5,
  // then 9 * 0.5 = 4.5, so the index below is 4 + 1 = 5.
  const long double scaled = 9.0L * (q - std::floor(q));
  const long double nearest = std::round(scaled);
  const long double margin = std::fabs(scaled - nearest);
  return {static_cast<int>(std::floor(scaled)) + 1, margin < 1e-8L, margin};
}

// Whole-number points in the ranges the program draws them from.
SceneDescription MakeScene(bool framed, int point_count, double ring_width, std::uint32_t seed) {
  // A generator of its own for each scene makes the points depend on the arguments alone, not on
  // scenes made earlier. X is drawn before Y for each point, and changing that order changes the
  // scenes.
  std::mt19937 generator(seed);
  SceneDescription scene;
  scene.framed = framed;
  scene.point_count = point_count;
  scene.ring_width = ring_width;
  for (int k = 0; k < point_count; ++k) {
    if (framed) {
      // Both ends of the distribution are included. Points may coincide; each then counts as a
      // factor of its own.
      scene.point_x[k] = std::uniform_int_distribution<int>(0, 318)(generator);
      scene.point_y[k] = std::uniform_int_distribution<int>(0, 198)(generator);
    } else {
      // Without a frame the points may also lie outside the picture's 320 x 200 cells, on any
      // side.
      scene.point_x[k] = std::uniform_int_distribution<int>(-79, 398)(generator);
      scene.point_y[k] = std::uniform_int_distribution<int>(-49, 248)(generator);
    }
  }
  return scene;
}

struct SceneCase {
  const char* name;
  SceneDescription scene;
};

std::vector<SceneCase> SceneCases() {
  // Only the count, the ring width and the missing frame survive from this call; the drawn points
  // are replaced below.
  SceneDescription on_samples = MakeScene(false, 3, 2.0, 7);
  // Samples of 320 x 239 and 960 x 719, which hit every whole X and the
  // whole Y of 2, 7, 12, ... 197.
  on_samples.point_x = {3, 100, 319};
  // At 320 x 239 the three points fall on the samples (3, 2), (100, 122) and (319, 236).
  on_samples.point_y = {2, 102, 197};
  return {
      {"framed, no points, ring 0.1", MakeScene(true, 0, 0.1, 1)},
      {"framed, no points, ring 499", MakeScene(true, 0, 499, 2)},
      {"framed, 8 points, ring 0.1", MakeScene(true, 8, 0.1, 3)},
      {"framed, 8 points, ring 7.3", MakeScene(true, 8, 7.3, 4)},
      {"unframed, 2 points, ring 0.1", MakeScene(false, 2, 0.1, 5)},
      {"unframed, 2 points, ring 499", MakeScene(false, 2, 499, 6)},
      {"unframed, 10 points, ring 0.1", MakeScene(false, 10, 0.1, 7)},
      {"unframed, 10 points, ring 499", MakeScene(false, 10, 499, 8)},
      {"unframed, 10 points, ring 23.45", MakeScene(false, 10, 23.45, 9)},
      {"unframed, points on samples", on_samples},
  };
}

struct Size {
  int width;
  int height;
  // Strides keep the slow evaluation affordable but must still reach the special rows: at 960 x
  // 719, 16 * 23 = 368 is the row with Y = 102, so the point (100, 102) is met there too.
  int row_stride;  // check every n-th row of the larger pictures
};

// The list mixes sizes where the width sets the scale, such as 1000 x 333, with ones where the
// height does, such as 333 x 1000, and two extreme strips. The geometry test further down walks it
// as well, with steps of its own.
constexpr Size kSizes[] = {
    {16, 16, 1},      {320, 240, 3},  {320, 239, 1},   {320, 200, 2},
    {480, 300, 3},    {960, 719, 23}, {1000, 333, 11}, {333, 1000, 11},
    {1920, 1080, 97}, {16384, 16, 5}, {16, 16384, 31}, {3840, 2160, 541},
};

TEST(FieldEngine, EveryIndexMatchesTheSlowEvaluation) {
  std::vector<std::uint8_t> row;
  long all_samples = 0;
  long all_near_boundary = 0;
  long all_mismatches = 0;
  long double smallest_margin = 1.0L;  // of the samples compared
  for (const SceneCase& scene_case : SceneCases()) {
    for (const Size& size : kSizes) {
      row.assign(static_cast<std::size_t>(size.width), 0);
      long samples = 0;
      long near_boundary = 0;
      long mismatches = 0;
      std::string first_mismatch;
      for (int y = 0; y < size.height; y += size.row_stride) {
        // The output pointer is the start of the band, not of the picture, so a buffer of one row
        // serves for any y.
        EvaluateBand(scene_case.scene, size.width, size.height, y, 1, row.data());
        for (int x = 0; x < size.width; ++x) {
          const Expected expected = ReferenceIndex(scene_case.scene, size.width, size.height, x, y);
          ++samples;
          // So close to a whole number, rounding alone can decide which side floor() falls on, and
          // either index would be acceptable.
          if (expected.near_boundary) {
            ++near_boundary;
            continue;
          }
          smallest_margin = std::min(smallest_margin, expected.margin);
          if (row[x] != expected.index) {
            if (mismatches++ == 0) {
              // Appended piece by piece: g++ 12 misreports operator+ chains in Release.
              first_mismatch += std::to_string(x);
              first_mismatch += ", ";
              first_mismatch += std::to_string(y);
              first_mismatch += ": ";
              first_mismatch += std::to_string(row[x]);
              first_mismatch += " instead of ";
              first_mismatch += std::to_string(expected.index);
            }
          }
        }
      }
      EXPECT_EQ(mismatches, 0) << scene_case.name << " at " << size.width << "x" << size.height
                               << ", first at " << first_mismatch;
      // The exception for band boundaries must stay an exception.
      EXPECT_LT(near_boundary * 1000, samples + 1000) << scene_case.name;
      // The totals span all scenes and sizes for the summary, while the checks above are made for
      // each pair, so a failure names its scene.
      all_samples += samples;
      all_near_boundary += near_boundary;
      all_mismatches += mismatches;
    }
  }
  // The figures of docs/performance.md.
  RecordProperty("samples", std::to_string(all_samples));
  RecordProperty("near_boundary", std::to_string(all_near_boundary));
  RecordProperty("mismatches", std::to_string(all_mismatches));
  RecordProperty("smallest_margin", std::to_string(static_cast<double>(smallest_margin)));
  std::printf(
      "[ accuracy ] %ld samples against long double: %ld mismatches, %ld within 1e-8 of a "
      "band boundary; the nearest compared sample lay %.3g from one\n",
      all_samples, all_mismatches, all_near_boundary, static_cast<double>(smallest_margin));
}

TEST(FieldEngine, SamplesOnPointsAndFrameCellsTakeIndexOne) {
  // At 480 x 300, k = 1.5: column 1 samples X = 0.5 exactly, the first column
  // inside the frame, and column 0 lies in it.
  SceneDescription framed = MakeScene(true, 0, 3.0, 11);
  std::vector<std::uint8_t> picture(480 * 300);
  EvaluateBand(framed, 480, 300, 0, 300, picture.data());
  // The checks of this test rest on the sample being exactly 0.5, hence an exact comparison, and
  // an assertion that stops the test if it fails.
  ASSERT_EQ(SampleX(1, 480, 300), 0.5);
  for (int y = 0; y < 300; ++y) {
    EXPECT_EQ(picture[y * 480 + 0], 1) << y;
    // Column 479 samples X = 159.5 + 239.5 / 1.5, about 319.17, which is beyond 318.5 and so in
    // the frame's right column.
    EXPECT_EQ(picture[y * 480 + 479], 1) << y;
  }
  EXPECT_NE(picture[150 * 480 + 1], 1);  // X = 0.5 has a field of about 8.6

  // At 320 x 239, sample (100, 122) lies on the point (100, 102); its
  // neighbours, at fields of 13 to 15, fall in other bands.
  SceneDescription unframed = MakeScene(false, 2, 1.0 / 9, 12);
  unframed.point_x = {100, -50};
  unframed.point_y = {102, -40};
  std::vector<std::uint8_t> rows(320 * 3);
  ASSERT_EQ(SampleX(100, 320, 239), 100.0);
  ASSERT_EQ(SampleY(122, 320, 239), 102.0);
  // The buffer holds rows 121 to 123, so offset 320 is row 122, the one with the point. Offsets
  // 100 and 640 + 100 are the samples above and below it.
  EvaluateBand(unframed, 320, 239, 121, 3, rows.data());
  EXPECT_EQ(rows[320 + 100], 1);
  for (const int neighbour : {320 + 99, 320 + 101, 100, 640 + 100}) {
    EXPECT_NE(rows[neighbour], 1) << neighbour;
  }
}

TEST(FieldEngine, AnUnframedSceneWithoutPointsIsIndexOneEverywhere) {
  SceneDescription empty;
  std::vector<std::uint8_t> picture(64 * 48, 0);
  // With no distances there is no mean to take, and index 1 is the agreed answer. The picture
  // starts at 0, so the count below also fails on a sample left unwritten.
  EvaluateBand(empty, 64, 48, 0, 48, picture.data());
  EXPECT_EQ(std::count(picture.begin(), picture.end(), 1), 64 * 48);
}

TEST(FieldEngine, ThePictureEqualsItsBandsAndReportsEveryRow) {
  for (const SceneCase& scene_case : SceneCases()) {
    for (const Size size : {Size{1000, 563, 1}, Size{17, 301, 1}}) {
      const std::size_t count = static_cast<std::size_t>(size.width) * size.height;
      std::vector<std::uint8_t> whole(count, 0);
      std::vector<std::uint8_t> banded(count, 0);
      // Atomic, so that the callback may add its rows from several threads at once.
      std::atomic<int> rows{0};
      EvaluatePicture(scene_case.scene, size.width, size.height, whole.data(),
                      [&](int band_rows) { rows += band_rows; });
      // 37 divides neither height: 563 rows end in a band of 8 and 301 rows in one of 5, so a
      // short last band is covered as well.
      for (int first = 0; first < size.height; first += 37) {
        const int count_rows = std::min(37, size.height - first);
        EvaluateBand(scene_case.scene, size.width, size.height, first, count_rows,
                     banded.data() + static_cast<std::size_t>(first) * size.width);
      }
      // The callback is given the number of rows just done, not a running total, so the sum must
      // come to the height exactly.
      EXPECT_EQ(rows.load(), size.height);
      EXPECT_EQ(whole, banded) << scene_case.name;
    }
  }
}

// A scene as ChooseScene draws it: framed or not, its number of points, and a
// ring width from one of its four ranges, the thinnest included.
SceneDescription RandomScene(std::mt19937& generator) {
  const bool framed = std::uniform_int_distribution<int>(0, 1)(generator) == 1;
  const int points = framed ? std::uniform_int_distribution<int>(0, 8)(generator)
                            : std::uniform_int_distribution<int>(2, 10)(generator);
  double ring = 0.1;
  // Five equally likely cases: the fixed 0.1, then 0.1 to 1.99, 2 to 19.99, 20 to 49.99 and whole
  // widths from 50 to 499.
  switch (std::uniform_int_distribution<int>(0, 4)(generator)) {
    case 0:
      ring = 0.1;
      break;  // the thinnest bands
    case 1:
      ring = std::uniform_int_distribution<int>(0, 189)(generator) / 100.0 + 0.1;
      break;
    case 2:
      ring = std::uniform_int_distribution<int>(0, 1799)(generator) / 100.0 + 2;
      break;
    case 3:
      ring = std::uniform_int_distribution<int>(0, 2999)(generator) / 100.0 + 20;
      break;
    default:
      ring = std::uniform_int_distribution<int>(0, 449)(generator) + 50.0;
      break;
  }
  // The last draw seeds MakeScene's own generator, so the number of points does not change how
  // much is taken from this one.
  return MakeScene(framed, points, ring, generator());
}

TEST(BlockFill, GivesThePerPixelEnginesIndicesEverywhere) {
  struct Picture {
    int width, height, scenes;
  };
  // Sizes where the width decides the scale and where the height does,
  // crops, odd sizes and the smallest, each with many scenes.
  constexpr Picture kPictures[] = {
      {320, 200, 300},  {320, 240, 100}, {640, 480, 100}, {1000, 563, 100}, {563, 1000, 60},
      {1920, 1080, 40}, {3840, 2160, 8}, {16, 16, 200},   {997, 31, 100},   {4000, 1000, 10}};
  // One generator with a fixed seed runs through all sizes, so inserting a size or changing a
  // scene count alters every scene drawn after it.
  std::mt19937 generator(20261226);
  long pixels = 0;
  for (const Picture& picture : kPictures) {
    const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
    std::vector<std::uint8_t> filled(count);
    std::vector<std::uint8_t> evaluated(count);
    for (int i = 0; i < picture.scenes; ++i) {
      const SceneDescription scene = RandomScene(generator);
      // Bands of different heights, as the picture's workers and the hires
      // picture's source rows ask for them.
      const int band = 1 + static_cast<int>(generator() % 40);
      for (int first = 0; first < picture.height; first += band) {
        const int rows = std::min(band, picture.height - first);
        EvaluateBand(scene, picture.width, picture.height, first, rows,
                     filled.data() + static_cast<std::size_t>(first) * picture.width);
      }
      // The per-pixel engine gets the whole height in one call. Equality therefore also shows that
      // the block fill does not depend on where its bands begin.
      EvaluateBandPerPixel(scene, picture.width, picture.height, 0, picture.height,
                           evaluated.data());
      std::size_t differing = 0;
      // Differences are counted first and asserted once for each scene, which avoids a gtest
      // check, and perhaps a message, for each of millions of pixels.
      for (std::size_t p = 0; p < count; ++p) differing += filled[p] != evaluated[p] ? 1 : 0;
      ASSERT_EQ(differing, 0u) << picture.width << "x" << picture.height << ", "
                               << scene.point_count << " points" << (scene.framed ? ", framed" : "")
                               << ", ring " << scene.ring_width;
      pixels += static_cast<long>(count);
    }
  }
  std::printf("[ block fill ] %ld pixels equal to the per-pixel engine's\n", pixels);
}

TEST(Geometry, PixelsPerSourceColumnIsTheLargerScale) {
  struct Case {
    int width, height;
    double k;
  };
  for (const Case c :
       {Case{320, 240, 1.0}, Case{320, 200, 1.0}, Case{3840, 2160, 12.0}, Case{1080, 1920, 8.0},
        Case{16, 16, 16.0 / 240}, Case{16384, 16, 51.2}, Case{640, 480, 2.0}}) {
    EXPECT_DOUBLE_EQ(PixelsPerSourceColumn(c.width, c.height), c.k) << c.width << "x" << c.height;
  }
}

TEST(Geometry, At320x240EveryColumnSamplesItsOwnX) {
  // Here k = 1, so X = 159.5 + x + 0.5 - 160 = x without any rounding, and exact equality can be
  // asked for.
  for (int x = 0; x < 320; ++x) EXPECT_EQ(SampleX(x, 320, 240), x);
  // The 200 rows spread over 240: the first and last samples lie just inside
  // the cells of rows 0 and 199.
  EXPECT_NEAR(SampleY(0, 320, 240), 99.5 - 119.5 / 1.2, 1e-12);
  EXPECT_NEAR(SampleY(239, 320, 240), 99.5 + 119.5 / 1.2, 1e-12);
  for (int y = 0; y < 240; ++y) {
    // Unlike the two checks above, whose expected values are themselves computed in double, the
    // exact fraction allows a comparison without tolerance.
    EXPECT_EQ(SampleY(y, 320, 240), static_cast<double>(ExactY(y, 320, 240).Value())) << y;
  }
}

TEST(Geometry, SamplesAreTheNearestDoublesToTheFormula) {
  for (const Size& size : kSizes) {
    // The step keeps this to at most 97 columns at any width: all 16 of the smallest, every 169th
    // of 16384.
    for (int x = 0; x < size.width; x += 1 + size.width / 97) {
      EXPECT_EQ(SampleX(x, size.width, size.height),
                static_cast<double>(ExactX(x, size.width, size.height).Value()));
    }
    for (int y = 0; y < size.height; y += 1 + size.height / 97) {
      EXPECT_EQ(SampleY(y, size.width, size.height),
                static_cast<double>(ExactY(y, size.width, size.height).Value()));
    }
  }
}

TEST(Geometry, SourceRowsPartitionTheOutputRows) {
  for (const Size size : {Size{320, 240, 1}, Size{320, 200, 1}, Size{3840, 2160, 1},
                          Size{3840, 1080, 1}, Size{1080, 1920, 1}, Size{16, 16, 1},
                          Size{16384, 16, 1}, Size{16, 16384, 1}, Size{1000, 333, 1}}) {
    // The first output row not yet owned. Each range that is not empty must start here, which
    // rules out gaps and overlaps, and the final check against the height rules out missing rows
    // at the end.
    int next = 0;
    for (int row = 0; row < 200; ++row) {
      const RowRange range = OutputRowsOfSourceRow(row, size.width, size.height);
      ASSERT_LE(range.first, range.end);
      // At 16 x 16 a source row is only 1.2 / 15 = 0.08 pixels high, so most of the 200 rows own
      // no output row. Where their empty range lies is left open.
      if (range.first == range.end) continue;
      ASSERT_EQ(range.first, next) << "row " << row << " at " << size.width << "x" << size.height;
      for (int y = range.first; y < range.end; ++y) {
        ASSERT_EQ(SourceRowOfOutputRow(y, size.width, size.height), row);
        const Fraction sy = ExactY(y, size.width, size.height);
        // A source row's cell is half open, from row - 0.5 up to but not including row + 0.5. The
        // second pair of parentheses is needed because the macro would otherwise split its
        // argument at the comma in the braces.
        EXPECT_FALSE((sy < Fraction{2 * row - 1, 2}));
        EXPECT_TRUE((sy < Fraction{2 * row + 1, 2}));
      }
      next = range.end;
    }
    EXPECT_EQ(next, size.height) << size.width << "x" << size.height;
  }
}

TEST(Geometry, CropLeavesOutTheRowsOrColumnsThatDoNotFit) {
  // 32:9 is cropped top and bottom: 1080 rows of 14.4 pixels show 75 source rows.
  int shown = 0;
  for (int row = 0; row < 200; ++row) {
    const RowRange range = OutputRowsOfSourceRow(row, 3840, 1080);
    if (range.first != range.end) ++shown;
  }
  EXPECT_EQ(shown, 76);  // 75 rows' height, split over 76 cells
  EXPECT_EQ(OutputRowsOfSourceRow(0, 3840, 1080).end, 0);
  EXPECT_EQ(SourceRowOfOutputRow(0, 3840, 1080), 62);
  // Y = 99.5 + 539.5 / 14.4, about 136.97, which lies in the cell of row 137. Rows 62 to 137 make
  // the 76 counted above.
  EXPECT_EQ(SourceRowOfOutputRow(1079, 3840, 1080), 137);
  // A portrait screen keeps every row and crops the sides: 1080 / 8 columns.
  EXPECT_DOUBLE_EQ(SampleX(0, 1080, 1920), 159.5 + (0.5 - 540) / 8);
  EXPECT_DOUBLE_EQ(SampleX(1079, 1080, 1920), 159.5 + (1079.5 - 540) / 8);
  EXPECT_EQ(OutputRowsOfSourceRow(0, 1080, 1920).first, 0);
  // At k = 8 a source row is 9.6 pixels high, and 200 * 9.6 = 1920 fills the height exactly.
  EXPECT_EQ(OutputRowsOfSourceRow(199, 1080, 1920).end, 1920);
  // Rows outside the picture own nothing.
  EXPECT_EQ(OutputRowsOfSourceRow(-1, 640, 480).end, OutputRowsOfSourceRow(-1, 640, 480).first);
  EXPECT_EQ(OutputRowsOfSourceRow(200, 640, 480).end, OutputRowsOfSourceRow(200, 640, 480).first);
}

TEST(SceneCapture, CopiesTheSceneOfTheGlobals) {
  PointCount = 3;
  // The program's arrays count from 1 and the description's from 0: PointX[1] must arrive as
  // point_x[0].
  PointX[1] = 10;
  PointY[1] = 20;
  PointX[2] = -79;
  PointY[2] = 248;
  PointX[3] = 398;
  PointY[3] = -49;
  PointX[4] = 1234;  // beyond PointCount: not part of the scene
  Framed = false;
  RingWidth = 0.1;
  const SceneDescription scene = CaptureScene();
  SceneDescription expected;
  expected.point_count = 3;
  expected.point_x = {10, -79, 398};
  expected.point_y = {20, 248, -49};
  expected.framed = false;
  expected.ring_width = 0.1;
  EXPECT_EQ(scene, expected);

  // The arrays still hold the points set above, so this also checks that the count alone decides
  // what is captured.
  PointCount = 0;
  Framed = true;
  RingWidth = 499;
  // Starting from a fresh description clears the three points expected before.
  expected = SceneDescription{};
  expected.framed = true;
  expected.ring_width = 499;
  EXPECT_EQ(CaptureScene(), expected);
}

}  // namespace
}  // namespace zeltran::field_engine
