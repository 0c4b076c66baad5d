// The command line and the executable: options and their errors, each front
// end's defaults, --help, exit codes, the export targets and what an
// interrupted export leaves behind.
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <png.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "export/atomic_file.h"
#include "export/export_path.h"
#include "live/frontend_entry.h"
#include "platform/exit_codes.h"
#include "platform/hardware.h"

#include "process_support.h"
#include "program/control/scene_cycle.h"
#include "scratch_directory.h"
#include "test_support.h"
#if ZELTRAN_WINDOW
#include "frontends/window/window.h"
#endif
#if ZELTRAN_TERMINAL
#include "frontends/terminal/terminal.h"
#endif
#if ZELTRAN_EMBEDDED
#include "frontends/embedded/embedded.h"
#endif

namespace zeltran {
namespace {

// The front ends this build has, by its switches. A test of one front end
// declares the switch it needs and is left out of a build without it; a case
// in a table names the front end it needs.
constexpr std::pair<std::string_view, bool> kBuilt[] = {{"window", ZELTRAN_WINDOW},
                                                        {"terminal", ZELTRAN_TERMINAL},
                                                        {"embedded", ZELTRAN_EMBEDDED},
                                                        {"wallpaper", ZELTRAN_WALLPAPER}};

// Whether the front end `name` is built; "" (none needed) always is.
bool Built(std::string_view name) {
  if (name.empty()) return true;
  for (const auto& [front_end, built] : kBuilt) {
    if (front_end == name) return built;
  }
  ADD_FAILURE() << "no front end " << name;
  return false;
}

const FrontendEntry& EntryNamed(std::string_view name) {
  for (const FrontendEntry* entry : Frontends()) {
    if (entry->name == name) return *entry;
  }
  throw std::logic_error("no front end " + std::string(name));
}

using zeltran::testing::ScratchDirectory;

namespace fs = std::filesystem;

// Reads the whole file as bytes, in binary mode so that PNG and GIF data can be compared exactly.
// A file that cannot be opened gives an empty string and no error, so a comparison of two files
// means something only once the run that wrote them is known to have succeeded.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CommandLine, AcceptsTheVideoOptions) {
  const ParseOutcome show = ParseCommandLine(
      {"--show", "show.WebM", "--seconds", "2.5", "--size", "1920x1080", "--advance", "4,2"});
  ASSERT_TRUE(show.command_line.has_value()) << show.output;
  ASSERT_TRUE(show.command_line->export_request.has_value());
  const ExportRequest& request = *show.command_line->export_request;
  EXPECT_EQ(request.what, ExportKind::kShow);
  EXPECT_EQ(request.where, fs::path("show.WebM"));
  EXPECT_DOUBLE_EQ(request.seconds, 2.5);
  EXPECT_EQ(request.size, (PixelSize{1920, 1080}));
  ASSERT_TRUE(request.advance.has_value());
  EXPECT_EQ(request.advance->rotating, std::chrono::seconds(4));
  EXPECT_EQ(request.advance->sweeping, std::chrono::seconds(2));
  // Without --advance the show types the keys at the screensaver's pace,
  // after a second of the notice.
  const ParseOutcome plain = ParseCommandLine({"--show", "show.mkv"});
  ASSERT_TRUE(plain.command_line.has_value()) << plain.output;
  EXPECT_EQ(plain.command_line->export_request->advance,
            AdvanceTimes{.notice = std::chrono::seconds(1)});
  EXPECT_DOUBLE_EQ(plain.command_line->export_request->seconds, 10);
  EXPECT_FALSE(plain.command_line->export_request->size.has_value());
  const ParseOutcome silent = ParseCommandLine({"--show", "show.mkv", "--advance", "0"});
  ASSERT_TRUE(silent.command_line.has_value()) << silent.output;
  EXPECT_FALSE(silent.command_line->export_request->advance.has_value());
  const ParseOutcome loop =
      ParseCommandLine({"--record", "loop.mp4", "--chroma", "444", "--phase", "sweeping"});
  ASSERT_TRUE(loop.command_line.has_value()) << loop.output;
  EXPECT_EQ(loop.command_line->export_request->what, ExportKind::kLoop);
  EXPECT_EQ(loop.command_line->export_request->chroma, VideoColor::kFull);
  EXPECT_TRUE(IsVideo(*loop.command_line->export_request));
}

TEST(CommandLine, AcceptsTheOptions) {
  const ParseOutcome outcome = ParseCommandLine(
      {"--seed", "0x2A1E0C07", "--record", "loop.gif", "--scene", "3", "--phase", "sweeping"});
  ASSERT_TRUE(outcome.command_line.has_value()) << outcome.output;
  const CommandLine& c = *outcome.command_line;
  ASSERT_TRUE(c.export_request.has_value());
  EXPECT_EQ(c.export_request->what, ExportKind::kLoop);
  EXPECT_EQ(c.export_request->seed, 0x2A1E0C07u);
  EXPECT_EQ(c.export_request->where, fs::path("loop.gif"));
  EXPECT_EQ(c.export_request->scene, 3);
  EXPECT_EQ(c.export_request->phase, RecordPhase::kSweeping);
  EXPECT_FALSE(IsVideo(*c.export_request));
  const ParseOutcome still = ParseCommandLine({"--render", "-"});
  ASSERT_TRUE(still.command_line.has_value()) << still.output;
  EXPECT_EQ(still.command_line->export_request->what, ExportKind::kStill);
  EXPECT_EQ(still.command_line->export_request->where, fs::path("-"));
  EXPECT_EQ(still.command_line->export_request->scene, 1);
  EXPECT_FALSE(still.command_line->export_request->seed.has_value());
}

#if ZELTRAN_WINDOW
TEST(WindowCommandLine, TakesItsOptionsAndThePictures) {
  const ParseOutcome window = ParseCommandLine({"--fullscreen", "--scale", "2", "--square-pixels"});
  ASSERT_TRUE(window.command_line.has_value()) << window.output;
  const auto* window_options = FrontendOptionsOf<WindowOptions>(*window.command_line, "window");
  ASSERT_NE(window_options, nullptr);
  EXPECT_TRUE(window_options->fullscreen);
  EXPECT_EQ(window_options->scale, 2);
  EXPECT_TRUE(window.command_line->live.square_pixels);
  EXPECT_FALSE(window.command_line->live.seed.has_value());
  EXPECT_FALSE(window.command_line->live.hires);

  const ParseOutcome hires = ParseCommandLine({"--hires", "--fullscreen"});
  ASSERT_TRUE(hires.command_line.has_value()) << hires.output;
  EXPECT_TRUE(hires.command_line->live.hires);
}
#endif

TEST(CommandLine, ReadsPictureSizes) {
  struct Case {
    const char* text;
    int width, height;
  };
  for (const Case c : {Case{"3840x2160", 3840, 2160}, Case{"16x16384", 16, 16384},
                       Case{"16384x16", 16384, 16}, Case{"00320x0200", 320, 200}}) {
    const auto size = ParsePictureSize(c.text);
    ASSERT_TRUE(size.has_value()) << c.text;
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
  }
  const ParseOutcome outcome = ParseCommandLine({"--render", "a.png", "--size", "1920x1080"});
  ASSERT_TRUE(outcome.command_line.has_value()) << outcome.output;
  EXPECT_EQ(outcome.command_line->export_request->size, (PixelSize{1920, 1080}));
  EXPECT_FALSE(
      ParseCommandLine({"--render", "a.png"}).command_line->export_request->size.has_value());
}

#if ZELTRAN_TERMINAL
TEST(TerminalCommandLine, ChoosesTheTerminalAndItsColours) {
  const ParseOutcome plain = ParseCommandLine({"--terminal"});
  ASSERT_TRUE(plain.command_line.has_value()) << plain.output;
  ASSERT_NE(plain.command_line->named, nullptr);
  EXPECT_EQ(plain.command_line->named->name, "terminal");
  EXPECT_EQ(ChooseFrontend(*plain.command_line).entry, plain.command_line->named);
  EXPECT_FALSE(FrontendOptionsOf<TerminalOptions>(*plain.command_line, "terminal")->colors);
  const ParseOutcome colors = ParseCommandLine({"--terminal-colors", "truecolor", "--seed", "7"});
  ASSERT_TRUE(colors.command_line.has_value()) << colors.output;
  ASSERT_NE(colors.command_line->named, nullptr);
  EXPECT_EQ(colors.command_line->named->name, "terminal");
  EXPECT_EQ(FrontendOptionsOf<TerminalOptions>(*colors.command_line, "terminal")->colors,
            TerminalColors::kTrueColor);
  if (Built("window")) {
    const ParseOutcome window = ParseCommandLine({"--scale", "2"});
    ASSERT_TRUE(window.command_line.has_value());
    ASSERT_NE(window.command_line->named, nullptr);
    EXPECT_EQ(window.command_line->named->name, "window");
  }
  // Another front end's option with the terminal's is refused, built or not.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--terminal", "--render", "a.png"},
                                             {"--terminal", "--fullscreen"},
                                             {"--terminal-colors", "palette", "--scale", "2"},
                                             {"--terminal-colors", "256"}}) {
    const ParseOutcome outcome = ParseCommandLine(bad);
    EXPECT_FALSE(outcome.command_line.has_value()) << bad[0] << " " << bad[1];
    EXPECT_EQ(outcome.exit_code, kExitUsage);
  }
}
#endif

