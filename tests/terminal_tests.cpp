// The terminal front end: its decisions and mappings on their own, then the
// real zeltran binary in a real terminal: a tmux pane of its own (each test
// has its own tmux server), driven with send-keys, looked at with
// capture-pane and read byte for byte through pipe-pane.
#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frontends/terminal/code_page.h"
#include "frontends/terminal/color_plan.h"
#include "frontends/terminal/frame_pacing.h"
#include "frontends/terminal/terminal_keys.h"
#include "frontends/terminal/terminal_layout.h"
#include "platform/hardware.h"

#include "process_support.h"
#include "scratch_directory.h"

namespace zeltran {
namespace {

using zeltran::testing::CommandResult;
using zeltran::testing::ProcessState;
using zeltran::testing::ReadFile;
using zeltran::testing::RunCommand;
using zeltran::testing::ScratchDirectory;
using zeltran::testing::ShellQuote;
using zeltran::testing::WaitUntil;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The parts that need no terminal.

TEST(ColorPlanTest, DecidesFromTheDescriptionAndTheUsersChoice) {
  const TerminalDescription xterm{"xterm-256color", 256, true, false};
  const TerminalDescription tmux{"tmux-256color", 256, false, false};
  const TerminalDescription screen{"screen", 8, false, false};
  const TerminalDescription linux_console{"linux", 8, true, false};
  const TerminalDescription xterm8{"xterm", 8, false, false};
  const TerminalDescription xterm16{"xterm-16color", 16, false, false};
  const TerminalDescription xterm_direct{"xterm-direct", 1 << 24, false, true};
  const TerminalDescription tmux_direct{"tmux-direct", 1 << 24, false, true};
  using enum TerminalColors;
  struct Case {
    TerminalDescription own;
    std::optional<TerminalDescription> sibling;
    std::optional<TerminalColors> requested;
    TerminalColors colors;
    ColorSource source;
    std::string description;
    bool error;
  };
  const Case cases[] = {
      {xterm, xterm_direct, std::nullopt, kPalette, ColorSource::kPalette, "xterm-256color", false},
      {xterm, xterm_direct, kTrueColor, kTrueColor, ColorSource::kDirect, "xterm-direct", false},
      {xterm, std::nullopt, kTrueColor, kTrueColor, ColorSource::kNearestFixed, "xterm-256color",
       false},
      {tmux, tmux_direct, std::nullopt, kTrueColor, ColorSource::kDirect, "tmux-direct", false},
      {tmux, tmux_direct, kPalette, kPalette, ColorSource::kPalette, "tmux-256color", true},
      {screen, std::nullopt, std::nullopt, kTrueColor, ColorSource::kNearestFixed, "screen", false},
      // Eight colours leave no slots beyond the theme's.
      {linux_console, std::nullopt, std::nullopt, kTrueColor, ColorSource::kNearestFixed, "linux",
       false},
      {xterm_direct, std::nullopt, std::nullopt, kTrueColor, ColorSource::kDirect, "xterm-direct",
       false},
      // Eight and sixteen colours keep to their own colours, unless direct
      // colours are asked for.
      {xterm8, xterm_direct, std::nullopt, kTrueColor, ColorSource::kNearestFixed, "xterm", false},
      {xterm16, xterm_direct, std::nullopt, kTrueColor, ColorSource::kNearestFixed, "xterm-16color",
       false},
      {xterm8, xterm_direct, kTrueColor, kTrueColor, ColorSource::kDirect, "xterm-direct", false},
      {xterm_direct, std::nullopt, kPalette, kPalette, ColorSource::kPalette, "xterm-direct", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own.name + (c.requested ? " requested" : ""));
    const ColorPlan plan = ChooseColorPlan(c.own, c.sibling, c.requested);
    EXPECT_EQ(plan.colors, c.colors);
    EXPECT_EQ(plan.source, c.source);
    EXPECT_EQ(plan.description, c.description);
    EXPECT_EQ(!plan.error.empty(), c.error) << plan.error;
    if (c.error) {
      EXPECT_EQ(plan.error.find('\n'), std::string::npos);
    }
  }
}

// COLORTERM and XTerm's own variable say more than a description may.
TEST(ColorPlanTest, TheEnvironmentSaysWhereTheDescriptionUndersells) {
  struct HintCase {
    const char* colorterm;
    const char* xterm_version;
    bool direct_color;
    bool xterm;
  };
  const HintCase hint_cases[] = {
      {nullptr, nullptr, false, false}, {"truecolor", nullptr, true, false},
      {"24bit", "", true, false},       {"yes", "XTerm(379)", false, true},
      {"", nullptr, false, false},
  };
  for (const HintCase& c : hint_cases) {
    const TerminalHints hints = ReadTerminalHints(c.colorterm, c.xterm_version);
    EXPECT_EQ(hints.direct_color, c.direct_color) << (c.colorterm ? c.colorterm : "unset");
    EXPECT_EQ(hints.xterm, c.xterm) << (c.xterm_version ? c.xterm_version : "unset");
  }
  const TerminalHints xterm_itself{false, true};
  EXPECT_EQ(FullerDescriptionName({"xterm", 8, false, false}, xterm_itself), "xterm-256color");
  EXPECT_EQ(FullerDescriptionName({"xterm-16color", 16, false, false}, xterm_itself),
            "xterm-256color");
  EXPECT_EQ(FullerDescriptionName({"xterm-256color", 256, true, false}, xterm_itself), "");
  EXPECT_EQ(FullerDescriptionName({"xterm-direct", 1 << 24, false, true}, xterm_itself), "");
  EXPECT_EQ(FullerDescriptionName({"screen", 8, false, false}, xterm_itself), "");
  EXPECT_EQ(FullerDescriptionName({"xterm", 8, false, false}, {}), "");

  // COLORTERM: direct colours in the semicolon form on the description's
  // own name, wherever the palette cannot (or is not to) change.
  const TerminalHints truecolor{true, false};
  const TerminalDescription xterm{"xterm-256color", 256, true, false};
  const TerminalDescription xterm_direct{"xterm-direct", 1 << 24, false, true};
  const TerminalDescription xterm8{"xterm", 8, false, false};
  const TerminalDescription screen{"screen-256color", 256, false, false};
  const TerminalDescription tmux{"tmux-256color", 256, false, false};
  const TerminalDescription tmux_direct{"tmux-direct", 1 << 24, false, true};
  struct Case {
    TerminalDescription own;
    std::optional<TerminalDescription> sibling;
    std::optional<TerminalColors> requested;
    TerminalColors colors;
    ColorSource source;
    std::string description;
    bool semicolon;
  };
  using enum TerminalColors;
  const Case cases[] = {
      {xterm8, xterm_direct, std::nullopt, kTrueColor, ColorSource::kDirect, "xterm", true},
      {screen, std::nullopt, std::nullopt, kTrueColor, ColorSource::kDirect, "screen-256color",
       true},
      {tmux, tmux_direct, std::nullopt, kTrueColor, ColorSource::kDirect, "tmux-256color", true},
      // The palette is cheaper still.
      {xterm, xterm_direct, std::nullopt, kPalette, ColorSource::kPalette, "xterm-256color", false},
      {xterm, xterm_direct, kTrueColor, kTrueColor, ColorSource::kDirect, "xterm-256color", true},
      // A direct-colour description is taken at its word.
      {xterm_direct, std::nullopt, std::nullopt, kTrueColor, ColorSource::kDirect, "xterm-direct",
       false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.own.name + (c.requested ? " requested" : ""));
    const ColorPlan plan = ChooseColorPlan(c.own, c.sibling, c.requested, truecolor);
    EXPECT_EQ(plan.colors, c.colors);
    EXPECT_EQ(plan.source, c.source);
    EXPECT_EQ(plan.description, c.description);
    EXPECT_EQ(plan.semicolon_direct, c.semicolon);
    EXPECT_TRUE(plan.error.empty()) << plan.error;
  }
}

TEST(ColorPlanTest, NamesTheDirectSibling) {
  EXPECT_EQ(DirectSiblingName("xterm-256color"), "xterm-direct");
  EXPECT_EQ(DirectSiblingName("tmux-256color"), "tmux-direct");
  EXPECT_EQ(DirectSiblingName("xterm"), "xterm-direct");
  EXPECT_EQ(DirectSiblingName(""), "");
}

// xterm's initc turns a curses component c into c * 255 / 1000, truncated:
// every DAC value must come out as its own 8-bit value.
TEST(ColorPlanTest, CursesComponentsComeBackAsTheDacsEightBitValues) {
  for (int v = 0; v < 64; ++v) {
    const int c = CursesComponent(static_cast<std::uint8_t>(v));
    EXPECT_GE(c, 0);
    EXPECT_LE(c, 1000);
    EXPECT_EQ(c * 255 / 1000, ExpandDacComponent(static_cast<std::uint8_t>(v))) << v;
  }
}

TEST(ColorPlanTest, StandardSlotsAndTheirNearest) {
  EXPECT_EQ(StandardSlotColor(16), 0x000000u);
  EXPECT_EQ(StandardSlotColor(21), 0x0000FFu);
  EXPECT_EQ(StandardSlotColor(196), 0xFF0000u);
  EXPECT_EQ(StandardSlotColor(231), 0xFFFFFFu);
  EXPECT_EQ(StandardSlotColor(232), 0x080808u);
  EXPECT_EQ(StandardSlotColor(255), 0xEEEEEEu);
  EXPECT_EQ(NearestStandardSlot({0, 0, 0}), 16);
  EXPECT_EQ(NearestStandardSlot({63, 63, 63}), 231);
  EXPECT_EQ(NearestStandardSlot({63, 0, 0}), 196);
  EXPECT_EQ(NearestStandardSlot({32, 32, 32}), 244);  // 0x82 grey: 0x80 is slot 244
  // As the eye sees it: a dark blue (0x000031) stays the cube's darkest
  // blue, where the nearest in RGB would be a grey (0x121212).
  EXPECT_EQ(NearestStandardSlot({0, 0, 12}), 17);
  EXPECT_EQ(NearestStandardSlot({0, 3, 0}), 232);  // 0x000C00: 0x080808 rather than black
  // Every grey of the DAC stays a grey or black and white.
  for (std::uint8_t v = 0; v < 64; ++v) {
    const std::uint32_t rgb = StandardSlotColor(NearestStandardSlot({v, v, v}));
    EXPECT_TRUE((rgb >> 16) == (rgb & 0xFF) && ((rgb >> 8) & 0xFF) == (rgb & 0xFF)) << int{v};
  }
  // The direct colours 0..7 would name theme colours.
  EXPECT_EQ(DirectColor({0, 0, 0}), 8);
  EXPECT_EQ(DirectColor({63, 21, 0}), 0xFF5500);
}

TEST(ColorPlanTest, TextColorsInTerminalOrder) {
  // The adapter: black blue green cyan red magenta brown grey; the terminal:
  // black red green yellow blue magenta cyan white.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(AnsiFromTextColor(i), expected[i]) << i;
  EXPECT_EQ(NearestThemeColor({63, 63, 63}, 16), 15);
  EXPECT_EQ(NearestThemeColor({63, 63, 63}, 8), 7);
  EXPECT_EQ(NearestThemeColor({0, 0, 40}, 8), 4);
}

TEST(FramePacingTest, WithinTheBudgetAndNeverATurnBackwards) {
  // 800 kB/s is 11,415 bytes an adapter frame.
  const std::pair<std::size_t, int> cases[] = {
      {0, 2},      {100, 2},     {22'828, 2},   {22'830, 3},   {34'000, 3},
      {45'000, 4}, {46'000, 11}, {125'000, 11}, {130'000, 12}, {300'000, 31},
  };
  for (const auto& [bytes, frames] : cases) EXPECT_EQ(FramesBetween(bytes), frames) << bytes;
  for (std::size_t bytes = 0; bytes < 2'000'000; bytes += 997) {
    const int frames = FramesBetween(bytes);
    ASSERT_GE(frames % 10, 1) << bytes;
    ASSERT_LE(frames % 10, 4) << bytes;
    ASSERT_GE(static_cast<double>(frames) * 14.268123e-3 * 800'000, static_cast<double>(bytes) - 1)
        << bytes;
  }
}

TEST(TerminalLayoutTest, PictureIsTheLargestCentredFourByThree) {
  struct Case {
    TerminalSize size;
    PictureArea area;
  };
  const Case cases[] = {
      {{200, 60}, {20, 0, 160, 120}},
      {{80, 25}, {8, 0, 64, 48}},
      {{80, 24}, {8, 0, 64, 48}},
      {{320, 120}, {0, 0, 320, 240}},
      {{320, 100}, {28, 0, 264, 198}},
      {{100, 100}, {0, 31, 100, 75}},  // odd: the last row's lower half is empty
      {{3, 1}, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.columns) + "x" + std::to_string(c.size.rows));
    const PictureArea area = PictureAreaFor(c.size);
    EXPECT_EQ(area, c.area);
    EXPECT_LE(area.column + area.columns, c.size.columns);
    EXPECT_LE(area.row + area.rows(), c.size.rows);
  }
  EXPECT_EQ(TextScreenOrigin({200, 60}), (CellOrigin{60, 17}));
  EXPECT_EQ(TextScreenOrigin({80, 25}), (CellOrigin{0, 0}));
  EXPECT_TRUE(FitsTextScreen({80, 25}));
  EXPECT_FALSE(FitsTextScreen({79, 60}));
  EXPECT_FALSE(FitsTextScreen({200, 24}));
}

TEST(TerminalLayoutTest, EachHalfTakesThePixelUnderItsCentre) {
  for (const TerminalSize size : {TerminalSize{200, 60}, TerminalSize{100, 100},
                                  TerminalSize{320, 120}, TerminalSize{81, 26}}) {
    const PictureArea area = PictureAreaFor(size);
    const CellSamples samples = SampleOffsets(area);
    ASSERT_EQ(samples.upper.size(), static_cast<std::size_t>(area.columns * area.rows()));
    ASSERT_EQ(samples.lower.size(), samples.upper.size());
    for (int row = 0; row < area.rows(); ++row) {
      for (int column = 0; column < area.columns; ++column) {
        const std::size_t i = static_cast<std::size_t>(row * area.columns + column);
        const int x = static_cast<int>((column + 0.5) * kScreenWidth / area.columns);
        const int upper_y = static_cast<int>((2 * row + 0.5) * kScreenHeight / area.pixel_rows);
        ASSERT_EQ(samples.upper[i], upper_y * kScreenWidth + x) << row << "," << column;
        if (2 * row + 1 < area.pixel_rows) {
          const int lower_y = static_cast<int>((2 * row + 1.5) * kScreenHeight / area.pixel_rows);
          ASSERT_EQ(samples.lower[i], lower_y * kScreenWidth + x) << row << "," << column;
        } else {
          ASSERT_EQ(samples.lower[i], -1);
        }
      }
    }
  }
  // At 320 x 240 half-cell pixels every pixel is shown (some rows twice).
  const CellSamples full = SampleOffsets(PictureAreaFor({320, 120}));
  std::set<std::int32_t> shown(full.upper.begin(), full.upper.end());
  shown.insert(full.lower.begin(), full.lower.end());
  EXPECT_EQ(shown.size(), static_cast<std::size_t>(kFramebufferSize));
}

TEST(CodePageTest, TheNoticesAccentsAndTheDrawingCharacters) {
  const CodePage437 code_page;
  const std::pair<std::uint8_t, char32_t> cases[] = {
      {'A', U'A'},       {0x85, U'\u00E0'}, {0x8A, U'\u00E8'}, {0x82, U'\u00E9'}, {0x88, U'\u00EA'},
      {0xC4, U'\u2500'}, {0xDB, U'\u2588'}, {0xDF, U'\u2580'}, {0xE1, U'\u00DF'}, {0xFF, U'\u00A0'},
      {0x00, U' '},      {0x0D, U' '},      {0x1B, U' '},      {0x7F, U' '},
  };
  for (const auto& [byte, code_point] : cases) {
    EXPECT_EQ(code_page.ToUnicode(byte), code_point) << static_cast<int>(byte);
  }
  // Every character above 7Fh is distinct and comes back as its byte.
  for (int byte = 0x80; byte < 256; ++byte) {
    EXPECT_EQ(code_page.FromUnicode(code_page.ToUnicode(static_cast<std::uint8_t>(byte))), byte);
  }
  EXPECT_EQ(code_page.FromUnicode(U'\u20AC'), std::nullopt);  // the euro sign is not in it
}

TEST(TerminalKeysTest, TypedCharactersBecomeBiosKeystrokes) {
  const CodePage437 code_page;
  using enum TerminalKeyAction;
  struct Case {
    char32_t typed;
    TerminalKey key;
  };
  const Case cases[] = {
      {U'a', {kKeystroke, {'a', 0x1E}}},
      {U'A', {kKeystroke, {'A', 0x1E}}},
      {U' ', {kKeystroke, {' ', 0x39}}},
      {U'1', {kKeystroke, {'1', 0x02}}},
      {U'\r', {kKeystroke, {0x0D, 0x1C}}},
      {U'\n', {kKeystroke, {0x0A, 0x1C}}},
      {0x7F, {kKeystroke, {0x08, 0x0E}}},
      {0x08, {kKeystroke, {0x08, 0x0E}}},
      {U'\t', {kKeystroke, {0x09, 0x0F}}},
      {0x1B, {kKeystroke, {0x1B, 0x01}}},
      {0x03, {kKeystroke, {0x03, 0x2E}}},  // Ctrl+C: an ordinary character
      {0x01, {kKeystroke, {0x01, 0x1E}}},
      {0x1A, {kKeystroke, {0x1A, 0x2C}}},  // Ctrl+Z: a key, not a stop
      {0x00, {kKeystroke, {0x00, 0x03}}},
      {0x13, {kPause, {}}},
      {0x1C, {kBreak, {}}},
      {U'\u00E9', {kKeystroke, {0x82, 0}}},
      {U'\u20AC', {kNone, {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapTypedCharacter(c.typed, code_page), c.key) << static_cast<int>(c.typed);
  }
}

TEST(TerminalKeysTest, DecodedKeysBecomeTwoCharacterKeys) {
  using enum TerminalKeyAction;
  struct Case {
    int code;
    TerminalKey key;
  };
  const Case cases[] = {
      {KEY_F(1), {kKeystroke, {0, 0x3B}}},
      {KEY_F(10), {kKeystroke, {0, 0x44}}},
      {KEY_F(11), {kKeystroke, {0, 0x85}}},
      {KEY_F(12), {kKeystroke, {0, 0x86}}},
      {KEY_F(13), {kKeystroke, {0, 0x54}}},
      {KEY_F(24), {kKeystroke, {0, 0x88}}},
      {KEY_F(25), {kKeystroke, {0, 0x5E}}},
      {KEY_F(36), {kKeystroke, {0, 0x8A}}},
      {KEY_UP, {kKeystroke, {0, 0x48}}},
      {KEY_DOWN, {kKeystroke, {0, 0x50}}},
      {KEY_LEFT, {kKeystroke, {0, 0x4B}}},
      {KEY_RIGHT, {kKeystroke, {0, 0x4D}}},
      {KEY_HOME, {kKeystroke, {0, 0x47}}},
      {KEY_END, {kKeystroke, {0, 0x4F}}},
      {KEY_PPAGE, {kKeystroke, {0, 0x49}}},
      {KEY_NPAGE, {kKeystroke, {0, 0x51}}},
      {KEY_IC, {kKeystroke, {0, 0x52}}},
      {KEY_DC, {kKeystroke, {0, 0x53}}},
      {KEY_BTAB, {kKeystroke, {0, 0x0F}}},
      {KEY_RESIZE, {kResize, {}}},
      {KEY_MOUSE, {kNone, {}}},
      {KEY_F(37), {kNone, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(MapCursesKey(c.code), c.key) << c.code;
}

// ---------------------------------------------------------------------------
// The real binary in a tmux pane.

const char* const kZeltran = ZELTRAN_BINARY_DIR "/src/app/zeltran";

// One piece of the byte stream a program writes to its terminal.
struct StreamToken {
  enum class Kind { kText, kPalette, kOtherOsc, kControl } kind;
  std::string bytes;
  int slot = -1;          // kPalette: the slot
  std::uint32_t rgb = 0;  // kPalette: its colour
};

// Splits a terminal byte stream into text, palette changes (OSC 4), other
// OSC strings and the other control sequences. A sequence cut off at the end
// is left out.
std::vector<StreamToken> Tokenize(std::string_view stream) {
  std::vector<StreamToken> tokens;
  std::size_t i = 0;
  while (i < stream.size()) {
    const std::size_t start = i;
    if (stream[i] != '\x1b') {
      while (i < stream.size() && stream[i] != '\x1b') ++i;
      tokens.push_back({StreamToken::Kind::kText, std::string(stream.substr(start, i - start))});
      continue;
    }
    if (i + 1 >= stream.size()) break;
    const char kind = stream[i + 1];
    if (kind == ']') {
      std::size_t end = i + 2;
      std::size_t terminator = 0;
      while (end < stream.size()) {
        if (stream[end] == '\a') {
          terminator = 1;
          break;
        }
        if (stream[end] == '\x1b' && end + 1 < stream.size() && stream[end + 1] == '\\') {
          terminator = 2;
          break;
        }
        ++end;
      }
      if (terminator == 0) break;
      const std::string body(stream.substr(i + 2, end - i - 2));
      StreamToken token{StreamToken::Kind::kOtherOsc,
                        std::string(stream.substr(i, end + terminator - i))};
      unsigned slot = 0;
      unsigned r = 0;
      unsigned g = 0;
      unsigned b = 0;
      if (std::sscanf(body.c_str(), "4;%u;rgb:%2x/%2x/%2x", &slot, &r, &g, &b) == 4) {
        token.kind = StreamToken::Kind::kPalette;
        token.slot = static_cast<int>(slot);
        token.rgb = r << 16 | g << 8 | b;
      }
      tokens.push_back(token);
      i = end + terminator;
    } else if (kind == '[') {
      std::size_t end = i + 2;
      while (end < stream.size() && (stream[end] < 0x40 || stream[end] > 0x7E)) ++end;
      if (end >= stream.size()) break;
      tokens.push_back({StreamToken::Kind::kControl, std::string(stream.substr(i, end + 1 - i))});
      i = end + 1;
    } else {
      // ESC with one byte (ESC =, ESC >) or a character set (ESC ( B).
      const std::size_t length = (kind == '(' || kind == ')') ? 3 : 2;
      if (i + length > stream.size()) break;
      tokens.push_back({StreamToken::Kind::kControl, std::string(stream.substr(i, length))});
      i += length;
    }
  }
  return tokens;
}

// The foreground and background of a cell as capture-pane -e shows them:
// "5;N" for palette colour N, "2;R;G;B" for a direct colour, "" for the
// default.
struct CellColors {
  std::string foreground;
  std::string background;
};

using CapturedLine = std::vector<std::pair<std::string, CellColors>>;

// The cells of one captured line: each character (as UTF-8) with its colours.
// capture-pane -e sets colours only where they change, across lines too:
// `current` carries them from one line to the next.
CapturedLine ParseCapturedLine(std::string_view line, CellColors& current) {
  CapturedLine cells;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      const std::size_t end = line.find('m', i);
      if (end == std::string_view::npos) break;
      std::vector<std::string> parameters;
      std::stringstream text{std::string(line.substr(i + 2, end - i - 2))};
      for (std::string p; std::getline(text, p, ';');) parameters.push_back(p);
      if (parameters.empty()) parameters.push_back("0");
      for (std::size_t p = 0; p < parameters.size(); ++p) {
        const std::string& code = parameters[p];
        if (code == "0") {
          current = {};
        } else if (code == "39") {
          current.foreground.clear();
        } else if (code == "49") {
          current.background.clear();
        } else if ((code == "38" || code == "48") && p + 1 < parameters.size()) {
          const std::size_t count = parameters[p + 1] == "5" ? 2 : 4;
          std::string colour = parameters[p + 1];
          for (std::size_t k = 2; k <= count && p + k < parameters.size(); ++k) {
            colour += ";" + parameters[p + k];
          }
          (code == "38" ? current.foreground : current.background) = colour;
          p += count;
        } else if (code.size() == 2 && (code[0] == '3' || code[0] == '4') && code[1] >= '0' &&
                   code[1] <= '7') {
          (code[0] == '3' ? current.foreground : current.background) = "5;" + code.substr(1);
        } else if (code.size() == 2 && (code[0] == '9') && code[1] >= '0' && code[1] <= '7') {
          current.foreground = "5;" + std::to_string(8 + (code[1] - '0'));
        } else if (code.size() == 3 && code.rfind("10", 0) == 0) {
          current.background = "5;" + std::to_string(8 + (code[2] - '0'));
        }
      }
      i = end + 1;
      continue;
    }
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(line[i]);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    cells.push_back({std::string(line.substr(i, length)), current});
    i += length;
  }
  return cells;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<CapturedLine> ParseCapture(const std::string& text) {
  std::vector<CapturedLine> lines;
  CellColors current;
  for (const std::string& line : Lines(text)) lines.push_back(ParseCapturedLine(line, current));
  return lines;
}

// The two pixels a picture cell shows, upper and lower, by its character:
// nullopt for a character that is not one of the picture's.
std::optional<std::pair<std::string, std::string>> CellPixels(
    const std::pair<std::string, CellColors>& cell) {
  const auto& [glyph, colors] = cell;
  if (glyph == "\u2580") return std::pair(colors.foreground, colors.background);
  if (glyph == "\u2584") return std::pair(colors.background, colors.foreground);
  if (glyph == "\u2588") return std::pair(colors.foreground, colors.foreground);
  if (glyph == " ") return std::pair(colors.background, colors.background);
  return std::nullopt;
}

// The notice as the program writes it (lines 1-7 and 22-25, with their
// accents), as the terminal shows it.
const std::vector<std::pair<int, std::string>> kNoticeLines = {
    {0, "ZELTRAN v 0.9"},
    {2, "Attention,"},
    {3, "  Le Hasard s'exprime \u00E0 travers ce logiciel et votre inconscient"},
    {4, "  risque d'\u00EAtre marqu\u00E9 par son message. Seuls de nombreux essais"},
    {5, "  de ce programme, pratiqu\u00E9s \u00E0 vos riques et p\u00E9rils, pourront"},
    {6, "  montrer le caract\u00E8re b\u00E9n\u00E9fique ou mal\u00E9fique de ses effets."},
    {21, "Une carte VGA est n\u00E9cessaire au bon fonctionnement de ce programme."},
    {22, "- Pour changer de sc\u00E8ne ou pour interrompre un calcul: touche quelconque."},
    {23, "- Pour sortir: ESC"},
    {24, "- Pour faire une pause: touche Pause                             (have fun !)"},
};

struct StartOptions {
  std::vector<std::string> arguments;
  std::string term = "xterm-256color";
  // Variables for the program besides TERM (COLORTERM, XTERM_VERSION are
  // otherwise unset, whatever the tests' own environment holds).
  std::vector<std::string> environment;
  int columns = 200;
  int rows = 60;
  bool stderr_to_file = true;
  // As an interactive shell runs it: in a process group of its own, which a
  // stop really stops; the wrapper notes the modes while it is stopped and
  // goes on with `fg` once the test asks.
  bool job_control = false;
};

// A pane of its own tmux server, running zeltran through a wrapper script
// that notes the terminal modes before and after, waits until pipe-pane
// has attached, and records the exit code.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand("command -v tmux").output.empty()) {
      if (std::getenv("CI") != nullptr) FAIL() << "CI lacks tmux";
      GTEST_SKIP() << "needs tmux";
    }
    ASSERT_TRUE(fs::exists(kZeltran)) << kZeltran;
  }

  void TearDown() override {
    // The server goes, and with it the pane and anything still running in it.
    Tmux("kill-server");
  }

  void Start(const StartOptions& options) {
    const fs::path wrapper = dir_.path() / "wrapper.sh";
    std::string command = ShellQuote(kZeltran) + " --seed 1";
    for (const std::string& argument : options.arguments) command += " " + ShellQuote(argument);
    std::ofstream(wrapper) << "#!/bin/bash\n"
                           << (options.job_control ? "set -m\n" : "") << "cd "
                           << ShellQuote(dir_.path().string()) << "\n"
                           << "trap 'echo hangup >> hangup.txt' HUP\n"
                           << "stty -a > stty.tmp && mv stty.tmp stty-before.txt\n"
                           << "while [ ! -e go ]; do sleep 0.02; done\n"
                           << "sh -c 'echo $$ > pid.txt; exec \"$@\"' zeltran " << command
                           << (options.stderr_to_file ? " 2> stderr.txt" : "") << "\n"
                           << "status=$?\n"
                           // Stopped by SIGTSTP: no loop around `fg`, since bash
                           // leaves loops when a job of theirs stops.
                           << "resume() {\n"
                           << "  stty -a > stty.tmp && mv stty.tmp stty-stopped.txt\n"
                           << "  while [ ! -e resume ]; do sleep 0.02; done\n"
                           << "  rm -f resume stty-stopped.txt\n"
                           << "  fg > /dev/null\n"
                           << "  status=$?\n"
                           << "  if [ $status = 148 ]; then resume; fi\n"
                           << "}\n"
                           << "if [ $status = 148 ]; then resume; fi\n"
                           // The modes first: a test that has seen the exit
                           // status reads them at once.
                           << "stty -a > stty.tmp && mv stty.tmp stty-after.txt\n"
                           << "echo $status > exit.tmp && mv exit.tmp exit.txt\n"
                           << "exec sleep 600\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    std::string pane_command = "env -u TMUX -u COLORTERM -u XTERM_VERSION TERM=" + options.term;
    for (const std::string& variable : options.environment)
      pane_command += " " + ShellQuote(variable);
    pane_command += " " + ShellQuote(wrapper.string());
    ASSERT_TRUE(Tmux("-f /dev/null new-session -d -s zeltran -x " +
                     std::to_string(options.columns) + " -y " + std::to_string(options.rows) + " " +
                     ShellQuote(pane_command))
                    .ok);
    ASSERT_TRUE(
        Tmux("pipe-pane -o -t zeltran " + ShellQuote("cat >> " + ShellQuote(raw_path().string())))
            .ok);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir_.path() / "stty-before.txt"); }, 10s));
    std::ofstream(dir_.path() / "go") << "";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir_.path() / "pid.txt"); }, 10s));
  }

  void StartAtNotice(StartOptions options = {}) {
    Start(options);
    ASSERT_TRUE(WaitUntil([&] { return Capture().find("(have fun !)") != std::string::npos; }, 30s))
        << "no notice; stderr: " << Stderr() << "\n"
        << Capture();
  }

  CommandResult Tmux(const std::string& arguments) const {
    // The server's socket lies in the test's own folder: a name made of the
    // process id alone is taken again once ids wrap, and a server left over
    // from a test that was killed would still answer to it.
    return RunCommand("tmux -S " + ShellQuote((dir_.path() / "tmux.socket").string()) + " " +
                      arguments);
  }
  std::string Capture(bool escapes = false) const {
    return Tmux(std::string("capture-pane -p -t zeltran") + (escapes ? " -e -N" : "")).output;
  }
  std::string Display(const std::string& format) const {
    std::string value = Tmux("display-message -p -t zeltran " + ShellQuote(format)).output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  void Keys(const std::string& keys) const { ASSERT_TRUE(Tmux("send-keys -t zeltran " + keys).ok); }

  fs::path raw_path() const { return dir_.path() / "raw.bin"; }
  std::string Raw() const { return ReadFile(raw_path()); }
  std::size_t RawSize() const {
    std::error_code error;
    const auto size = fs::file_size(raw_path(), error);
    return error ? 0 : static_cast<std::size_t>(size);
  }
  // The terminal modes that `stty -a` wrote to `file`, without the size,
  // which a resize changes.
  std::string Modes(const std::string& file) const {
    const std::string text = ReadFile(dir_.path() / file);
    EXPECT_NE(text.find("icanon"), std::string::npos) << file << ": " << text;
    const std::size_t rows = text.find("rows ");
    const std::size_t columns_end = text.find(';', text.find("columns ", rows));
    if (rows == std::string::npos || columns_end == std::string::npos) return text;
    return text.substr(0, rows) + text.substr(columns_end + 1);
  }
  std::string Stderr() const { return ReadFile(dir_.path() / "stderr.txt"); }
  pid_t Pid() const { return static_cast<pid_t>(std::stol(ReadFile(dir_.path() / "pid.txt"))); }

  std::optional<int> WaitForExit(std::chrono::milliseconds timeout) const {
    const fs::path exit_path = dir_.path() / "exit.txt";
    if (!WaitUntil([&] { return fs::exists(exit_path); }, timeout)) return std::nullopt;
    return std::stoi(ReadFile(exit_path));
  }

  void ExpectExit(int code) const {
    const auto exit_code = WaitForExit(30s);
    ASSERT_TRUE(exit_code.has_value()) << "still running; screen:\n" << Capture();
    EXPECT_EQ(*exit_code, code) << "stderr: " << Stderr();
  }

  // The terminal as it was: the same modes, the cursor shown, the normal
  // screen, and the end of the stream resetting what the program changed.
  void ExpectRestored() const {
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir_.path() / "stty-after.txt"); }, 10s));
    EXPECT_EQ(Modes("stty-after.txt"), Modes("stty-before.txt"));
    EXPECT_EQ(Display("#{cursor_flag} #{alternate_on}"), "1 0");
    const std::string raw = Raw();
    const std::size_t last_palette = raw.rfind("\x1b]4;");
    if (last_palette != std::string::npos) {
      // After the program's last palette change, the terminal's own reset.
      EXPECT_NE(raw.find("\x1b]104", last_palette), std::string::npos) << "no palette reset";
    }
    const std::size_t hidden = raw.rfind("\x1b[?25l");
    const std::size_t shown = raw.rfind("\x1b[?25h");
    EXPECT_TRUE(shown != std::string::npos && (hidden == std::string::npos || shown > hidden));
    const std::size_t alternate = raw.rfind("\x1b[?1049h");
    const std::size_t normal = raw.rfind("\x1b[?1049l");
    EXPECT_TRUE(alternate != std::string::npos && normal != std::string::npos &&
                normal > alternate);
  }

  // The picture on screen: the border's colour (the top left cell's), the
  // cells that show pixels of another colour (half blocks, full blocks or
  // spaces), the columns they span and their colours; and whether every
  // other cell is a space on the border's colour.
  struct PictureCells {
    std::string border;
    int cells = 0;
    int first_column = -1;
    int last_column = -1;
    std::set<std::string> colors;
    bool border_elsewhere = true;
  };
  PictureCells Picture() const {
    PictureCells picture;
    const std::vector<CapturedLine> lines = ParseCapture(Capture(true));
    if (lines.empty() || lines[0].empty()) return picture;
    picture.border = lines[0][0].second.background;
    for (const CapturedLine& cells : lines) {
      for (std::size_t column = 0; column < cells.size(); ++column) {
        const auto pixels = CellPixels(cells[column]);
        if (pixels && pixels->first == picture.border && pixels->second == picture.border) {
          continue;
        }
        if (!pixels) {
          picture.border_elsewhere = false;
          continue;
        }
        ++picture.cells;
        const int c = static_cast<int>(column);
        if (picture.first_column < 0 || c < picture.first_column) picture.first_column = c;
        picture.last_column = std::max(picture.last_column, c);
        picture.colors.insert(pixels->first);
        picture.colors.insert(pixels->second);
      }
    }
    return picture;
  }
  // Every cell of the pane, outside the columns from `first` to `last`, is a
  // space on `color`.
  bool OnlySpacesOutside(int first, int last, const std::string& color) const {
    const std::vector<CapturedLine> lines = ParseCapture(Capture(true));
    if (lines.size() != 60) return false;
    for (const CapturedLine& cells : lines) {
      if (cells.size() != 200) return false;
      for (std::size_t column = 0; column < cells.size(); ++column) {
        const int c = static_cast<int>(column);
        if (c >= first && c <= last) continue;
        if (cells[column].first != " " || cells[column].second.background != color) return false;
      }
    }
    return true;
  }

  // Waits until the stream written since `from` holds at least `count`
  // palette changes, and returns its tokens.
  std::vector<StreamToken> PaletteChangesAfter(std::size_t from, int count) const {
    std::vector<StreamToken> tokens;
    WaitUntil(
        [&] {
          tokens = Tokenize(std::string_view(Raw()).substr(std::min(from, RawSize())));
          return std::count_if(tokens.begin(), tokens.end(), [](const StreamToken& t) {
                   return t.kind == StreamToken::Kind::kPalette;
                 }) >= count;
        },
        30s);
    return tokens;
  }

  // Waits until the program has stopped writing: after Pause, the stream
  // stays as it is for a good many frames.
  bool WaitUntilStill() const {
    std::size_t size = 0;
    return WaitUntil(
        [&] {
          const std::size_t now = RawSize();
          const bool still = now == size;
          size = now;
          if (still) std::this_thread::sleep_for(300ms);
          return still && RawSize() == now;
        },
        30s);
  }

  // From the notice: a key, and the picture is being drawn: half blocks,
  // and more than the black of the empty picture.
  void ToDrawing() {
    Keys("Space");
    ASSERT_TRUE(WaitUntil(
        [&] {
          const PictureCells picture = Picture();
          return picture.cells > 1000 && picture.colors.size() >= 3;
        },
        30s))
        << Capture();
  }
  // The drawing ends by itself and the rotation follows: the stream, after
  // more cells, is nothing but palette changes for a while.
  void ToRotating(std::size_t from = 0) {
    ASSERT_TRUE(WaitForPaletteOnly(from, 60, [](std::uint32_t) { return true; })) << "no rotation";
  }
  // A key ends the rotation; the sweep runs once the palette changes are all
  // black, grey and white for a while.
  void ToSweeping() {
    const std::size_t from = RawSize();
    Keys("b");
    ASSERT_TRUE(WaitForPaletteOnly(from, 40, IsSweepColor, false)) << "no sweep";
  }
  static bool IsSweepColor(std::uint32_t rgb) {
    return rgb == 0x000000 || rgb == 0x828282 || rgb == 0xFFFFFF;
  }

  // Waits until the stream written since `from` (after cells were written
  // there, with `after_cells`) holds `count` palette changes in a row, each
  // passing `accept`, with nothing else in between.
  bool WaitForPaletteOnly(std::size_t from, int count,
                          const std::function<bool(std::uint32_t)>& accept,
                          bool after_cells = true) const {
    return WaitUntil(
        [&] {
          const std::string raw = Raw();
          int run = 0;
          bool cells_seen = !after_cells;
          for (const StreamToken& token :
               Tokenize(std::string_view(raw).substr(std::min(from, raw.size())))) {
            if (token.kind == StreamToken::Kind::kText) cells_seen = true;
            const bool fits = token.kind == StreamToken::Kind::kPalette && accept(token.rgb);
            run = fits && cells_seen ? run + 1 : 0;
            if (run >= count) return true;
          }
          return false;
        },
        30s);
  }

  ScratchDirectory dir_;
};

