// The terminal's picture without a terminal: the cell encoder's bytes for
// given cells, the palette slots' allocation and colour changes, and the
// colours of cells where the terminal cannot change its palette. The
// sequences are written with short stand-in format strings, so that every
// expected stream reads at a glance: "M<row>,<column>;" a cursor move,
// "F<n>;" and "B<n>;" the colours, "R" the reset, "I<slot>=<r>,<g>,<b>;" a
// slot's new colour.
#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends/terminal/cell_encoder.h"
#include "frontends/terminal/color_plan.h"
#include "frontends/terminal/palette_slots.h"
#include "platform/hardware.h"

namespace zeltran {
namespace {

// Each half block shows two pixels in one cell: the upper one paints the foreground above and the
// background below, the lower one the reverse. Each is three bytes in UTF-8, against one byte for
// a space, and the expected streams and byte counts below depend on that.
constexpr char kUpper[] = "\u2580";
constexpr char kLower[] = "\u2584";
constexpr char kFull[] = "\u2588";

CellSequences StandIns(bool skip_last_cell = false) {
  return {"M%p1%d,%p2%d;", "F%p1%d;", "B%p1%d;", "R", skip_last_cell};
}

// The colours of a row of cells, one digit each.
std::vector<int> Colors(const std::string& digits) {
  // Takes only the characters 0 to 9, so a case can use at most ten colours.
  std::vector<int> colors;
  for (const char digit : digits) colors.push_back(digit - '0');
  return colors;
}

// One call of Encode. Both strings hold columns * rows digits, and expected is exactly what this
// call adds to the stream.
struct Frame {
  std::string upper;  // every row's upper halves, one after the other
  std::string lower;
  std::string expected;
};

// The frames go through one encoder in order, so each expected stream after the first depends on
// the cells the earlier frames left behind.
struct EncoderCase {
  const char* name;
  int columns;
  int rows;
  bool skip_last_cell;
  std::vector<Frame> frames;
};

// The expected streams pin the choice of character as well as the cells written. For upper "12"
// over lower "21", the first cell sets F1 and B2 and draws the upper block; the second needs 2
// above 1, which the lower block shows with the same two colours. A cell wholly in the
// foreground's colour takes a full block, three bytes against four for "B1; ", but two such cells
// take "B1;" and two spaces, five bytes against six. The closing reset drops the colours, so the
// next frame that writes must set them again.
TEST(CellEncoderTest, WritesOnlyChangedCellsInRunsWithTheFewestColourChanges) {
  const std::string u = kUpper;
  const std::string l = kLower;
  const std::string f = kFull;
  const EncoderCase cases[] = {
      {"a row of one colour: one move, one colour, spaces",
       4,
       1,
       false,
       {{"1111", "1111", "M0,0;B1;    R"}}},
      {"an unchanged frame writes nothing, not even the reset",
       4,
       1,
       false,
       {{"1111", "1111", "M0,0;B1;    R"}, {"1111", "1111", ""}}},
      {"a changed cell alone: its move and its colour",
       4,
       1,
       false,
       {{"1111", "1111", "M0,0;B1;    R"}, {"1121", "1121", "M0,2;B2; R"}}},
      {"two runs in a row, each with a move; the colour set once",
       4,
       1,
       false,
       {{"1111", "1111", "M0,0;B1;    R"}, {"2112", "2112", "M0,0;B2; M0,3; R"}}},
      {"every row starts with a move", 2, 2, false, {{"1111", "1111", "M0,0;B1;  M1,0;  R"}}},
      {"two colours: the upper half block, then the lower one without a change",
       2,
       1,
       false,
       {{"12", "21", "M0,0;F1;B2;" + u + l + "R"}}},
      {"the background kept below: only the foreground above",
       2,
       1,
       false,
       {{"12", "11", "M0,0;B1; F2;" + u + "R"}}},
      {"the background kept above: the lower half block in the foreground",
       2,
       1,
       false,
       {{"11", "12", "M0,0;B1; F2;" + l + "R"}}},
      {"the foreground kept above: only the background below",
       2,
       1,
       false,
       {{"11", "23", "M0,0;F1;B2;" + u + "B3;" + u + "R"}}},
      {"the foreground kept below: the lower half block on a new background",
       2,
       1,
       false,
       {{"13", "21", "M0,0;F1;B2;" + u + "B3;" + l + "R"}}},
      {"one cell in the foreground's colour: a full block is shorter",
       2,
       1,
       false,
       {{"11", "21", "M0,0;F1;B2;" + u + f + "R"}}},
      {"a run of them: the background once and spaces",
       3,
       1,
       false,
       {{"111", "211", "M0,0;F1;B2;" + u + "B1;  R"}}},
      {"the bottom right cell is never written where it would scroll",
       2,
       2,
       true,
       {{"1111", "1111", "M0,0;B1;  M1,0; R"}}},
  };
  for (const EncoderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new encoder for each case, so no case sees cells remembered from another.
    CellEncoder encoder(StandIns(c.skip_last_cell));
    encoder.Resize(c.columns, c.rows);
    for (const Frame& frame : c.frames) {
      // The "x" already in the string shows that Encode appends and does not clear, and that its
      // result counts only the bytes it added.
      std::string out = "x";
      const std::size_t bytes = encoder.Encode(Colors(frame.upper), Colors(frame.lower), out);
      EXPECT_EQ(out, "x" + frame.expected);
      EXPECT_EQ(bytes, frame.expected.size());
    }
  }
}

// The frame after Forget is the same as the one before, so without Forget nothing would be
// written. After Resize the two cells again match the old picture's start, yet both are sent.
TEST(CellEncoderTest, ForgettingOrResizingWritesEveryCellAgain) {
  CellEncoder encoder(StandIns());
  encoder.Resize(3, 1);
  std::string out;
  encoder.Encode(Colors("123"), Colors("123"), out);
  out.clear();
  encoder.Forget();
  encoder.Encode(Colors("123"), Colors("123"), out);
  EXPECT_EQ(out, "M0,0;B1; B2; B3; R");
  out.clear();
  encoder.Resize(2, 1);
  encoder.Encode(Colors("12"), Colors("12"), out);
  EXPECT_EQ(out, "M0,0;B1; B2; R");
}

// The parameter is 0xRRGGBB: 0xFF5500 comes out as 255;85;0. Values 0 to 7 take the short theme
// forms instead, 30 to 37 for the foreground and 40 to 47 for the background.
TEST(CellEncoderTest, DirectColoursInTheSemicolonForm) {
  EXPECT_STREQ(tiparm(kDirectForeground, 0xFF5500), "\x1b[38;2;255;85;0m");
  EXPECT_STREQ(tiparm(kDirectBackground, 0x0000FF), "\x1b[48;2;0;0;255m");
  EXPECT_STREQ(tiparm(kDirectForeground, 7), "\x1b[37m");
  EXPECT_STREQ(tiparm(kDirectBackground, 0), "\x1b[40m");
}

// Registers not listed stay black, since the array starts zeroed. Components are the DAC's, 0 to
// 63.
DacArray Registers(std::initializer_list<std::pair<int, ColorTriple>> set) {
  DacArray dac{};
  for (const auto& [index, color] : set) dac[static_cast<std::size_t>(index)] = color;
  return dac;
}

// The slot first, then red, green and blue in curses' thousandths, so full intensity reads 1000.
constexpr char kInitc[] = "I%p1%d=%p2%d,%p3%d,%p4%d;";

// Slots are given in order of first use, not by register number: register 5 gets 16 and register 9
// gets 17. The colour is sent when the slot is taken, and asking again sends nothing.
TEST(PaletteSlotsTest, RegistersTakeSlotsFromSixteenUpAtTheirFirstUse) {
  PaletteSlots slots(kInitc, 256);
  const DacArray dac = Registers({{5, {63, 0, 0}}, {9, {0, 63, 0}}});
  std::string out;
  EXPECT_FALSE(slots.any_taken());
  EXPECT_EQ(slots.SlotFor(5, dac, out), 16);
  EXPECT_EQ(out, "I16=1000,0,0;");
  // The answer is true once after a slot was taken, and asking clears it; a later SlotFor that
  // finds its slot already there does not set it again.
  EXPECT_TRUE(slots.TakeNewSlots());
  EXPECT_FALSE(slots.TakeNewSlots());
  out.clear();
  EXPECT_EQ(slots.SlotFor(5, dac, out), 16);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(slots.TakeNewSlots());
  EXPECT_EQ(slots.SlotFor(9, dac, out), 17);
  EXPECT_EQ(out, "I17=0,1000,0;");
  EXPECT_TRUE(slots.any_taken());
  // Back to the standard cube's first two colours (0x00, 0x5F blue).
  EXPECT_EQ(slots.StandardColorsSequence(), "I16=0,0,0;I17=0,0,373;");
}

// Registers 1 and 2 hold slots 16 and 17 before the second load. In the last case the blue 21
// expands to 85 of 255 and is sent as 334, not 333: a terminal that truncates 334 * 255 / 1000
// gets 85 back, while 333 would give 84.
TEST(PaletteSlotsTest, ALoadChangesOnlyTheSlotsWhoseColourChanged) {
  struct Case {
    const char* name;
    DacArray load;
    std::string expected;
  };
  const DacArray first = Registers({{1, {63, 0, 0}}, {2, {0, 63, 0}}});
  const Case cases[] = {
      {"the same registers: nothing", first, ""},
      {"one register: its slot", Registers({{1, {63, 0, 0}}, {2, {0, 0, 63}}}), "I17=0,0,1000;"},
      {"two registers swapped: both slots, in order", Registers({{1, {0, 63, 0}}, {2, {63, 0, 0}}}),
       "I16=0,1000,0;I17=1000,0,0;"},
      // A register without a slot that the program loads takes one at
      // once, so that the load reaches the terminal whole; its colour goes
      // out once.
      {"a register not shown yet: a slot of its own",
       Registers({{1, {63, 0, 0}}, {2, {0, 63, 0}}, {3, {0, 0, 21}}}), "I18=0,0,334;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteSlots slots(kInitc, 256);
    std::string out;
    slots.Load(first, out);
    slots.SlotFor(1, first, out);
    slots.SlotFor(2, first, out);
    // Drops what the setup sent, so that only the second load is compared.
    out.clear();
    slots.Load(c.load, out);
    EXPECT_EQ(out, c.expected);
  }
}

// SlotsReset forgets the colours the terminal holds but not which register owns which slot: the
// same load goes out again to 16 and 17, and a second one finds nothing to send.
TEST(PaletteSlotsTest, AfterTheTerminalPutItsSlotsBackEverySlotIsSentAgain) {
  PaletteSlots slots(kInitc, 256);
  const DacArray dac = Registers({{1, {63, 0, 0}}, {2, {0, 63, 0}}});
  std::string out;
  slots.Load(dac, out);
  slots.SlotFor(1, dac, out);
  slots.SlotFor(2, dac, out);
  out.clear();
  slots.SlotsReset();
  slots.Load(dac, out);
  EXPECT_EQ(out, "I16=1000,0,0;I17=0,1000,0;");
  out.clear();
  slots.Load(dac, out);
  EXPECT_EQ(out, "");
}

// Slots 0 to 15 are never handed out, so 18 leaves only 16 and 17. Register 3, mostly red, falls
// to register 1's slot, and nothing is sent because a new colour there would change register 1's
// cells too.
TEST(PaletteSlotsTest, WithEverySlotTakenARegisterSharesTheNearestsSlot) {
  PaletteSlots slots(kInitc, 18);  // two slots beyond the theme's
  const DacArray dac = Registers({{1, {63, 0, 0}}, {2, {0, 0, 63}}, {3, {50, 5, 5}}});
  std::string out;
  EXPECT_EQ(slots.SlotFor(1, dac, out), 16);
  EXPECT_EQ(slots.SlotFor(2, dac, out), 17);
  out.clear();
  EXPECT_EQ(slots.SlotFor(3, dac, out), 16);
  EXPECT_EQ(out, "");
}

// Direct colours pack the expanded components: 63, 21, 0 gives 0xFF5500. In the 256 colour cube,
// red is 16 + 36 * 5 = 196 and white is 16 + 36 * 5 + 6 * 5 + 5 = 231.
TEST(RegisterColorsTest, EachRegisterAsTheTerminalNamesItsColour) {
  struct Case {
    ColorSource source;
    int colors;
    ColorTriple color;
    int expected;
  };
  const Case cases[] = {
      {ColorSource::kDirect, 1 << 24, {63, 21, 0}, 0xFF5500},
      {ColorSource::kDirect, 1 << 24, {0, 0, 0}, 8},  // 0..7 would be the theme's
      {ColorSource::kNearestFixed, 256, {63, 0, 0}, 196},
      {ColorSource::kNearestFixed, 256, {63, 63, 63}, 231},
      {ColorSource::kNearestFixed, 16, {63, 63, 63}, 15},
      {ColorSource::kNearestFixed, 8, {63, 63, 63}, 7},
  };
  for (const Case& c : cases) {
    RegisterColors colors(c.source, c.colors);
    DacArray dac{};
    dac[7] = c.color;
    colors.Update(dac);
    EXPECT_EQ(colors[7], c.expected) << c.colors;
    // A register that changes is worked out again.
    dac[7] = {0, 0, 0};
    // Register 0 has been black throughout, so it gives the expected value for black under each
    // colour source; a stale entry for register 7 would differ from it wherever the first colour
    // was not black.
    colors.Update(dac);
    EXPECT_EQ(colors[7], colors[0]) << c.colors;
  }
}

}  // namespace
}  // namespace zeltran