#if ZELTRAN_EMBEDDED
// The screensaver's options, in XScreenSaver's one-dash spelling too, and
// --advance given once or once per slider.
TEST(EmbeddedCommandLine, ReadsTheEmbeddingAndAdvanceOptions) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    std::vector<std::string> arguments;
    bool root;
    std::optional<std::uint32_t> window_id;
    std::optional<AdvanceTimes> advance;  // the keys the screensaver types
  };
  const std::vector<Case> cases = {
      {{"--root"}, true, std::nullopt, AdvanceTimes{}},
      {{"-root"}, true, std::nullopt, AdvanceTimes{}},
      {{"--window-id", "0x2a00007"}, false, 0x2A00007u, AdvanceTimes{}},
      {{"-window-id", "44040199"}, false, 44040199u, AdvanceTimes{}},
      // xscreensaver-settings' preview: the command line of ~/.xscreensaver
      // with -window-id added; the window given wins over --root.
      {{"--root", "--hires", "-window-id", "0x600DA1"}, true, 0x600DA1u, AdvanceTimes{}},
      {{"--root", "--advance", "45"},
       true,
       std::nullopt,
       AdvanceTimes{seconds(3), seconds(45), seconds(6)}},
      {{"--root", "--advance", "2.5,0.25"},
       true,
       std::nullopt,
       AdvanceTimes{seconds(3), milliseconds(2500), milliseconds(250)}},
      {{"--root", "--advance", "60", "--advance", ",10"},
       true,
       std::nullopt,
       AdvanceTimes{seconds(3), seconds(60), seconds(10)}},
      {{"--root", "--advance", "0"}, true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const ParseOutcome outcome = ParseCommandLine(c.arguments);
    ASSERT_TRUE(outcome.command_line.has_value()) << outcome.output;
    const CommandLine& line = *outcome.command_line;
    ASSERT_NE(line.named, nullptr) << c.arguments[0];
    EXPECT_EQ(line.named->name, "embedded");
    EXPECT_EQ(FrontendOptionsOf<EmbeddedOptions>(line, "embedded")->window_id, c.window_id)
        << c.arguments[0];
    EXPECT_EQ(LiveOptionsFor(line, *line.named).advance, c.advance) << c.arguments.back();
  }
}
#endif

// The table holds the front ends of this build's switches, in the order in
// which they are asked whether to run.
TEST(CommandLine, TheTableHoldsTheFrontEndsThatTheBuildHas) {
  std::vector<std::string_view> expected;
  for (const auto& [name, built] : kBuilt) {
    if (built) expected.push_back(name);
  }
  std::vector<std::string_view> table;
  for (const FrontendEntry* entry : Frontends()) table.push_back(entry->name);
  EXPECT_EQ(table, expected);
}