TEST_F(TerminalTest, NoticePictureRotationSweepNextSceneAndEscape) {
  StartAtNotice();
  const std::vector<std::string> screen = Lines(Capture());
  ASSERT_GE(screen.size(), 42u);
  // The 80 x 25 screen centred in the 200 x 60 pane: columns 60.., rows 17..
  for (const auto& [row, text] : kNoticeLines) {
    const std::string& line = screen[static_cast<std::size_t>(17 + row)];
    EXPECT_EQ(line.substr(0, 60), std::string(60, ' ')) << row;
    EXPECT_EQ(line.substr(60, text.size()), text) << row;
  }
  // The cursor right after "(have fun !)"; light grey on black.
  EXPECT_EQ(Display("#{cursor_x} #{cursor_y} #{cursor_flag}"), "137 41 1");
  const auto first_row = ParseCapture(Capture(true))[17];
  ASSERT_GT(first_row.size(), 60u);
  EXPECT_EQ(first_row[60].first, "Z");
  EXPECT_EQ(first_row[60].second.foreground, "5;7");
  EXPECT_EQ(first_row[60].second.background, "5;0");

  // A key: the picture in half blocks over the largest 4:3 area, centred,
  // its cells naming palette slots from 16 up.
  ToDrawing();
  ASSERT_TRUE(WaitUntil([&] { return Picture().cells == 160 * 60; }, 30s)) << Picture().cells;
  const PictureCells picture = Picture();
  EXPECT_EQ(picture.first_column, 20);
  EXPECT_EQ(picture.last_column, 179);
  for (const std::string& color : picture.colors) {
    ASSERT_EQ(color.rfind("5;", 0), 0u) << color;
    EXPECT_GE(std::stoi(color.substr(2)), 16) << color;
  }
  EXPECT_GE(picture.colors.size(), 5u);
  EXPECT_TRUE(picture.border_elsewhere);
  // The seed in the title, where it leaves the PC's screen alone.
  EXPECT_EQ(Display("#{pane_title}"), "ZELTRAN - seed 0x00000001");

  ToRotating();
  ToSweeping();
  // Another key: the next scene is drawn (cells are written again), and
  // rotates when drawn.
  const std::size_t before_next = RawSize();
  Keys("c");
  ToRotating(before_next);
  ToSweeping();
  Keys("Escape");
  ExpectExit(0);
  ExpectRestored();
  EXPECT_EQ(Stderr(), "");
  // The title from before is back.
  EXPECT_NE(Display("#{pane_title}").find("ZELTRAN"), 0u);
}

