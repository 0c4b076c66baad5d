// A scene from its draws to its pixels and colours: the scene set-up's draw
// order, the field and its colour indices, palette generation, and the two
// animation steps in both directions.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "platform/services.h"
#include "program/core/globals.h"
#include "program/palette/palette_animation.h"
#include "program/palette/palette_generation.h"
#include "program/synthesis/field.h"
#include "program/synthesis/scene_setup.h"
#include "test_support.h"

namespace zeltran::testing {
namespace {

// Drives the scene code through its global variables and checks what it leaves in them, in the
// framebuffer and in the DAC. A test either scripts the random draws and runs the scene set-up or
// palette generation, or sets the scene directly, and then evaluates the field, draws or animates.
// The scripted source also records the range asked for at each draw, so a test can check the order
// of the draws as well as their results. The globals outlive a test, so the constructor puts the
// screen limits, colour count and palette offset back to known values.
class SceneTest : public ::testing::Test {
 protected:
  SceneTest() {
    pc.machine.SetVideoMode(0x13);
    MaxX = 319;
    MaxY = 199;
    ColorCount = 10;
    PaletteOffset = 0;
  }

  // The generator yields `results` in this order; the range of every draw is
  // kept in `ranges`.
  void ChooseDraws(std::vector<std::uint16_t> results) {
    // Starting over here lets one test script several scenes in turn; ranges then holds the draws
    // since the latest call alone.
    results_ = std::move(results);
    next_ = 0;
    ranges.clear();
    // The source captures this and reads the script at draw time, so a later call may replace the
    // script.
    pc.machine.SetDrawSource([this](std::uint16_t n) -> std::uint16_t {
      ranges.push_back(n);
      // Running past the script fails the test but still returns 0, a valid result for any
      // non-empty range, so the code under test can run on to its end.
      if (next_ >= results_.size()) {
        ADD_FAILURE() << "more draws than the test chose";
        return 0;
      }
      const std::uint16_t result = results_[next_++];
      // A draw of range n yields 0 to n - 1, so a scripted value outside that would test a scene
      // the program cannot reach. The index has already moved on, so the message counts draws from
      // 1.
      EXPECT_LT(result, n) << "draw " << next_ << " cannot yield " << result;
      return result;
    });
  }

  // The source reports too many draws by itself; this catches too few, which would otherwise pass
  // unnoticed.
  bool AllDrawsUsed() const { return next_ == results_.size(); }

  void SetScene(bool framed, std::vector<std::array<double, 2>> points, double ring_width) {
    Framed = framed;
    PointCount = static_cast<std::int16_t>(points.size());
    // The program's point arrays count from 1, so points[0] goes to PointX[1] and PointY[1].
    for (std::size_t k = 0; k < points.size(); ++k) {
      PointX[k + 1] = points[k][0];
      PointY[k + 1] = points[k][1];
    }
    RingWidth = ring_width;
  }

  // The evaluation takes its pixel from PixelX and PixelY and leaves its result in FieldValue, so
  // both coordinates must be set before the call.
  double FieldAt(int x, int y) {
    PixelX = static_cast<std::int16_t>(x);
    PixelY = static_cast<std::int16_t>(y);
    EvaluateField();
    return FieldValue;
  }

  // Rows lie one after another, 320 bytes each: pixel (160, 100) is byte 320 * 100 + 160 = 32160.
  std::uint8_t PixelAt(int x, int y) const { return Framebuffer[320 * y + x]; }

  HeadlessPc pc;
  // Declared after pc because it refers to pc.machine: it is built after the machine and destroyed
  // before it.
  ActiveMachineScope scope{pc.machine};
  std::vector<std::uint16_t> ranges;