// Each front end's defaults are in its entry: gentle and the stand-in
// person's keys where the picture starts without a person choosing it and
// nobody types (the screensaver, the wallpaper), the original pace and no
// keys where someone started the program to watch it. --pace and --advance
// go over them, for every front end and the exports.
TEST(CommandLine, EachFrontEndHasItsDefaultsAndTheOptionsGoOverThem) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  const AdvanceTimes wallpaper{seconds(3), minutes(5), seconds(10)};
  struct Defaults {
    std::string_view name;
    Pace pace;
    std::optional<AdvanceTimes> advance;
  };
  for (const Defaults& d : {Defaults{"window", Pace::kOriginal, std::nullopt},
                            Defaults{"terminal", Pace::kOriginal, std::nullopt},
                            Defaults{"embedded", Pace::kGentle, AdvanceTimes{}},
                            Defaults{"wallpaper", Pace::kGentle, wallpaper}}) {
    if (!Built(d.name)) continue;
    const FrontendEntry& entry = EntryNamed(d.name);
    EXPECT_EQ(entry.default_pace, d.pace) << d.name;
    EXPECT_EQ(entry.default_advance, d.advance) << d.name;
  }

  struct Case {
    std::string_view needs;  // the front end that the arguments name
    std::vector<std::string> arguments;
    Pace pace;
    std::optional<AdvanceTimes> advance;
  };
  const std::vector<Case> cases = {
      {"window", {"--fullscreen"}, Pace::kOriginal, std::nullopt},
      {"window", {"--fullscreen", "--pace", "gentle"}, Pace::kGentle, std::nullopt},
      {"window",
       {"--fullscreen", "--advance", "5"},
       Pace::kOriginal,
       AdvanceTimes{seconds(3), seconds(5), seconds(6)}},
      {"terminal", {"--terminal", "--pace", "gentle"}, Pace::kGentle, std::nullopt},
      {"embedded", {"--root"}, Pace::kGentle, AdvanceTimes{}},
      {"embedded", {"--root", "--pace", "original"}, Pace::kOriginal, AdvanceTimes{}},
      {"wallpaper", {"--wallpaper"}, Pace::kGentle, wallpaper},
      {"wallpaper", {"--wallpaper", "--pace", "original"}, Pace::kOriginal, wallpaper},
      // ",SWEEP" and "ROTATE" alone change one of the wallpaper's own.
      {"wallpaper",
       {"--wallpaper", "--advance", ",20"},
       Pace::kGentle,
       AdvanceTimes{seconds(3), minutes(5), seconds(20)}},
      {"wallpaper",
       {"--wallpaper", "--advance", "60"},
       Pace::kGentle,
       AdvanceTimes{seconds(3), seconds(60), seconds(10)}},
      {"wallpaper", {"--wallpaper", "--advance", "0"}, Pace::kGentle, std::nullopt},
  };
  for (const Case& c : cases) {
    if (!Built(c.needs)) continue;
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParseOutcome outcome = ParseCommandLine(c.arguments);
    ASSERT_TRUE(outcome.command_line.has_value()) << outcome.output;
    ASSERT_NE(outcome.command_line->named, nullptr);
    EXPECT_EQ(outcome.command_line->named->name, c.needs);
    const LiveOptions live = LiveOptionsFor(*outcome.command_line, *outcome.command_line->named);
    EXPECT_EQ(live.pace, c.pace);
    EXPECT_EQ(live.advance, c.advance);
  }
  EXPECT_EQ(ParseCommandLine({"--pace", "gentle"}).command_line->pace, Pace::kGentle);
  EXPECT_FALSE(ParseCommandLine({}).command_line->pace.has_value());

  // The exports keep the original pace unless asked; the show types the
  // screensaver's keys unless asked, after a second of the notice.
  struct ExportCase {
    std::vector<std::string> arguments;
    Pace pace;
    std::optional<AdvanceTimes> advance;
  };
  const AdvanceTimes show_keys{.notice = seconds(1)};
  for (const ExportCase& c :
       {ExportCase{{"--record", "a.gif"}, Pace::kOriginal, show_keys},
        ExportCase{{"--render", "a.png", "--pace", "gentle"}, Pace::kGentle, show_keys},
        ExportCase{{"--show", "a.mkv"}, Pace::kOriginal, show_keys},
        ExportCase{{"--show", "a.mkv", "--pace", "gentle", "--advance", ",1"},
                   Pace::kGentle,
                   AdvanceTimes{seconds(1), seconds(30), seconds(1)}},
        ExportCase{{"--show", "a.mkv", "--advance", "0"}, Pace::kOriginal, std::nullopt}}) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParseOutcome outcome = ParseCommandLine(c.arguments);
    ASSERT_TRUE(outcome.command_line.has_value()) << outcome.output;
    EXPECT_EQ(outcome.command_line->export_request->pace, c.pace);
    EXPECT_EQ(outcome.command_line->export_request->advance, c.advance);
  }
  for (const char* bad : {"fast", "Gentle", ""}) {
    const ParseOutcome outcome = ParseCommandLine({"--pace", bad});
    EXPECT_FALSE(outcome.command_line.has_value()) << bad;
    EXPECT_EQ(outcome.exit_code, kExitUsage) << bad;
  }
}