// While rotating, the terminal gets palette changes and nothing else: no cell
// is redrawn. Each change of the ten registers is one short run of palette
// sequences, and every run permutes the scene's colours among its slots.
// Where the terminal can change its palette, a rotation step changes palette
// slots and nothing else: under an xterm-256color description, and under
// Debian's XTerm, whose TERM=xterm undersells it.
struct PaletteCase {
  std::string term;
  std::vector<std::string> environment;
  std::string name;
  friend void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.name; }
};

class TerminalPaletteTest : public TerminalTest,
                            public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(TerminalPaletteTest, RotationIsPaletteChangesOnly) {
  StartOptions options;
  options.term = GetParam().term;
  options.environment = GetParam().environment;
  StartAtNotice(options);
  ToDrawing();
  ToRotating();
  const std::size_t from = RawSize();
  const auto started = SteadyClock::now();
  const std::vector<StreamToken> tokens = PaletteChangesAfter(from, 10 * 140);
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
  const std::size_t bytes = RawSize() - from;

  std::map<int, std::uint32_t> slots;  // the terminal's palette as the stream sets it
  std::vector<std::uint32_t> first_colors;
  int steps = 0;
  int previous_slot = 1 << 30;
  const auto step_ended = [&] {
    std::vector<std::uint32_t> colors;
    for (const auto& [slot, rgb] : slots) colors.push_back(rgb);
    std::sort(colors.begin(), colors.end());
    if (first_colors.empty()) {
      first_colors = colors;
    } else if (colors.size() == first_colors.size()) {
      EXPECT_EQ(colors, first_colors) << "step " << steps << " is not a rotation";
    }
    ++steps;
  };
  bool first = true;
  for (const StreamToken& token : tokens) {
    ASSERT_EQ(token.kind, StreamToken::Kind::kPalette) << "not a palette change: " << token.bytes;
    EXPECT_GE(token.slot, 16);
    // A step writes its slots in ascending order; a lower slot starts the next.
    if (token.slot <= previous_slot && !first) step_ended();
    first = false;
    previous_slot = token.slot;
    slots[token.slot] = token.rgb;
  }
  EXPECT_EQ(slots.size(), 10u) << "the ten colour registers";
  EXPECT_GE(steps, 100);
  std::printf(
      "[ rate     ] %s: %d palette steps in %.2f s: %.1f steps/s, %.0f bytes/s, %.0f "
      "bytes/step\n",
      GetParam().name.c_str(), steps, seconds, steps / seconds,
      static_cast<double>(bytes) / seconds, static_cast<double>(bytes) / steps);
  RecordProperty("steps_per_second", std::to_string(steps / seconds));
  Keys("-H 1c");  // Ctrl+backslash: Break
  ExpectExit(255);
  ExpectRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TerminalPaletteTest,
    ::testing::Values(PaletteCase{"xterm-256color", {}, "Xterm256"},
                      PaletteCase{"xterm-256color", {"COLORTERM=truecolor"}, "Xterm256Truecolor"},
                      PaletteCase{"xterm", {"XTERM_VERSION=XTerm(379)"}, "XTermItself"}),
    [](const auto& info) { return info.param.name; });

