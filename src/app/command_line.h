// The zeltran command line. Without options the program runs in a window,
// exactly as it always has (or in the terminal when there is no display);
// options only add (a fixed seed, window or terminal settings, still and loop
// exports without a display).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "advance/auto_advance.h"
#include "export/export_driver.h"
#include "export/video_format.h"
#include "frontends/terminal/color_plan.h"

namespace zeltran {

struct CommandLine {
  std::optional<std::uint32_t> seed;
  std::optional<std::filesystem::path> render_path;  // --render FILE.png
  std::optional<std::filesystem::path> record_path;  // --record FILE.gif|.mp4|.webm|.mkv
  std::optional<std::filesystem::path> show_path;    // --show FILE.mp4|.webm|.mkv
  double show_seconds = 10;                          // --seconds N
  VideoColor video_color = VideoColor::kDefault;     // --chroma 420|444
  int scene = 1;
  std::optional<PictureSize> size;  // --size WxH: drawn anew by the field engine
  RecordPhase phase = RecordPhase::kRotating;
  bool fullscreen = false;
  int scale = 0;
  bool square_pixels = false;
  bool hires = false;
  std::filesystem::path text_font;
  std::filesystem::path graphics_font;
  bool terminal = false;                          // --terminal, or implied by --terminal-colors
  std::optional<TerminalColors> terminal_colors;  // --terminal-colors palette|truecolor
  bool window_options = false;                    // any of the window's own options was given
  bool root = false;                       // --root: $XSCREENSAVER_WINDOW, or the root window
  std::optional<std::uint32_t> window_id;  // --window-id ID: draw into that window
  bool advance_given = false;              // --advance; 0 leaves `advance` empty: no keys typed
  std::optional<AdvanceTimes> advance;
};

// What parsing decided: run with `command_line`, or exit at once with
// `exit_code` after printing `output` (help or version on stdout, an error
// line on stderr).
struct ParseOutcome {
  std::optional<CommandLine> command_line;
  int exit_code = 0;
  std::string output;
  bool output_is_error = false;
};

ParseOutcome ParseCommandLine(const std::vector<std::string>& arguments);

// Whether `path` names a video file (.mp4, .webm, .mkv) rather than a GIF.
bool IsVideoPath(const std::filesystem::path& path);

// "WxH" with W and H from 16 to 16384; nullopt for anything else.
std::optional<PictureSize> ParsePictureSize(const std::string& text);

// One --advance onto `advance`: "ROTATE[,SWEEP]" or ",SWEEP" in seconds (up
// to three decimals, more than 0, at most a day) sets what it names, over
// AdvanceTimes' defaults (30 s, 6 s) when `advance` is empty; "0" empties it (no advance).
// Returns false, changing nothing, for anything else.
bool ApplyAdvance(const std::string& text, std::optional<AdvanceTimes>& advance);

// A 32-bit value in decimal or in hex with 0x; nullopt for anything else.
std::optional<std::uint32_t> ParseSeed(const std::string& text);

}  // namespace zeltran