// A seed is an unsigned 32-bit number: 4294967295 is the last one accepted, and 4294967296 is
// refused instead of wrapping round to 0. The whole text must be the number, so a sign, a leading
// space, a trailing letter or a bare "0x" is refused too.
TEST(CommandLine, ReadsSeedsInDecimalAndHex) {
  EXPECT_EQ(ParseSeed("0"), 0u);
  EXPECT_EQ(ParseSeed("4294967295"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseSeed("0xffffffff"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseSeed("0X10"), 16u);
  for (const char* bad : {"4294967296", "0x100000000", "-1", "12a", "0x", "", " 1", "1.5"}) {
    EXPECT_FALSE(ParseSeed(bad).has_value()) << bad;
  }
}

TEST(CommandLine, RejectsBadInputWithOneLineAndExitCode2) {
  struct Case {
    std::vector<std::string> arguments;
    const char* mentions;
    std::string_view needs = {};  // the front end whose message it is
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "--bogus"},
      {{"--seed", "4294967296"}, "--seed"},
      {{"--seed", "twelve"}, "twelve"},
      {{"--seed"}, "--seed"},
      {{"--render", "a.png", "--scene", "0"}, "--scene"},
      {{"--render", "a.png", "--scene", "1000001"}, "--scene"},
      {{"--render", "a.png", "--scene", "x"}, "--scene"},
      {{"--scene", "2"}, "--scene"},
      {{"--phase", "sweeping"}, "--phase"},
      {{"--render", "a.png", "--phase", "rotating"}, "--phase"},
      {{"--record", "a.gif", "--phase", "spinning"}, "--phase"},
      {{"--render"}, "--render"},
      {{"--render", "a.png", "--record", "b.gif"}, "--re"},
      {{"--render", "a.png", "--fullscreen"}, "--"},
      {{"--scale", "0"}, "--scale"},
      {{"--size", "640x480"}, "--size"},
      {{"--render", "a.png", "--size", "15x100"}, "--size"},
      {{"--render", "a.png", "--size", "16x16385"}, "--size"},
      {{"--render", "a.png", "--size", "640"}, "--size"},
      {{"--render", "a.png", "--size", "640x-48"}, "--size"},
      {{"--render", "a.png", "--size", "+640x480"}, "--size"},
      {{"--render", "a.png", "--size", "64x48x2"}, "--size"},
      {{"--render", "a.png", "--size", "0x400x300"}, "--size"},
      {{"--record", "a.gif", "--size", "640X480"}, "--size"},
      {{"--render", "a.png", "--size"}, "--size"},
      {{"--advance", "x"}, "--advance"},
      {{"--advance", "-5"}, "--advance"},
      {{"--advance", "1.2345"}, "--advance"},
      {{"--advance", "10,0"}, "each more than 0"},
      {{"--advance", "0,0"}, "or 0 alone"},
      {{"--advance", "0,5"}, "--advance"},
      {{"--advance", "86400.001"}, "--advance"},
      {{"--advance", "10,"}, "--advance"},
      {{"--render", "a.png", "--advance", "10"}, "--advance"},
      {{"--add-to-xscreensaver", "--root"}, "--root"},
      {{"--add-to-xscreensaver", "--window-id", "5"}, "--window-id"},
      {{"--window-id", "0"}, "--window-id"},
      {{"--window-id", "0x1g"}, "--window-id"},
      {{"-root", "--terminal"}, "--root", "terminal"},
      {{"--window-id", "5", "--fullscreen"}, "--"},
      // What the user typed is quoted without what would break the line or
      // drive the terminal.
      {{"--seed", "1\n2\x1B[2J"}, "'1 2?[2J'"},
      {{"--render", "a.png", "--size", "\x1B]0;pwned\a1x\n5"}, "--size: '?]0;pwned?1x 5'"},
      {{"--window-id",
        "\xC2\x9B"
        "2J"},
       "'?2J'",
       "embedded"},
      {{"--advance", "1\r2"}, "'1?2'"},
      {{"--render", "a\n\x1B[2J.gif"}, "'a ?[2J.gif'"},
      {{"--scene", "1\n2", "--render", "a.png"}, "--scene"},
      {{"--hires", "--square-pixels"}, "--"},
      {{"--render", "a.png", "--hires"}, "--"},
      {{"--terminal", "--hires"}, "--"},
      // Videos.
      {{"--record", "a.avi"}, "a.avi"},
      {{"--record", "a.png"}, "a.png"},
      {{"--show", "a.gif"}, "a.gif"},
      {{"--show", "a.mp4", "--seconds", "0"}, "--seconds"},
      {{"--show", "a.mp4", "--seconds", "ten"}, "--seconds"},
      {{"--show", "a.mp4", "--seconds", "3600.001"}, "--seconds"},
      {{"--show", "a.mp4", "--seconds", "-1"}, "--seconds"},
      {{"--seconds", "5"}, "--seconds"},
      {{"--show", "a.mp4", "--scene", "2"}, "--"},
      {{"--show", "a.mp4", "--record", "b.mp4"}, "--"},
      {{"--show", "a.mp4", "--hires"}, "--"},
      {{"--record", "a.mp4", "--size", "641x480"}, "even"},
      {{"--record", "a.webm", "--chroma", "444"}, "4:2:0"},
      {{"--record", "a.mp4", "--chroma", "422"}, "--chroma"},
      {{"--record", "a.gif", "--chroma", "444"}, "--chroma"},
  };
  for (const Case& c : cases) {
    if (!Built(c.needs)) continue;
    const ParseOutcome outcome = ParseCommandLine(c.arguments);
    EXPECT_FALSE(outcome.command_line.has_value()) << c.arguments[0];
    EXPECT_EQ(outcome.exit_code, kExitUsage) << outcome.output;
    EXPECT_TRUE(outcome.output_is_error);
    EXPECT_NE(outcome.output.find(c.mentions), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find('\n'), outcome.output.size() - 1) << outcome.output;
    EXPECT_TRUE(std::none_of(outcome.output.begin(), outcome.output.end() - 1, [](char c) {
      return static_cast<unsigned char>(c) < 0x20;
    })) << outcome.output;
    EXPECT_EQ(outcome.output.find("\xC2\x9B"), std::string::npos) << outcome.output;
  }
}

// The name of an export says what it holds: the extension (any case) is one
// that the option writes; --render also takes - for standard output.
TEST(CommandLine, AnExportsExtensionMustMatchItsFormat) {
  struct Case {
    std::vector<std::string> arguments;
    const char* refusal;  // nullptr: accepted
  };
  // Only the last extension counts, so "a.gif.tmp" is refused, and a name that is nothing but
  // ".png" is refused as well, also inside a folder, because no name stands before the dot.
  // Refusals are compared as whole messages, so a new video format changes several of these lines.
  const std::vector<Case> cases = {
      {{"--render", "a.png"}, nullptr},
      {{"--render", "dir/A.PNG"}, nullptr},
      {{"--render", "-"}, nullptr},
      {{"--record", "a.gif"}, nullptr},
      {{"--record", "a.Gif"}, nullptr},
      {{"--render", "x.gif"},
       "zeltran: --render: 'x.gif' must end in .png, or be - for standard output\n"},
      {{"--record", "y.png"}, "zeltran: --record: 'y.png' must end in .gif, .mp4, .webm or .mkv\n"},
      {{"--record", "-"}, "zeltran: --record: '-' must end in .gif, .mp4, .webm or .mkv\n"},
      {{"--record", "a.MKV"}, nullptr},
      {{"--show", "a.webm"}, nullptr},
      {{"--show", "a.gif"}, "zeltran: --show: 'a.gif' must end in .mp4, .webm or .mkv\n"},
      {{"--render", "picture"},
       "zeltran: --render: 'picture' must end in .png, or be - for standard output\n"},
      {{"--render", ".png"},
       "zeltran: --render: '.png' must end in .png, or be - for standard output\n"},
      {{"--render", "dir/.png"},
       "zeltran: --render: 'dir/.png' must end in .png, or be - for standard output\n"},
      {{"--record", "a.gif.tmp"},
       "zeltran: --record: 'a.gif.tmp' must end in .gif, .mp4, .webm or .mkv\n"},
  };
  for (const Case& c : cases) {
    const ParseOutcome outcome = ParseCommandLine(c.arguments);
    // The second argument is the file name in every case; a case without one would read past the
    // end of its list.
    SCOPED_TRACE(c.arguments[1]);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(outcome.command_line.has_value()) << outcome.output;
    } else {
      EXPECT_FALSE(outcome.command_line.has_value());
      EXPECT_EQ(outcome.exit_code, kExitUsage);
      EXPECT_EQ(outcome.output, c.refusal);
    }
  }
  // Standard output has no extension to go by, so "-" counts as a PNG for --render. --record
  // refuses it above.
  EXPECT_EQ(ExportFormatOf(kRenderOption, "-"), ExportFormat::kPng);
  EXPECT_EQ(ExportFormatOf(kRecordOption, "LOOP.GIF"), ExportFormat::kGif);
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  const ParseOutcome help = ParseCommandLine({"--help"});
  EXPECT_EQ(help.exit_code, kExitOk);
  EXPECT_FALSE(help.output_is_error);
  EXPECT_NE(help.output.find("--record"), std::string::npos);
  EXPECT_NE(help.output.find("2 centiseconds"), std::string::npos);
  // The user's words, not the names the program's code uses.
  for (const char* internal : {"ColorCount", "PaletteOffset", "RotatePalette", "SweepHighlight",
                               "ChooseScene", "Drawing", "Rotating", "Sweeping"}) {
    EXPECT_EQ(help.output.find(internal), std::string::npos) << internal;
  }
  // For a person: in 80 columns, grouped, without the parser's own lists of
  // what excludes or needs what (the manual page says it in words).
  std::size_t start = 0;
  while (start < help.output.size()) {
    const std::size_t end = help.output.find('\n', start);
    EXPECT_LE(end - start, 80u) << help.output.substr(start, end - start);
    start = end + 1;
  }
  for (const char* listing : {"Excludes", "Needs", ":INT", "[OPTIONS]\n\nOptions:"}) {
    EXPECT_EQ(help.output.find(listing), std::string::npos) << listing;
  }
  // The groups in the table's order, each front end under its heading.
  std::vector<std::string> headings = {"\nExports, without a display:\n  --render"};
  for (const FrontendEntry* entry : Frontends()) {
    std::string heading = "\n";
    heading.append(entry->heading).append(":\n");
    headings.push_back(std::move(heading));
  }
  headings.emplace_back("\nCommon:\n");
  std::size_t previous = 0;
  for (const std::string& heading : headings) {
    const std::size_t at = help.output.find(heading);
    EXPECT_NE(at, std::string::npos) << heading;
    EXPECT_GT(at, previous) << heading;
    previous = at;
  }
  // The defaults it gives are the table's: the pace and the keys of each
  // front end that has its own, and the show's keys.
  std::string text;  // the help with its lines joined
  for (std::size_t i = 0; i < help.output.size(); ++i) {
    if (help.output[i] != '\n') {
      text += help.output[i];
      continue;
    }
    while (i + 1 < help.output.size() && help.output[i + 1] == ' ') ++i;
    text += ' ';
  }
  for (const FrontendEntry* entry : Frontends()) {
    SCOPED_TRACE(entry->name);
    if (entry->default_pace == Pace::kGentle) {
      EXPECT_NE(text.find(Called(*entry)), std::string::npos);
    }
    if (entry->default_advance) {
      EXPECT_NE(text.find(AdvanceText(*entry->default_advance) + " with " + Called(*entry)),
                std::string::npos)
          << text;
    }
  }
  EXPECT_NE(text.find(AdvanceText(*ExportRequest{}.advance) + " with "), std::string::npos);
  EXPECT_NE(text.find(" --show, "), std::string::npos) << text;
  EXPECT_NE(
      text.find(Built("embedded") || Built("wallpaper") ? "else original)" : "(default: original)"),
      std::string::npos);
  const ParseOutcome version = ParseCommandLine({"--version"});
  EXPECT_EQ(version.exit_code, kExitOk);
  EXPECT_EQ(version.output.rfind("zeltran ", 0), 0u);
}