// The terminal starts at the original pace: every palette change puts one of
// the scene's ten colours into a slot. At the gentle pace the colours fade
// from step to step, so the slots take the colours in between too.
class TerminalPaceTest : public TerminalTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TerminalPaceTest, ShowsThePace) {
  const bool gentle = GetParam();
  StartOptions options;
  if (gentle) options.arguments = {"--pace", "gentle"};
  StartAtNotice(options);
  ToDrawing();
  const std::vector<StreamToken> tokens = PaletteChangesAfter(RawSize(), 200);
  std::set<std::uint32_t> colours;
  for (const StreamToken& token : tokens) {
    if (token.kind == StreamToken::Kind::kPalette) colours.insert(token.rgb);
  }
  if (gentle) {
    EXPECT_GT(colours.size(), 10u);
  } else {
    EXPECT_EQ(colours.size(), 10u);
  }
  Keys("-H 1c");
  ExpectExit(255);
}

INSTANTIATE_TEST_SUITE_P(Terminal, TerminalPaceTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Gentle" : "Default");
});

// The terminal as a byte stream builds it: cursor moves, colours and the
// picture's characters, enough to follow what the program writes in
// graphics mode. Colours are named as capture-pane -e names them.
class StreamScreen {
 public:
  StreamScreen(int columns, int rows)
      : columns_(columns), cells_(static_cast<std::size_t>(columns * rows)) {}