 private:
  std::vector<std::uint16_t> results_;
  std::size_t next_ = 0;
};

// The draws of a noise palette whose components are all 0.
std::vector<std::uint16_t> QuietNoisePalette() {
  // One draw of 0 chooses the noise palette, and 30 more give three components to ten entries.
  std::vector<std::uint16_t> draws(31, 0);
  return draws;
}

std::vector<std::uint16_t> Concat(std::vector<std::uint16_t> a,
                                  const std::vector<std::uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SceneTest, FieldValuesAndIndicesAtKnownPixels) {
  struct Case {
    bool framed;
    std::vector<std::array<double, 2>> points;
    int x, y;
    double field;
    double ring_width;
    int index;
  };
  // The field is a geometric mean of distances. For a frame without points these are the distances
  // to the four edges: 160 and 319 - 160 = 159 across, 100 and 199 - 100 = 99 down. Without a
  // frame, pixel (3, 4) lies 5 from both (0, 0) and (6, 8), so its field is 5.
  const double kFramedCentre = 125.97607568338977;  // (160 * 159 * 100 * 99)^(1/4)
  const std::vector<Case> cases = {
      {true, {}, 160, 100, kFramedCentre, 50, 5},
      {true, {}, 160, 100, kFramedCentre, 2, 9},
      {true, {}, 160, 100, kFramedCentre, 0.1, 7},
      {true, {}, 160, 100, kFramedCentre, 499, 3},
      {false, {{0, 0}, {6, 8}}, 3, 4, 5, 2, 5},
      {false, {{10, 20}, {100, 100}}, 10, 20, 0, 7.5, 1},
      {true, {{50, 60}}, 50, 60, 0, 7.5, 1},
  };
  // The expected indices fit 1 + floor(9 * fraction of field / ring width). For the centre, width
  // 50 gives 2.5195, and 9 * 0.5195 = 4.68 leads to index 5; width 499 gives 0.2525, and 2.27
  // leads to index 3. A field of 0 gives index 1.
  for (const Case& c : cases) {
    SetScene(c.framed, c.points, c.ring_width);
    EXPECT_NEAR(FieldAt(c.x, c.y), c.field, 1e-9) << c.x << "," << c.y;
    // An empty script makes any random draw during drawing a failure: the picture must depend on
    // the scene alone.
    ChooseDraws({});
    DrawScene();
    EXPECT_EQ(PixelAt(c.x, c.y), c.index) << "ring width " << c.ring_width;
  }
}

// On an edge one of the four edge distances is 0, which makes the whole product 0 and so the index
// 1, whatever the points and the ring width are.
TEST_F(SceneTest, AFramedImageHasAOnePixelFrameOfIndexOne) {
  SetScene(true, {{100, 50}, {200, 150}}, 3.7);
  DrawScene();
  for (int x = 0; x <= 319; ++x) {
    ASSERT_EQ(PixelAt(x, 0), 1) << x;
    ASSERT_EQ(PixelAt(x, 199), 1) << x;
  }
  for (int y = 0; y <= 199; ++y) {
    ASSERT_EQ(PixelAt(0, y), 1) << y;
    ASSERT_EQ(PixelAt(319, y), 1) << y;
  }
  int frame_like = 0;
  for (int i = 0; i < 64000; ++i) {
    ASSERT_GE(Framebuffer[i], 1);
    ASSERT_LE(Framebuffer[i], 9);
    frame_like += Framebuffer[i] == 1;
  }
  // The frame itself is 2 * 320 + 2 * 198 = 1036 pixels and an even ninth of the image about 7100,
  // so 16000 leaves ample room while still catching an image that is mostly index 1.
  EXPECT_LT(frame_like, 64000 / 4);  // the inside shows all nine bands
}

TEST_F(SceneTest, RingWidthIsTheNearestDoubleToItsDecimalValue) {
  struct Case {
    std::uint16_t choice, draw;
    double width;
  };
  // The rows fit (10 + draw) / 100, (200 + draw) / 100, (2000 + draw) / 100 and 50 + draw for
  // choices 0 to 3. They hold the ends of each range, so an offset wrong by one shows.
  for (const Case& c : {Case{0, 25, 0.35}, Case{0, 20, 0.3}, Case{0, 0, 0.1}, Case{0, 189, 1.99},
                        Case{1, 0, 2}, Case{1, 1799, 19.99}, Case{2, 0, 20}, Case{2, 2999, 49.99},
                        Case{3, 0, 50}, Case{3, 449, 499}}) {
    // The two zeros after the palette ask for no points and a frame, so the width's two draws
    // follow at once.
    ChooseDraws(Concat(QuietNoisePalette(), {0, 0, c.choice, c.draw}));
    ChooseScene();
    // Compared exactly, not with a tolerance: adding up hundredths could end in a neighbouring
    // double and shift ring boundaries.
    EXPECT_EQ(RingWidth, c.width) << c.choice << "/" << c.draw;
    EXPECT_TRUE(AllDrawsUsed());
  }
}

TEST_F(SceneTest, DrawsAnUnframedSceneInItsFixedOrder) {
  // After the palette, 3 stands for five points, since an unframed scene has two more than the
  // draw, and 1 for no frame. Five x, y pairs follow, then the width's choice and draw.
  ChooseDraws(Concat(QuietNoisePalette(), {3, 1, 0, 297, 477, 0, 10, 20, 30, 40, 50, 60, 0, 25}));
  ChooseScene();
  EXPECT_TRUE(AllDrawsUsed());
  EXPECT_EQ(ColorCount, 10);
  EXPECT_FALSE(Framed);
  EXPECT_EQ(PointCount, 5);
  // Unframed points may lie off the screen: x is the draw less 79, from -79 to 398, and y the draw
  // less 49, from -49 to 248. The first two points take both ends of each range.
  EXPECT_EQ(PointX[1], -79);
  EXPECT_EQ(PointY[1], 248);
  EXPECT_EQ(PointX[2], 398);
  EXPECT_EQ(PointY[2], -49);
  EXPECT_EQ(PointX[5], 50 - 79);
  EXPECT_EQ(PointY[5], 60 - 49);
  EXPECT_EQ(RingWidth, 0.35);
  std::vector<std::uint16_t> expected = {3};
  expected.insert(expected.end(), 30, 64);
  expected.insert(expected.end(), {9, 2});
  for (int k = 0; k < 5; ++k) expected.insert(expected.end(), {478, 298});
  expected.insert(expected.end(), {4, 190});
  EXPECT_EQ(ranges, expected);
}

TEST_F(SceneTest, AFramedSceneDrawsFewerPointsInsideTheScreen) {
  ChooseDraws(Concat(QuietNoisePalette(), {0, 0, 3, 449}));
  ChooseScene();
  EXPECT_TRUE(Framed);
  EXPECT_EQ(PointCount, 0);
  // The first 31 ranges belong to the palette. With no points the width's ranges follow the count
  // and the frame directly.
  EXPECT_EQ(std::vector<std::uint16_t>(ranges.begin() + 31, ranges.end()),
            (std::vector<std::uint16_t>{9, 2, 4, 450}));

  ChooseDraws(Concat(QuietNoisePalette(),
                     {8, 0, 318, 198, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 0}));
  ChooseScene();
  EXPECT_TRUE(AllDrawsUsed());
  EXPECT_EQ(PointCount, 8);
  EXPECT_EQ(PointX[1], 318);
  EXPECT_EQ(PointY[1], 198);
  EXPECT_EQ(PointX[2], 0);
  // Draws 31 and 32 are the count and the frame, so 33 and 34 are the first point's x and y. Their
  // ranges, 319 and 199, and the lack of an offset keep framed points on the screen.
  EXPECT_EQ(ranges[33], 319);
  EXPECT_EQ(ranges[34], 199);
}

TEST_F(SceneTest, ANoisePaletteTakesItsComponentsEntryByEntry) {
  std::vector<std::uint16_t> draws = {0};
  // Steps of 7 modulo 64 do not repeat within 30 draws, so two swapped components or entries
  // cannot go unnoticed.
  for (int k = 0; k < 30; ++k) draws.push_back(static_cast<std::uint16_t>((k * 7 + 3) % 64));
  ChooseDraws(draws);
  // A marker just past the ten entries in use: generation must leave it alone.
  Palette[10] = ColorTriple{1, 2, 3};
  GeneratePalette();
  EXPECT_TRUE(AllDrawsUsed());
  EXPECT_EQ(ranges.size(), 31u);
  for (int i = 0; i < 10; ++i) {
    const auto component = [&](int k) { return static_cast<std::uint8_t>(draws[k]); };
    EXPECT_EQ(Palette[i],
              (ColorTriple{component(1 + 3 * i), component(2 + 3 * i), component(3 + 3 * i)}))
        << i;
  }
  EXPECT_EQ(Palette[10], (ColorTriple{1, 2, 3}));
}

// Red, green and blue components of entries 0..9.
std::array<std::uint8_t, 10> Channel(int channel) {
  std::array<std::uint8_t, 10> values{};
  for (int i = 0; i < 10; ++i) {
    values[i] = channel == 0 ? Palette[i].red : channel == 1 ? Palette[i].green : Palette[i].blue;
  }
  return values;
}

TEST_F(SceneTest, RampsFollowTheirExponent) {
  struct Case {
    std::uint16_t c, n;
    std::array<std::uint8_t, 11> r;  // R(0) .. R(10)
  };
  const Case cases[] = {
      {0, 0, {0, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63}},
      {0, 50, {0, 20, 28, 35, 40, 45, 49, 53, 56, 60, 63}},
      {1, 0, {0, 6, 13, 19, 25, 32, 38, 44, 50, 57, 63}},
      {1, 25, {0, 1, 3, 6, 10, 16, 23, 31, 40, 51, 63}},
      {2, 0, {0, 0, 0, 0, 1, 2, 5, 11, 21, 37, 63}},
      {2, 44, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 63}},
  };
  // R(j) is 63 * (j / 10)^e, rounded. Class 0 with draw 50 has e = 0.5, so R(1) = 19.9, giving 20;
  // class 1 with draw 25 has e = 2, so R(5) = 15.75, giving 16; class 2 with draw 0 has e = 5.
  // After the exponents, each channel draws a noise choice, where anything but 0 means a ramp, and
  // a direction, where 0 falls and 1 or 2 rises.
  for (const Case& c : cases) {
    // Red rises, green falls, blue rises, all with the same exponent.
    ChooseDraws({1, c.c, c.n, c.c, c.n, c.c, c.n, 1, 1, 5, 0, 23, 2});
    GeneratePalette();
    EXPECT_TRUE(AllDrawsUsed());
    std::array<std::uint8_t, 10> rising{}, falling{};
    // Ten entries take ten of the eleven steps: a rising ramp stops at R(9) and a falling one
    // starts at R(10) = 63 and stops at R(1).
    for (int j = 0; j < 10; ++j) {
      rising[j] = c.r[j];
      falling[j] = c.r[10 - j];
    }
    EXPECT_EQ(Channel(0), rising) << "exponent class " << c.c << " draw " << c.n;
    EXPECT_EQ(Channel(1), falling) << "exponent class " << c.c << " draw " << c.n;
    EXPECT_EQ(Channel(2), rising);
  }
}

TEST_F(SceneTest, ARampPaletteDrawsExponentsFirstAndNoDirectionForNoise) {
  // Three ramps: 13 draws.
  ChooseDraws({2, 0, 1, 1, 2, 2, 3, 1, 1, 1, 2, 1, 0});
  GeneratePalette();
  // The exponent's range depends on its class: 100 for classes 0 and 1, 45 for class 2. All three
  // exponents are drawn before the first noise choice.
  EXPECT_EQ(ranges, (std::vector<std::uint16_t>{3, 3, 100, 3, 100, 3, 45, 24, 3, 24, 3, 24, 3}));

  // Red comes out as noise: its ten draws follow its RandomBelow(24) at once,
  // and green and blue keep the exponents drawn for them.
  std::vector<std::uint16_t> draws = {1, 2, 44, 1, 0, 0, 50, 0};
  for (int i = 0; i < 10; ++i) draws.push_back(static_cast<std::uint16_t>(i * 6));
  draws.insert(draws.end(), {7, 1, 9, 0});
  ChooseDraws(draws);
  GeneratePalette();
  EXPECT_TRUE(AllDrawsUsed());
  // Red's unused exponent is still drawn, then its noise choice of 0 brings ten component draws of
  // range 64 and no direction; omitting or moving any of these would shift every later draw.
  std::vector<std::uint16_t> expected = {3, 3, 45, 3, 100, 3, 100, 24};
  expected.insert(expected.end(), 10, 64);
  expected.insert(expected.end(), {24, 3, 24, 3});
  EXPECT_EQ(ranges, expected);
  EXPECT_EQ(Channel(0), (std::array<std::uint8_t, 10>{0, 6, 12, 18, 24, 30, 36, 42, 48, 54}));
  EXPECT_EQ(Channel(1), (std::array<std::uint8_t, 10>{0, 6, 13, 19, 25, 32, 38, 44, 50, 57}));
  EXPECT_EQ(Channel(2), (std::array<std::uint8_t, 10>{63, 60, 56, 53, 49, 45, 40, 35, 28, 20}));
}

// Adds a palette of ten distinct colours, so that a colour found in a DAC register tells which
// entry it came from.
class AnimationTest : public SceneTest {
 protected:
  AnimationTest() {
    for (int i = 0; i < 10; ++i) {
      Palette[i] = ColorTriple{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(10 + i),
                               static_cast<std::uint8_t>(20 + i)};
    }
  }
  const DacArray& Dac() const { return pc.machine.adapter().dac(); }
};

TEST_F(AnimationTest, RotationMovesEveryColourOneRegister) {
  struct Case {
    bool framed;
    std::int16_t before, after;
    std::array<int, 10> entries;  // the Palette entry in registers 1..10
  };
  // Unframed scenes count the offset up and framed ones down, within 0 to 31999. Register r then
  // holds entry (r - 1 - offset) modulo 10: offset 12346 puts entry 4 in register 1. As 32000 is a
  // multiple of 10, the wrap causes no jump in the colours.
  for (const Case& c : {Case{false, 0, 1, {9, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
                        Case{true, 0, 31999, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
                        Case{false, 31999, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                        Case{true, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                        Case{false, 12345, 12346, {4, 5, 6, 7, 8, 9, 0, 1, 2, 3}}}) {
    Framed = c.framed;
    PaletteOffset = c.before;
    // A copy, since Dac() returns a reference to the registers that the rotation is about to
    // change.
    const DacArray before = Dac();
    RotatePalette();
    EXPECT_EQ(PaletteOffset, c.after);
    for (int r = 1; r <= 10; ++r) {
      EXPECT_EQ(Dac()[r], Palette[c.entries[r - 1]]) << "register " << r << " from " << c.before;
    }
    EXPECT_EQ(Dac()[0], before[0]);
    for (int r = 11; r < 256; ++r) EXPECT_EQ(Dac()[r], before[r]) << r;
  }
}

TEST_F(AnimationTest, SweepMovesTheHighlightLikeTheRotation) {
  const ColorTriple black{0, 0, 0}, grey{32, 32, 32}, white{63, 63, 63};
  struct Case {
    bool framed;
    std::int16_t before, after;
    int grey1, white_register, grey2;
  };
  // The first grey is in register offset % 10 + 1, with the offset already moved, and white and
  // the second grey follow, wrapping from 10 to 1. Offset 8 gives 9, 10 and 1.
  for (const Case& c : {Case{false, 7, 8, 9, 10, 1}, Case{true, 7, 6, 7, 8, 9},
                        Case{false, 31999, 0, 1, 2, 3}, Case{true, 0, 31999, 10, 1, 2}}) {
    Framed = c.framed;
    PaletteOffset = c.before;
    const std::array<ColorTriple, 256> palette_before = std::to_array(Palette);
    SweepHighlight();
    EXPECT_EQ(PaletteOffset, c.after);
    for (int r = 1; r <= 10; ++r) {
      const ColorTriple expected = r == c.white_register            ? white
                                   : (r == c.grey1 || r == c.grey2) ? grey
                                                                    : black;
      EXPECT_EQ(Dac()[r], expected) << "register " << r << " after " << c.after;
    }
    // The sweep writes its colours to the DAC alone; the scene's own palette must survive it.
    EXPECT_EQ(std::to_array(Palette), palette_before);
  }
}

TEST_F(AnimationTest, OnlyTheRotationPausesBeforeTheRetrace) {
  // Clearing the log makes the indices below count from the rotation's first call.
  pc.events.clear();
  RotatePalette();
  SweepHighlight();
  std::vector<PlatformCall> calls;
  for (const auto& event : pc.events) calls.push_back(event.call);
  EXPECT_EQ(calls,
            (std::vector<PlatformCall>{PlatformCall::kPauseMs, PlatformCall::kWaitRetrace,
                                       PlatformCall::kLoadDacBlock, PlatformCall::kWaitRetrace,
                                       PlatformCall::kLoadDacBlock}));
  EXPECT_EQ(pc.events[0].argument, 2);
  EXPECT_EQ(pc.events[2].argument, 1);
  EXPECT_EQ(pc.events[2].result, 10);
}

TEST_F(AnimationTest, ACompleteDrawingTurnsTheColoursTwentyTimes) {
  SetScene(false, {{30, 40}, {250, 120}, {160, 100}}, 11.5);
  for (const bool framed : {false, true}) {
    Framed = framed;
    PaletteOffset = 3;
    pc.events.clear();
    DrawScene();
    EXPECT_EQ(PixelY, 200);
    // One step per row makes 200 steps, twenty turns of ten colours: 3 + 200 = 203 upwards, and 3
    // - 200 + 32000 = 31803 downwards. Both leave the colours where they began.
    EXPECT_EQ(PaletteOffset, framed ? 31803 : 203);
    EXPECT_EQ(PaletteOffset % 10, 3);
    EXPECT_EQ(pc.Count(PlatformCall::kLoadDacBlock), 200);
    // One poll more than there are rows.
    EXPECT_EQ(pc.Count(PlatformCall::kKeyWaiting), 201);
  }
}

TEST_F(AnimationTest, DrawingStopsBetweenRowsWhenAKeyWaits) {
  SetScene(false, {{30, 40}, {250, 120}}, 11.5);
  // Drawing yields indices 1 to 9, so 77 marks a pixel that has not been drawn.
  std::fill(Framebuffer, Framebuffer + 64000, 77);
  pc.keyboard.Press({'k', 0});
  DrawScene();
  EXPECT_EQ(PixelY, 0);
  EXPECT_EQ(pc.Count(PlatformCall::kLoadDacBlock), 0);
  EXPECT_EQ(PixelAt(0, 0), 77);
  // Takes the waiting key out, or the next drawing would stop before its first row too.
  pc.machine.ReadChar();

  // A key that arrives during row 41 lets that row and its rotation finish.
  pc.on_event = [](const PlatformEvent& event, Keyboard& keyboard) {
    // The key is pressed from within the poll made for row 41, and that poll still lets the row be
    // drawn; the poll after it sees the key.
    if (event.call == PlatformCall::kKeyWaiting && PixelY == 41) keyboard.Press({'k', 0});
  };
  DrawScene();
  EXPECT_EQ(PixelY, 42);
  // Rows 0 to 41 make 42 rotations. The log was not cleared, but the first drawing added none.
  EXPECT_EQ(pc.Count(PlatformCall::kLoadDacBlock), 42);
  EXPECT_NE(PixelAt(5, 41), 77);
  EXPECT_EQ(PixelAt(5, 42), 77);
}

TEST_F(SceneTest, WholeImagesStayTheSame) {
  // Fingerprints of the 64,000 indices of the first scene for a few seeds,
  // made by this code once; ZELTRAN_REBASELINE=1 prints new ones.
  struct Case {
    std::uint32_t seed;
    std::uint64_t fingerprint;
  };
  // With the variable set, the test prints table rows ready to paste and compares nothing, so a
  // pass then proves nothing.
  const bool rebaseline = std::getenv("ZELTRAN_REBASELINE") != nullptr;
  for (const Case& c : {
           Case{0x00000001u, 0x19C52C4313932300ull},  // unframed, 10 points
           Case{0x2A1E0C07u, 0x6895AB08A7286353ull},  // framed, 4 points
           Case{0xDEADBEEFu, 0x77FA99100D161A92ull},  // framed, 1 point
           Case{0x12345678u, 0xCAE148D19F9A053Bull},  // framed, 8 points
           Case{0x0C2D1E17u, 0x813134BEFD88E37Eull},  // unframed, 4 points
       }) {
    // No draws are scripted here: the scene comes from the machine's own generator, so a change to
    // the generator, the order of the draws, the field or the drawing can alter the fingerprint.
    pc.machine.set_seed(c.seed);
    ChooseScene();
    DrawScene();
    const std::uint64_t fingerprint = Fingerprint(Framebuffer, 64000);
    if (rebaseline) {
      std::printf("      Case{0x%08Xu, 0x%016llXull},  // %s, %d points\n", c.seed,
                  static_cast<unsigned long long>(fingerprint), Framed ? "framed" : "unframed",
                  PointCount);
    } else {
      EXPECT_EQ(fingerprint, c.fingerprint) << std::hex << c.seed;
    }
  }
}

}  // namespace
}  // namespace zeltran::testing