// The executable itself: exit codes, the one line, and nothing written.
int RunZeltran(const std::string& arguments, std::string* error_output = nullptr,
               const std::string& prefix = "") {
  // The prefix comes before the program, so that env and variable settings can be put there. The
  // whole line goes through the shell without quoting, so the arguments must be plain words
  // without spaces or special characters. Standard error is merged into the output.
  const std::string command =
      prefix + " " + ZELTRAN_BINARY_DIR + "/src/app/zeltran " + arguments + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // The output is read to its end before the wait, because a program with more to say than the
  // pipe holds would otherwise never finish.
  const int status = pclose(pipe);
  if (error_output != nullptr) *error_output = output;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Executable, ReportsErrorsByExitCode) {
  if (!fs::exists(fs::path(ZELTRAN_BINARY_DIR) / "src/app/zeltran"))
    GTEST_SKIP() << "no zeltran binary";
  ScratchDirectory dir;
  std::string output;
  // Scene 0 is refused while the command line is read, which gives the usage code; the missing
  // folder below is found only when the export is written, which gives the general error code.
  EXPECT_EQ(RunZeltran("--scene 0 --render " + (dir.path() / "a.png").string(), &output),
            kExitUsage);
  EXPECT_NE(output.find("--scene"), std::string::npos) << output;
  EXPECT_EQ(RunZeltran("--render " + (dir.path() / "no/such/dir/a.png").string(), &output),
            kExitError);
  EXPECT_NE(output.find("no/such/dir/a.png"), std::string::npos) << output;
  EXPECT_TRUE(dir.Entries().empty());
  EXPECT_EQ(RunZeltran("--seed 0x10 --render " + (dir.path() / "a.png").string(), &output),
            kExitOk);
  // The seed is reported in eight hex digits, whichever way it was typed.
  EXPECT_NE(output.find("seed 0x00000010"), std::string::npos) << output;
}

// A loop is written at the original pace unless --pace gentle asks: ten
// frames, one a step, or one period as the monitor shows it with its fades.
TEST(Executable, RecordsAtTheOriginalPaceUnlessAsked) {
  if (!fs::exists(fs::path(ZELTRAN_BINARY_DIR) / "src/app/zeltran"))
    GTEST_SKIP() << "no zeltran binary";
  ScratchDirectory dir;
  const auto frames = [&](const std::string& extra) {
    const fs::path path = dir.path() / "loop.gif";
    EXPECT_EQ(RunZeltran("--seed 7 --record " + path.string() + extra), kExitOk);
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
      ADD_FAILURE() << "no GIF";
      return 0;
    }
    const int count = gif->ImageCount;
    DGifCloseFile(gif, &error);
    return count;
  };
  EXPECT_EQ(frames(""), 10);
  EXPECT_EQ(frames(" --pace original"), 10);
  EXPECT_EQ(frames(" --pace gentle"), 60);
}

// Fonts are read before any window opens, so no display is needed to hear
// about them. A font the user named gets no hint to install the system's.
#if ZELTRAN_WINDOW
// (The window is the first front end of the table: it runs without a display
// named, and reads its fonts first.)
TEST(Executable, ABadFontTheUserNamedEndsInOneLineWithoutTheInstallHint) {
  if (!fs::exists(fs::path(ZELTRAN_BINARY_DIR) / "src/app/zeltran"))
    GTEST_SKIP() << "no zeltran binary";
  ScratchDirectory dir;
  const fs::path damaged = dir.path() / "damaged.psf";
  std::ofstream(damaged) << "not a font at all";
  struct Case {
    std::string environment;
    std::string arguments;
    std::string expected;
  };
  const Case cases[] = {
      {"", "--text-font /nonexistent",
       "zeltran: font '/nonexistent': cannot be opened: No such file or directory\n"},
      {"", "--graphics-font " + damaged.string(),
       "zeltran: font '" + damaged.string() + "': not a PSF1 or PSF2 font (bad magic number)\n"},
      {"ZELTRAN_TEXT_FONT=" + dir.path().string(), "",
       "zeltran: font '" + dir.path().string() + "': is a folder, not a font file\n"},
      {"ZELTRAN_GRAPHICS_FONT=/dev/zero", "",
       "zeltran: font '/dev/zero': file is larger than 4 MiB, too large for a font\n"},
  };
  for (const Case& c : cases) {
    std::string output;
    EXPECT_EQ(RunZeltran("--seed 1 " + c.arguments, &output, "env -u DISPLAY " + c.environment),
              kExitError);
    EXPECT_EQ(output, c.expected);
  }
  EXPECT_EQ(dir.Entries(), std::vector<fs::path>{damaged});
}
#endif

// ---------------------------------------------------------------- the program's own process

// What a run of the executable left: its exit code (or -signal), stdout and stderr.
struct ProgramRun {
  // Neither an exit code, 0 to 255, nor a negated signal number, so a process that could not be
  // waited for cannot be mistaken for one that ended.
  int exit_code = -1000;
  std::string out;
  std::string err;
};