  struct Write {
    bool changed = false;          // the cell's two pixels differ from before
    bool redundant_color = false;  // a colour set to what it already was
  };

  // Applies `stream`; `on_write` sees each cell written.
  void Apply(std::string_view stream, const std::function<void(const Write&)>& on_write) {
    for (const StreamToken& token : Tokenize(stream)) {
      if (token.kind == StreamToken::Kind::kControl) {
        Control(token.bytes);
      } else if (token.kind == StreamToken::Kind::kText) {
        Text(token.bytes, on_write);
      }
    }
  }

  std::optional<std::pair<std::string, std::string>> Pixels(int row, int column) const {
    return CellPixels(cells_[static_cast<std::size_t>(row * columns_ + column)]);
  }

 private:
  static std::vector<std::string> Parameters(std::string_view body, char separator) {
    std::vector<std::string> parameters;
    std::stringstream text{std::string(body)};
    for (std::string p; std::getline(text, p, separator);) parameters.push_back(p);
    return parameters;
  }

  void Control(const std::string& bytes) {
    if (bytes.size() < 3 || bytes[1] != '[') return;
    const char final = bytes.back();
    const std::string_view body(bytes.data() + 2, bytes.size() - 3);
    if (final == 'H') {
      const auto p = Parameters(body, ';');
      row_ = (p.size() > 0 && !p[0].empty() ? std::stoi(p[0]) : 1) - 1;
      column_ = (p.size() > 1 && !p[1].empty() ? std::stoi(p[1]) : 1) - 1;
    } else if (final == 'm') {
      Sgr(body);
    }
  }

  void Sgr(std::string_view body) {
    std::vector<std::string> groups = Parameters(body, ';');
    if (groups.empty()) groups.push_back("0");
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // ITU T.416's colon form: 38:2::R:G:B, or 38:5:N.
      if (groups[g].find(':') != std::string::npos) {
        const auto p = Parameters(groups[g], ':');
        if (p.size() >= 3 && p[1] == "5") SetColor(p[0], "5;" + p[2]);
        if (p.size() >= 6 && p[1] == "2") SetColor(p[0], "2;" + p[3] + ";" + p[4] + ";" + p[5]);
        continue;
      }
      const std::string& code = groups[g];
      if (code.empty() || code == "0") {
        foreground_.clear();
        background_.clear();
      } else if ((code == "38" || code == "48") && g + 2 < groups.size() && groups[g + 1] == "5") {
        SetColor(code, "5;" + groups[g + 2]);
        g += 2;
      } else if ((code == "38" || code == "48") && g + 4 < groups.size() && groups[g + 1] == "2") {
        SetColor(code, "2;" + groups[g + 2] + ";" + groups[g + 3] + ";" + groups[g + 4]);
        g += 4;
      } else if (code.size() == 2 && (code[0] == '3' || code[0] == '4') && code[1] <= '7') {
        SetColor(code[0] == '3' ? "38" : "48", "5;" + code.substr(1));
      }
    }
  }

  void SetColor(const std::string& which, const std::string& color) {
    std::string& current = which == "38" ? foreground_ : background_;
    if (current == color) redundant_color_ = true;
    current = color;
  }

  void Text(const std::string& bytes, const std::function<void(const Write&)>& on_write) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      const std::string glyph = bytes.substr(i, length);
      i += length;
      if (lead < 0x20) continue;  // shift-in and the like
      if (column_ >= columns_ || row_ < 0) continue;
      auto& cell = cells_[static_cast<std::size_t>(row_ * columns_ + column_)];
      const auto before = CellPixels(cell);
      cell = {glyph, {foreground_, background_}};
      on_write({before != CellPixels(cell), redundant_color_});
      redundant_color_ = false;
      ++column_;
    }
  }

  int columns_;
  std::vector<std::pair<std::string, CellColors>> cells_;
  int row_ = 0;
  int column_ = 0;
  std::string foreground_;
  std::string background_;
  bool redundant_color_ = false;
};

// Where the colours live in the cells (no palette slots to change), a step of
// the rotation rewrites only the cells whose colours it changed, and sets a
// colour only where a run of cells needs it.
struct CellColorCase {
  std::string term;
  std::vector<std::string> environment;
  std::vector<std::string> arguments;
  std::string form;          // how the stream sets a direct background ("" for none)
  std::string color_prefix;  // how capture-pane names the picture's colours
  int fewest_color = 0;      // and their range, for indexed colours
  int most_color = 0;
  std::string name;
  friend void PrintTo(const CellColorCase& c, std::ostream* os) { *os << c.name; }
};

class TerminalCellColorTest : public TerminalTest,
                              public ::testing::WithParamInterface<CellColorCase> {};