using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The executable, started with `arguments` in `folder`, its environment changed
// by `environment`; when `ordinary_user` and the tests run as root, without
// root's power over permissions. Standard output and error go to files in `output_folder`; stdin is
// /dev/null.
pid_t StartZeltran(const std::vector<std::string>& arguments, const fs::path& folder,
                   const fs::path& output_folder, const EnvironmentChanges& environment = {},
                   bool ordinary_user = false) {
  const std::string program = std::string(ZELTRAN_BINARY_DIR) + "/src/app/zeltran";
  // The strings and the pointer list are built before the fork, so the child need not build them.
  // argv points into argv_storage, which must not change from here on, since growing it could move
  // the strings.
  std::vector<std::string> argv_storage = {program};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_storage) argv.push_back(argument.data());
  // execv finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  const std::string out = (output_folder / "stdout").string();
  const std::string err = (output_folder / "stderr").string();
  const pid_t pid = ::fork();
  // The parent returns at once while the program runs; the caller has to collect it with
  // WaitForZeltran.
  if (pid != 0) return pid;
  // The child: only what is safe after fork, then exec.
  for (const auto& [name, value] : environment) {
    // A value sets the variable, replacing what the test inherited, and an empty optional removes
    // it.
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  const int in_fd = ::open("/dev/null", O_RDONLY);
  // Opened before the change of folder, so that a relative output folder still means what the
  // caller meant, and before any rights are given up below. The descriptors stay usable after
  // both.
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
      ::dup2(err_fd, 2) < 0 || ::chdir(folder.c_str()) != 0) {
    ::_exit(127);
  }
  // Root without the capabilities that pass over permissions sees them as
  // any user does, and still reaches the build (which may be in root's home).
  if (ordinary_user && ::geteuid() == 0) {
    // Dropping from the bounding set takes effect at execv, where root's capabilities are worked
    // out again within that set. It therefore has to come before the exec and leaves this child's
    // own steps unaffected.
    const bool dropped = ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
                         ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
    // If the capabilities cannot be dropped, the child becomes user and group 65534 instead. The
    // group goes first, because after setuid the process may no longer have the right to change
    // it.
    if (!dropped && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
  }
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// The files are read only after the process has ended, so they are complete. A run ended by a
// signal gets the negative number; SIGTERM, for example, gives -15.
ProgramRun WaitForZeltran(pid_t pid, const fs::path& output_folder) {
  ProgramRun run;
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid) {
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  run.out = ReadFile(output_folder / "stdout");
  run.err = ReadFile(output_folder / "stderr");
  return run;
}

ProgramRun RunZeltranIn(const std::vector<std::string>& arguments, const fs::path& folder,
                        const EnvironmentChanges& environment = {}, bool ordinary_user = false) {
  // A folder of its own, so that the captured output does not appear among the files of the
  // working folder, which many tests list.
  const ScratchDirectory output;
  ::chmod(output.path().c_str(), 0777);
  return WaitForZeltran(StartZeltran(arguments, folder, output.path(), environment, ordinary_user),
                        output.path());
}

// The test's ASAN_OPTIONS and `more`, for a program run under AddressSanitizer.
std::string AsanOptions(const std::string& more) {
  const char* own = std::getenv("ASAN_OPTIONS");
  // The options are separated by a colon, and the added ones come last so that they win where both
  // name the same option. Without the test's own options the colon is left out as well.
  return own != nullptr && *own != '\0' ? std::string(own) + ":" + more : more;
}

// One line, ending in a newline, without any other control character.
bool IsOneCleanLine(const std::string& text) {
  // The check for empty text comes first because back() and end() - 1 need at least one character.
  // A second newline fails the search, being below 0x20.
  return !text.empty() && text.back() == '\n' &&
         std::none_of(text.begin(), text.end() - 1,
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Gives bare names, one level deep and hidden files included, so a leftover temporary file shows
// up. They are sorted because the directory iterator promises no order.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A folder that the user nobody may write in, for tests that run as root.
class SharedScratch {
 public:
  // The outer folder lets other users pass through and the inner one lets them write. The modes
  // are set with chmod because those of a newly created folder are cut down by the umask.
  SharedScratch() {
    ::chmod(scratch_.path().c_str(), 0755);
    fs::create_directory(path());
    ::chmod(path().c_str(), 0777);
  }
  fs::path path() const { return scratch_.path() / "work"; }

 private:
  ScratchDirectory scratch_;
};

// What a user meets with an unusual target, as cp would: a read-only file is
// not replaced, a folder is named as one even where its own folder is closed
// (the home folder, seen from /home).
TEST(ExportTarget, RefusesWhatCpWouldRefuseInOneLine) {
  struct Case {
    const char* name;
    // Makes the target, named with the extension `ext`; returns it relative to dir.
    std::function<std::string(const fs::path& dir, const std::string& ext)> make;
    // The words that follow the target's name in the error line.
    std::string reason;
  };
  const Case cases[] = {
      {"a read-only file",
       [](const fs::path& dir, const std::string& ext) {
         std::ofstream(dir / ("old" + ext)) << "old";
         ::chmod((dir / ("old" + ext)).c_str(), 0444);
         return "old" + ext;
       },
       "Permission denied"},
      {"a folder in a folder closed to the user",
       [](const fs::path& dir, const std::string& ext) {
         // The folder around the target can be read and entered but not written. The answer must
         // still be that the target is a folder, so the program has to look at the target before
         // it tries to create anything beside it.
         fs::create_directories(dir / "home" / ("user" + ext));
         ::chmod((dir / "home").c_str(), 0555);
         return "home/user" + ext;
       },
       "is a folder"},
      {"a file in a folder closed to the user",
       [](const fs::path& dir, const std::string& ext) {
         fs::create_directories(dir / "home");
         ::chmod((dir / "home").c_str(), 0555);
         return "home/new" + ext;
       },
       "Permission denied"},
      {"a folder",
       [](const fs::path& dir, const std::string& ext) {
         fs::create_directories(dir / ("shots" + ext));
         return "shots" + ext;
       },
       "is a folder"},
  };
  for (const Case& c : cases) {
    for (const auto& [option, ext] :
         {std::pair{"--render", ".png"}, std::pair{"--record", ".gif"}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + option);
      // A new folder for every pair of case and option, since each case changes permissions. The
      // mode of "home" is opened again at the end of the loop, before this goes out of scope,
      // because an ordinary user cannot delete what lies in a folder without write permission.
      const SharedScratch dir;
      const std::string target = c.make(dir.path(), ext);
      // Lists full paths at all depths, so a temporary file left in "home" would be noticed as
      // well as one in the working folder.
      const auto listing = [&] {
        std::vector<std::string> all;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
          all.push_back(entry.path().string());
        }
        std::sort(all.begin(), all.end());
        return all;
      };
      const auto before = listing();
      // Runs without root's power over permissions; with it, the read-only file would be replaced
      // and the case would prove nothing.
      const ProgramRun run = RunZeltranIn({"--seed", "1", option, target}, dir.path(), {}, true);
      EXPECT_EQ(run.exit_code, kExitError) << run.err;
      EXPECT_EQ(run.err, "zeltran: cannot write " + target + ": " + c.reason + "\n");
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(listing(), before);
      const fs::path old = dir.path() / ("old" + std::string(ext));
      // Only the read-only case makes this file. The listing compares names alone, so the content
      // is checked separately.
      if (fs::exists(old)) {
        EXPECT_EQ(ReadFile(old), "old");
      }
      ::chmod((dir.path() / "home").c_str(), 0755);
    }
  }
}

TEST(ExportTarget, AReplacedFileKeepsItsPermissions) {
  // With the common umask 022 a new file gets 0644, which is wider than 0600 and 0640 and narrower
  // than 0664, so the old mode has to be carried over explicitly. The trace prints the mode in
  // decimal: 0640 appears as 416.
  for (const mode_t mode : {0640, 0600, 0604, 0664}) {
    for (const char* name : {"still.png", "loop.gif"}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(mode));
      const ScratchDirectory dir;
      std::ofstream(dir.path() / name) << "the previous export";
      ::chmod((dir.path() / name).c_str(), mode);
      const std::string option = fs::path(name).extension() == ".png" ? "--render" : "--record";
      const ProgramRun run = RunZeltranIn({"--seed", "1", option, name}, dir.path(), {});
      EXPECT_EQ(run.exit_code, kExitOk) << run.err;
      struct stat status {};
      ASSERT_EQ(::stat((dir.path() / name).c_str(), &status), 0);
      // The mask removes the bits for the file type and keeps the permissions together with the
      // set-id and sticky bits.
      EXPECT_EQ(status.st_mode & 07777, mode);
      EXPECT_NE(ReadFile(dir.path() / name), "the previous export");
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
    }
  }
}

// "-": the still goes to standard output, here a pipe, and the report to stderr.
TEST(ExportTarget, AStillGoesThroughAPipe) {
  const ScratchDirectory dir;
  const std::string program = std::string(ZELTRAN_BINARY_DIR) + "/src/app/zeltran";
  const fs::path piped = dir.path() / "piped.png";
  const fs::path report = dir.path() / "report";
  // The exit code of a pipeline is that of its last command, here cat; PIPESTATUS[0] gives that of
  // the program. It exists in bash and not in a plain sh, hence the explicit bash -c below, whose
  // single quotes keep the outer shell from expanding it first.
  const std::string command = program + " --seed 7 --render - 2>" + report.string() + " | cat >" +
                              piped.string() + "; exit ${PIPESTATUS[0]}";
  const int status = std::system(("bash -c '" + command + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitOk);
  EXPECT_EQ(ReadFile(report), "zeltran: wrote standard output (seed 0x00000007, scene 1)\n");
  const ProgramRun file = RunZeltranIn({"--seed", "7", "--render", "file.png"}, dir.path());
  ASSERT_EQ(file.exit_code, kExitOk) << file.err;
  EXPECT_EQ(ReadFile(piped), ReadFile(dir.path() / "file.png"));
  // The first byte of a PNG is 0x89 and the next three are these letters, so this shows that a
  // real picture went through the pipe and not merely that two files are equal.
  EXPECT_EQ(ReadFile(piped).substr(1, 3), "PNG");
}

// A PNG is no text for a terminal: "-" refuses a standard output that is one.
TEST(ExportTarget, AStillIsNotWrittenToATerminal) {
  // The master side of a pseudo-terminal, whose other side serves as the program's standard
  // output. O_NOCTTY keeps it from becoming the controlling terminal of the test. The other side
  // can be opened only after grantpt and unlockpt.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // Copied into a string because ptsname returns a buffer that its next call may overwrite.
  const std::string terminal = ::ptsname(master);
  const ScratchDirectory dir;
  const std::string program = std::string(ZELTRAN_BINARY_DIR) + "/src/app/zeltran";
  const std::string err = (dir.path() / "stderr").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out_fd = ::open(terminal.c_str(), O_WRONLY | O_NOCTTY);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(127);
    ::execl(program.c_str(), program.c_str(), "--seed", "1", "--render", "-",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // The master stays open until the program has ended; closing it earlier would hang up the
  // terminal that the program is meant to find.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitError);
  EXPECT_EQ(ReadFile(err), "zeltran: cannot write standard output: is a terminal\n");
}

// Every message that quotes what the user typed or set stays one line
// without control characters, whichever part of the program writes it.
TEST(Executable, MessagesQuotingTheUserAreOneCleanLine) {
  const ScratchDirectory dir;
  struct Case {
    std::vector<std::string> arguments;
    EnvironmentChanges environment;
    int exit_code;
    std::string quoted;
    std::string_view needs = {};  // the front end that writes it
  };
  const std::vector<Case> cases = {
      {{"--render", "a.png", "--size", "\x1B]0;pwned\a1x\n5"}, {}, kExitUsage, "'?]0;pwned?1x 5'"},
      {{"--render", "no\nsuch/x\x1B[2J.png"}, {}, kExitError, "no such/x?[2J.png"},
      {{"--record", "no\x1B]0;t\a/x.gif"}, {}, kExitError, "no?]0;t?/x.gif"},
      {{"--render", "x\n.gif"}, {}, kExitUsage, "'x .gif'"},
      {{"--seed", "1", "--text-font", "/no\nfont\x1B[H"},
       {},
       kExitError,
       "'/no font?[H'",
       "window"},
      {{"--seed", "1"},
       {{"ZELTRAN_GRAPHICS_FONT", "/no\x1B]0;x\afont"}, {"DISPLAY", std::nullopt}},
       kExitError,
       "'/no?]0;x?font'",
       "window"},
      // The desktop libraries that SDL loads (D-Bus) keep allocations for the
      // life of the process, which LeakSanitizer would report.
      {{"--seed", "1"},
       {{"DISPLAY", "\x1B]0;x\a:99\n"},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"SDL_VIDEODRIVER", std::nullopt},
        {"ASAN_OPTIONS", AsanOptions("detect_leaks=0")}},
       kExitError,
       "?]0;x?:99",
       "window"},
      {{"--root"}, {{"DISPLAY", "\x1B[2J:98"}}, kExitError, "?[2J:98", "embedded"},
  };
  for (const Case& c : cases) {
    if (!Built(c.needs)) continue;
    SCOPED_TRACE(::testing::PrintToString(c.arguments.back()));
    const ProgramRun run = RunZeltranIn(c.arguments, dir.path(), c.environment);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_TRUE(IsOneCleanLine(run.err)) << run.err;
    EXPECT_NE(run.err.find(c.quoted), std::string::npos) << run.err;
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
  }
}

// An export stopped by SIGINT or SIGTERM leaves nothing, also where the
// file waits under a hidden name (a filesystem without O_TMPFILE, made by
// the preloaded shim), and ends with the break's code and one line.
TEST(Executable, AnInterruptedExportLeavesNothing) {
  struct Case {
    std::vector<std::string> arguments;
    bool without_tmpfile;
    int signal_number;
  };
  // Long enough that the signal comes while the picture is being made: a
  // million scenes to set up, or a large loop to draw and encode.
  const std::vector<std::string> still = {"--seed", "1",           "--render", "big.png",
                                          "--size", "16384x16384", "--scene",  "1000000"};
  const std::vector<std::string> loop = {"--seed",  "1",      "--record",
                                         "big.gif", "--size", "8192x8192"};
  // An hour is the longest show the option accepts. In all three lists the file name must stay the
  // fourth argument, because the checks below take it from arguments[3].
  const std::vector<std::string> show = {"--seed",    "1",    "--show", "big.mp4",
                                         "--seconds", "3600", "--size", "1920x1080"};
  const Case cases[] = {
    {still, true, SIGTERM},
    {still, true, SIGINT},
    {loop, true, SIGTERM},
    {loop, true, SIGINT},
    {still, false, SIGTERM},
#if ZELTRAN_VIDEO
    {show, true, SIGINT},
    {show, false, SIGTERM},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[3] + (c.without_tmpfile ? " without O_TMPFILE, " : ", ") +
                 strsignal(c.signal_number));
    const ScratchDirectory dir;
    const ScratchDirectory output;
    // The shim comes before the sanitizer's runtime, which is then no longer first.
    EnvironmentChanges environment = {{"ASAN_OPTIONS", AsanOptions("verify_asan_link_order=0")}};
    // The shim makes the program fall back to a file with a hidden name; without it the file has
    // no name at all. The two are detected in different ways below.
    if (c.without_tmpfile) environment.emplace_back("LD_PRELOAD", ZELTRAN_NO_TMPFILE_SHIM);
    const pid_t pid = StartZeltran(c.arguments, dir.path(), output.path(), environment);
    // The export has begun once its file exists: under a hidden name, or
    // without one (then the process holds it open).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool begun = false;
    // Waits for the first sign of the file instead of a fixed time, so the signal comes neither
    // before the export has begun nor, on a slow machine, too early. After 60 seconds without a
    // file the test gives up.
    while (!begun && std::chrono::steady_clock::now() < deadline) {
      if (c.without_tmpfile) {
        begun = !Names(dir.path()).empty();
      } else {
        // A file without a name still appears among the open descriptors of the process, as a link
        // that begins with its folder followed by "/#" and a number.
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
          // A descriptor may be closed between the listing and the reading of its link. The error
          // is then ignored and the empty path simply does not match.
          std::error_code ignored;
          begun = begun || fs::read_symlink(entry.path(), ignored)
                               .string()
                               .starts_with(dir.path().string() + "/#");
        }
      }
      if (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(begun) << "no export file appeared";
    if (c.without_tmpfile) {
      ASSERT_EQ(Names(dir.path()).size(), 1u);
      // The hidden name is a dot, the target's name, another dot and an ending that the test
      // leaves open, here ".big.png." or the same with the other extensions.
      EXPECT_TRUE(Names(dir.path())[0].starts_with("." + c.arguments[3] + "."));
    }
    ASSERT_EQ(::kill(pid, c.signal_number), 0);
    const ProgramRun run = WaitForZeltran(pid, output.path());
    // An exit code, and not the negative signal number, shows that the program caught the signal
    // and ended by itself after removing its file.
    EXPECT_EQ(run.exit_code, kExitBreak) << run.err;
    EXPECT_EQ(run.err, "zeltran: interrupted\n");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
  }
}

// A signal that comes as the export's file takes its name: the exit code
// says what is on disk, 0 and the whole file, or 255 and nothing. The
// preloaded shim holds the program (stopped) just before or just after the
// link or rename that names the file; the test signals it and lets it go on.
TEST(Executable, AnExportInterruptedAtItsCommitSaysWhatIsOnDisk) {
  struct Case {
    std::vector<std::string> arguments;  // the file's name is the fourth
    bool without_tmpfile;
    const char* when;
    int signal_number;
  };
  const std::vector<std::string> still = {"--seed", "1", "--render", "still.png"};
  const std::vector<std::string> loop = {"--seed", "1", "--record", "loop.gif"};
  const std::vector<std::string> video = {"--seed",    "1",      "--record",
                                          "loop.webm", "--size", "320x240"};
  const Case cases[] = {
    {still, false, "after", SIGTERM},
    {still, true, "after", SIGINT},
    {still, false, "before", SIGHUP},
    {still, true, "before", SIGTERM},
    {loop, true, "after", SIGHUP},
#if ZELTRAN_VIDEO
    {video, false, "after", SIGHUP},
    {video, true, "after", SIGINT},
#endif
  };
  std::map<std::string, std::string> good;  // each file as an uninterrupted export writes it
  for (const Case& c : cases) {
    const std::string name = c.arguments[3];
    SCOPED_TRACE(name + (c.without_tmpfile ? " without O_TMPFILE, " : ", ") + c.when +
                 " its name, " + strsignal(c.signal_number));
    if (good.count(name) == 0) {
      const ScratchDirectory dir;
      const ProgramRun run = RunZeltranIn(c.arguments, dir.path());
      ASSERT_EQ(run.exit_code, kExitOk) << run.err;
      good[name] = ReadFile(dir.path() / name);
    }
    const ScratchDirectory dir;
    const ScratchDirectory output;
    std::string preload = ZELTRAN_STOP_AT_COMMIT_SHIM;
    if (c.without_tmpfile) preload += std::string(" ") + ZELTRAN_NO_TMPFILE_SHIM;
    const EnvironmentChanges environment = {
        {"ASAN_OPTIONS", AsanOptions("verify_asan_link_order=0")},
        {"LD_PRELOAD", preload},
        {"ZELTRAN_STOP_AT_COMMIT", c.when}};
    const pid_t pid = StartZeltran(c.arguments, dir.path(), output.path(), environment);
    ASSERT_TRUE(testing::WaitUntil([&] { return testing::ProcessState(pid) == 'T'; },
                                   std::chrono::seconds(120)))
        << "the program never came to its commit";
    ASSERT_EQ(::kill(pid, c.signal_number), 0);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    const ProgramRun run = WaitForZeltran(pid, output.path());
    if (run.exit_code == kExitOk) {
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
      EXPECT_TRUE(ReadFile(dir.path() / name) == good[name]) << "the file is not the whole export";
    } else {
      EXPECT_EQ(run.exit_code, kExitBreak) << run.err;
      EXPECT_EQ(run.err, "zeltran: interrupted\n");
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});
    }
    // Once the name is given, the export is done: the signal cannot undo it.
    if (std::string(c.when) == "after") {
      EXPECT_EQ(run.exit_code, kExitOk) << run.err;
    }
  }
}

}  // namespace
}  // namespace zeltran