TEST_P(TerminalCellColorTest, ARotationStepRewritesOnlyChangedCells) {
  const CellColorCase& c = GetParam();
  StartOptions options;
  options.term = c.term;
  options.environment = c.environment;
  options.arguments = c.arguments;
  StartAtNotice(options);
  ToDrawing();
  ASSERT_TRUE(WaitUntil([&] { return Picture().cells == 160 * 60; }, 30s)) << Picture().cells;
  // A while of rotation, then Pause: the picture holds still.
  const std::size_t from = RawSize();
  const auto started = SteadyClock::now();
  ASSERT_TRUE(WaitUntil([&] { return RawSize() - from > 400'000; }, 30s));
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
  std::printf("[ rate     ] %s: %.0f bytes/s\n", c.name.c_str(),
              static_cast<double>(RawSize() - from) / seconds);
  Keys("C-s");
  ASSERT_TRUE(WaitUntilStill());
  const std::string raw = Raw();
  for (const StreamToken& token : Tokenize(raw)) {
    ASSERT_NE(token.kind, StreamToken::Kind::kPalette) << token.bytes;
  }
  if (!c.form.empty()) {
    EXPECT_NE(raw.find(c.form), std::string::npos) << "no " << c.form;
  }
  EXPECT_EQ(raw.find(c.form == "48;2;" ? "48:2:" : "48;2;"), std::string::npos);
  // From the switch to graphics on (the cursor hidden after the notice):
  // the first frame writes every cell, each frame ends with a reset, and
  // after the first every written cell changes.
  const std::size_t notice = raw.find("(have fun !)");
  ASSERT_NE(notice, std::string::npos);
  const std::size_t graphics = raw.find("\x1b[?25l", notice);
  ASSERT_NE(graphics, std::string::npos);
  StreamScreen screen(200, 60);
  int first_frame_cells = 0;
  int unchanged = 0;
  int redundant = 0;
  int rewritten = 0;
  std::size_t position = graphics;
  // The first frame: up to its closing reset.
  const std::size_t first_end =
      raw.find("\x1b[m", graphics) != std::string::npos
          ? std::min(raw.find("\x1b[m", graphics), raw.find("\x1b(B\x1b[m", graphics))
          : std::string::npos;
  ASSERT_NE(first_end, std::string::npos);
  screen.Apply(std::string_view(raw).substr(position, first_end - position),
               [&](const StreamScreen::Write&) { ++first_frame_cells; });
  EXPECT_EQ(first_frame_cells, 200 * 60);
  position = first_end;
  screen.Apply(std::string_view(raw).substr(position), [&](const StreamScreen::Write& write) {
    ++rewritten;
    if (!write.changed) ++unchanged;
    if (write.redundant_color) ++redundant;
  });
  EXPECT_EQ(unchanged, 0) << "of " << rewritten << " cells written";
  EXPECT_EQ(redundant, 0) << "colours set again to what they were";
  EXPECT_GT(rewritten, 9600) << "no rotation";
  // The stream builds what the terminal shows.
  const std::vector<CapturedLine> shown = ParseCapture(Capture(true));
  ASSERT_EQ(shown.size(), 60u);
  int differing = 0;
  for (int row = 0; row < 60; ++row) {
    ASSERT_EQ(shown[static_cast<std::size_t>(row)].size(), 200u) << row;
    for (int column = 0; column < 200; ++column) {
      if (CellPixels(shown[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]) !=
          screen.Pixels(row, column)) {
        ++differing;
      }
    }
  }
  EXPECT_EQ(differing, 0);
  const PictureCells picture = Picture();
  EXPECT_EQ(picture.cells, 160 * 60);
  EXPECT_TRUE(picture.border_elsewhere);
  for (const std::string& color : picture.colors) {
    ASSERT_EQ(color.rfind(c.color_prefix, 0), 0u) << color;
    if (c.color_prefix == "5;") {
      EXPECT_GE(std::stoi(color.substr(2)), c.fewest_color) << color;
      EXPECT_LE(std::stoi(color.substr(2)), c.most_color) << color;
    }
  }
  Keys("-H 1c");
  ExpectExit(255);
  ExpectRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TerminalCellColorTest,
    ::testing::Values(
        // tmux's own: direct colour through tmux-direct's colon form.
        CellColorCase{"tmux-256color", {}, {}, "48:2:", "2;", 0, 0, "Tmux256"},
        // COLORTERM: the semicolon form that it promises.
        CellColorCase{
            "tmux-256color", {"COLORTERM=truecolor"}, {}, "48;2;", "2;", 0, 0, "Tmux256Truecolor"},
        // No direct sibling: the nearest of the 256, unless COLORTERM says
        // more.
        CellColorCase{"screen-256color", {}, {}, "", "5;", 16, 255, "Screen256"},
        CellColorCase{
            "screen-256color", {"COLORTERM=24bit"}, {}, "48;2;", "2;", 0, 0, "Screen256Truecolor"},
        // Eight colours: the nearest of the theme's eight, unless COLORTERM
        // says more.
        CellColorCase{"xterm", {}, {}, "", "5;", 0, 7, "Xterm8"},
        CellColorCase{"xterm", {"COLORTERM=truecolor"}, {}, "48;2;", "2;", 0, 0, "Xterm8Truecolor"},
        CellColorCase{"xterm-256color",
                      {},
                      {"--terminal-colors", "truecolor"},
                      "48:2:",
                      "2;",
                      0,
                      0,
                      "Xterm256Asked"}),
    [](const auto& info) { return info.param.name; });

// The whole pane is the PC's screen: the notice's black around it, and the
// border's black around the picture, never the terminal's own background.
TEST_F(TerminalTest, TheMarginsAreThePcsBlack) {
  StartOptions options;
  options.term = "tmux-256color";  // no bce: every cell is written, and capture-pane sees it
  StartAtNotice(options);
  const std::vector<CapturedLine> notice = ParseCapture(Capture(true));
  ASSERT_EQ(notice.size(), 60u);
  const std::string black = "2;0;0;8";  // (0, 0, 0), lifted off the theme's numbers
  EXPECT_EQ(notice[17][60].second.background, black);
  EXPECT_TRUE(OnlySpacesOutside(60, 139, black));
  ToDrawing();
  ASSERT_TRUE(WaitUntil([&] { return Picture().cells == 160 * 60; }, 30s)) << Picture().cells;
  EXPECT_EQ(Picture().border, black);
  EXPECT_TRUE(OnlySpacesOutside(20, 179, black));
  Keys("-H 1c");
  ExpectExit(255);
  ExpectRestored();
}

enum class Phase { kNotice, kDrawing, kRotating, kSweeping, kPaused };

struct SignalCase {
  Phase phase;
  int signal_number;

  // The case's name, as ctest lists it: the phase and the signal.
  std::string Name() const {
    const char* const phases[] = {"Notice", "Drawing", "Rotating", "Sweeping", "Paused"};
    const char* const signal_name = signal_number == SIGTERM  ? "Term"
                                    : signal_number == SIGINT ? "Int"
                                                              : "Hup";
    return std::string(phases[static_cast<int>(phase)]) + signal_name;
  }
  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.Name(); }
};

class TerminalSignalTest : public TerminalTest, public ::testing::WithParamInterface<SignalCase> {};

// SIGTERM, SIGINT and SIGHUP act as a break in every phase.
TEST_P(TerminalSignalTest, EndsWithBreakCodeAndARestoredTerminal) {
  const auto [phase, signal_number] = GetParam();
  StartAtNotice();
  if (phase != Phase::kNotice) ToDrawing();
  if (phase == Phase::kRotating || phase == Phase::kSweeping) ToRotating();
  if (phase == Phase::kSweeping) ToSweeping();
  // Held: the drawing has stopped (a signal that came before the pause
  // took hold would not test the pause).
  if (phase == Phase::kPaused) {
    Keys("C-s");
    ASSERT_TRUE(WaitUntilStill()) << "the drawing went on after Ctrl+S";
  }
  ASSERT_EQ(kill(Pid(), signal_number), 0);
  ExpectExit(255);
  ExpectRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TerminalSignalTest,
    ::testing::Values(SignalCase{Phase::kNotice, SIGTERM}, SignalCase{Phase::kDrawing, SIGTERM},
                      SignalCase{Phase::kRotating, SIGTERM}, SignalCase{Phase::kSweeping, SIGTERM},
                      SignalCase{Phase::kPaused, SIGTERM}, SignalCase{Phase::kRotating, SIGINT},
                      SignalCase{Phase::kSweeping, SIGHUP}),
    [](const auto& info) { return info.param.Name(); });

// A terminal that stops reading (a frozen SSH session; here the tmux server
// stopped) until its output queue is full, then SIGTERM: the end has a time
// limit, so the process ends within two seconds, and the terminal, once it
// reads again, gets the restore in place of the frames it never took.
TEST_F(TerminalTest, EndsInTimeWhenTheTerminalStopsReading) {
  StartOptions options;
  options.arguments = {"--terminal-colors", "truecolor"};  // a stream that fills the queue
  StartAtNotice(options);
  ToDrawing();
  const std::string pane_tty = Display("#{pane_tty}");
  const pid_t server = static_cast<pid_t>(std::stol(Display("#{pid}")));
  const int tty = open(pane_tty.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0) << pane_tty;
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  struct Continue {
    pid_t server;
    int tty;
    ~Continue() {
      kill(server, SIGCONT);
      close(tty);
    }
  } const go_on{server, tty};
  // The queue is full once the terminal takes no more.
  ASSERT_TRUE(WaitUntil(
      [&] {
        pollfd output{tty, POLLOUT, 0};
        return poll(&output, 1, 0) == 0;
      },
      10s))
      << "the terminal's queue never filled";
  const auto signalled = SteadyClock::now();
  ASSERT_EQ(kill(Pid(), SIGTERM), 0);
  const auto exit_code = WaitForExit(2s);
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - signalled).count();
  ASSERT_TRUE(exit_code.has_value()) << "still running " << seconds << " s after SIGTERM";
  std::printf("[ ended    ] %.2f s after SIGTERM\n", seconds);
  EXPECT_EQ(*exit_code, 255) << "stderr: " << Stderr();
  ASSERT_EQ(kill(server, SIGCONT), 0);
  ASSERT_TRUE(WaitUntil([&] { return Display("#{cursor_flag} #{alternate_on}") == "1 0"; }, 10s));
  ExpectRestored();
}

TEST_F(TerminalTest, CtrlCIsAKeyAndCtrlBackslashBreaks) {
  StartAtNotice();
  // Ctrl+C is an ordinary key: it ends the notice.
  Keys("C-c");
  ASSERT_TRUE(WaitUntil([&] { return Picture().cells > 1000; }, 30s)) << Capture();
  Keys("'C-\\'");
  ExpectExit(255);
  ExpectRestored();
  EXPECT_EQ(Stderr(), "");
}

// A stop from outside (SIGTSTP, as a shell's Ctrl+Z would send it without
// raw mode) gives the terminal back as it was; `fg` takes it again and the
// picture is drawn anew. Ctrl+Z typed is the PC's key.
TEST_F(TerminalTest, StopsAndGoesOnWithThePictureDrawnAnew) {
  StartOptions options;
  options.job_control = true;
  StartAtNotice(options);
  Keys("C-z");
  ASSERT_TRUE(WaitUntil([&] { return Picture().cells > 1000; }, 30s)) << Capture();
  ASSERT_TRUE(WaitUntil([&] { return Picture().cells == 160 * 60; }, 30s)) << Picture().cells;
  const auto state = [&] { return ProcessState(Pid()); };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(kill(Pid(), SIGTSTP), 0);
    const fs::path stopped = dir_.path() / "stty-stopped.txt";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(stopped); }, 10s)) << Capture();
    EXPECT_EQ(state(), 'T');
    EXPECT_EQ(Modes("stty-stopped.txt"), Modes("stty-before.txt"));
    EXPECT_EQ(Display("#{cursor_flag} #{alternate_on}"), "1 0");
    // The palette slots back as the terminal had them.
    const std::string raw = Raw();
    const std::size_t last_palette = raw.rfind("\x1b]4;");
    ASSERT_NE(last_palette, std::string::npos);
    EXPECT_NE(raw.find("\x1b]104", last_palette), std::string::npos);
    const std::size_t before = RawSize();
    std::ofstream(dir_.path() / "resume") << "";
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Display("#{alternate_on}") == "1" && RawSize() > before &&
                 Picture().cells == 160 * 60;
        },
        30s))
        << Capture();
    EXPECT_NE(state(), 'T');
  }
  // It goes on rotating.
  EXPECT_TRUE(WaitForPaletteOnly(
      RawSize(), 60, [](std::uint32_t) { return true; }, false));
  Keys("-H 1c");
  ExpectExit(255);
  ExpectRestored();
  EXPECT_EQ(Stderr(), "");
}

// Stopped with SIGSTOP, which no program can see coming, and continued: the
// terminal is taken back and everything drawn anew (someone else may have
// had it meanwhile). And SIGTSTP where no shell's job control could ever
// continue a stop (the process group is orphaned): the terminal is given
// back and taken again at once, and the program goes on.
TEST_F(TerminalTest, TakesTheTerminalBackAfterAStopFromOutside) {
  StartAtNotice();
  ToDrawing();
  ToRotating();
  const auto redrawn_after = [&](std::size_t from) {
    return WaitUntil(
        [&] {
          int cells = 0;
          for (const StreamToken& token :
               Tokenize(std::string_view(Raw()).substr(std::min(from, RawSize())))) {
            if (token.kind == StreamToken::Kind::kText)
              cells += static_cast<int>(token.bytes.size());
          }
          return cells >= 160 * 60 && Picture().cells == 160 * 60;
        },
        30s);
  };
  for (const int signal_number : {SIGSTOP, SIGTSTP}) {
    SCOPED_TRACE(signal_number);
    const std::size_t before = RawSize();
    ASSERT_EQ(kill(Pid(), signal_number), 0);
    if (signal_number == SIGSTOP) {
      ASSERT_TRUE(WaitUntil([&] { return ProcessState(Pid()) == 'T'; }, 10s));
      ASSERT_EQ(kill(Pid(), SIGCONT), 0);
    }
    EXPECT_TRUE(redrawn_after(before)) << Capture();
    EXPECT_EQ(Display("#{alternate_on}"), "1");
  }
  // It goes on rotating.
  EXPECT_TRUE(WaitForPaletteOnly(
      RawSize(), 60, [](std::uint32_t) { return true; }, false));
  Keys("-H 1c");
  ExpectExit(255);
  ExpectRestored();
}

// A fatal signal on the program's thread, while the terminal's thread goes on
// writing the rotation: the handler restores the terminal there, and nothing
// the terminal's thread writes follows its restore.
TEST_F(TerminalTest, AFatalSignalOnTheProgramsThreadRestoresTheTerminal) {
  StartAtNotice();
  ToDrawing();
  ToRotating();
  const pid_t pid = Pid();
  pid_t program_thread = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    if (tid != pid) program_thread = tid;
  }
  ASSERT_NE(program_thread, 0);
  ASSERT_EQ(syscall(SYS_tgkill, pid, program_thread, SIGSEGV), 0);
  ExpectExit(128 + SIGSEGV);
  ExpectRestored();
}

TEST_F(TerminalTest, FollowsAResize) {
  StartAtNotice();
  ToDrawing();
  ASSERT_TRUE(Tmux("resize-window -t zeltran -x 120 -y 40").ok);
  // 120 x 40: 4:3 of 104 x 78 half-cell pixels, columns 8..111.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const PictureCells picture = Picture();
        return picture.cells == 104 * 39 && picture.first_column == 8 && picture.last_column == 111;
      },
      30s))
      << Capture();
  Keys("-H 1c");
  ExpectExit(255);
  ExpectRestored();
}

// The pane closes under the program: SIGHUP, and nothing to write to.
TEST_F(TerminalTest, EndsWhenTheTerminalGoesAway) {
  StartAtNotice();
  ToDrawing();
  ASSERT_TRUE(Tmux("kill-pane -t zeltran").ok);
  const auto exit_code = WaitForExit(30s);
  ASSERT_TRUE(exit_code.has_value()) << "still running without a terminal";
  EXPECT_EQ(*exit_code, 255);
}

TEST_F(TerminalTest, ATerminalTooSmallGetsOneLine) {
  StartOptions options;
  options.columns = 70;
  options.rows = 20;
  options.stderr_to_file = false;
  Start(options);
  ExpectExit(1);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Capture().find("zeltran: the terminal is 70 x 20; ZELTRAN needs at least 80 x 25") !=
               std::string::npos;
      },
      10s))
      << Capture();
  EXPECT_EQ(Modes("stty-after.txt"), Modes("stty-before.txt"));
  // Nothing but the line: curses never started.
  EXPECT_EQ(Raw().find("\x1b[?1049h"), std::string::npos);
}

#if ZELTRAN_WINDOW && ZELTRAN_EMBEDDED
// Without a display the terminal runs unnamed, and an option it does not
// take is a usage error, never silently ignored.
TEST_F(TerminalTest, AnOptionOfTheWindowWithoutADisplayIsOneLine) {
  StartOptions options;
  options.arguments = {"--hires"};
  Start(options);
  ExpectExit(2);
  EXPECT_EQ(Stderr(),
            "zeltran: --hires is an option of the window and the screensaver, not of the terminal, "
            "which runs here since no option names a front end\n");
}
#endif

TEST_F(TerminalTest, PaletteOnATerminalThatCannotChangeItIsOneLine) {
  StartOptions options;
  options.term = "tmux-256color";
  options.arguments = {"--terminal-colors", "palette"};
  Start(options);
  ExpectExit(1);
  const std::string message = Stderr();
  EXPECT_EQ(message.rfind("zeltran: ", 0), 0u) << message;
  EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  EXPECT_NE(message.find("tmux-256color"), std::string::npos) << message;
}

}  // namespace
}  // namespace zeltran
