#include "app/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>

#include "export/export_path.h"
#include "fieldengine/field_engine.h"
#include "platform/exit_codes.h"
#include "platform/one_line.h"

namespace zeltran {

namespace {

constexpr int kMaxScene = 1'000'000;

std::optional<std::uint64_t> ParseUnsigned(const std::string& text) {
  int base = 10;
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// Seconds with up to three decimals, from 0.001 to a day; nullopt otherwise.
std::optional<Nanoseconds> ParseSeconds(std::string_view text) {
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || whole.size() > 5 || fraction.size() > 3 ||
      (point != std::string_view::npos && fraction.empty()) ||
      whole.find_first_not_of("0123456789") != std::string_view::npos ||
      fraction.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t milliseconds = 0;
  for (const char c : whole) milliseconds = milliseconds * 10 + (c - '0');
  milliseconds *= 1000;
  std::int64_t scale = 100;
  for (const char c : fraction) {
    milliseconds += (c - '0') * scale;
    scale /= 10;
  }
  if (milliseconds <= 0 || milliseconds > 86'400'000) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace

bool ApplyAdvance(const std::string& text, std::optional<AdvanceTimes>& advance) {
  if (text == "0") {
    advance.reset();
    return true;
  }
  AdvanceTimes times = advance.value_or(AdvanceTimes{});
  const auto comma = text.find(',');
  const std::string_view rotating_text = std::string_view(text).substr(0, comma);
  // ",SWEEP" sets the sweep alone.
  if (!rotating_text.empty() || comma == std::string::npos) {
    const auto rotating = ParseSeconds(rotating_text);
    if (!rotating) return false;
    times.rotating = *rotating;
  }
  if (comma != std::string::npos) {
    const auto sweeping = ParseSeconds(std::string_view(text).substr(comma + 1));
    if (!sweeping) return false;
    times.sweeping = *sweeping;
  }
  advance = times;
  return true;
}

std::optional<std::uint32_t> ParseSeed(const std::string& text) {
  const auto value = ParseUnsigned(text);
  if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

bool IsVideoPath(const std::filesystem::path& path) { return VideoContainerFor(path).has_value(); }

std::optional<PictureSize> ParsePictureSize(const std::string& text) {
  const auto cross = text.find('x');
  if (cross == std::string::npos) return std::nullopt;
  const std::string width_text = text.substr(0, cross);
  const std::string height_text = text.substr(cross + 1);
  // Plain decimal digits only: no sign, no 0x.
  for (const std::string* part : {&width_text, &height_text}) {
    if (part->empty() || part->size() > 5 ||
        part->find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
  }
  const int width = std::stoi(width_text);
  const int height = std::stoi(height_text);
  for (const int side : {width, height}) {
    if (side < field_engine::kMinOutputSize || side > field_engine::kMaxOutputSize) {
      return std::nullopt;
    }
  }
  return PictureSize{width, height};
}

ParseOutcome ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  CLI::App app{
      "ZELTRAN: a text notice, then one scene of colour bands after another, moving only\n"
      "through its colour registers. Any key moves on, ESC after the sweep leaves.",
      "zeltran"};
  app.set_version_flag("--version", std::string("zeltran ") + ZELTRAN_VERSION);
  app.get_formatter()->column_width(30);

  std::string seed_text;
  app.add_option("--seed", seed_text,
                 "Seed the generator with N (decimal, or hex with 0x) instead of the time of day")
      ->type_name("N");
  std::string render_text;
  std::string record_text;
  auto* render = app.add_option("--render", render_text,
                                "Without a window, write scene K as drawn to an indexed PNG")
                     ->type_name("FILE.png");
  auto* record =
      app.add_option("--record", record_text,
                     "Without a window, write a seamless loop of scene K: as a GIF, ten frames, "
                     "one after each step of the phase's colour motion, until the ten colours are "
                     "back where they began, 2 centiseconds apart (the real pace is 70 steps a "
                     "second or faster, and browsers slow any shorter delay); as a video, one "
                     "frame per retrace at which the colours change, at the VGA's 70.086 Hz, "
                     "1600 x 1200 without --size")
          ->type_name("FILE.gif|.mp4|.webm|.mkv");
  render->excludes(record);
  std::string show_text;
  auto* show = app.add_option("--show", show_text,
                              "Without a window, write a video of the whole show as the window "
                              "shows it with --hires: the notice, then scene after scene with "
                              "--advance typing the keys (default 30,6), 1600 x 1200 without "
                              "--size, on the program's own clock (faster than real time)")
                   ->type_name("FILE.mp4|.webm|.mkv");
  show->excludes(render);
  show->excludes(record);
  std::string seconds_text;
  auto* seconds = app.add_option("--seconds", seconds_text,
                                 "How long the video of --show lasts (up to three decimals, at "
                                 "most an hour; default 10)")
                      ->type_name("N");
  seconds->needs(show);
  std::string chroma_text;
  auto* chroma = app.add_option("--chroma", chroma_text,
                                "A video's colour resolution: 420, half across and down as in "
                                "nearly every video (default in .mp4 and .webm), or 444, every "
                                "pixel's own colour, sharp at the band edges (default in .mkv; "
                                "not in .webm)")
                     ->type_name("420|444")
                     ->check(CLI::IsMember({"420", "444"}));
  auto* scene =
      app.add_option("--scene", result.scene,
                     "Export the K-th scene that the seed gives (1 to 1000000, default 1)")
          ->type_name("K")
          ->check(CLI::Range(1, kMaxScene));
  std::string size_text;
  auto* size =
      app.add_option("--size", size_text,
                     "Draw the exported scene anew at W x H square pixels (16 to 16384 each) "
                     "instead of the 320 x 200 screen: the picture keeps its 4:3 shape and fills "
                     "the size, centred, cropping what does not fit; same colour registers")
          ->type_name("WxH");
  std::string phase_text = "rotating";
  auto* phase = app.add_option("--phase", phase_text,
                               "What to record: the colours rotating through the bands after "
                               "the drawing, or the highlight sweeping through them after "
                               "that (default rotating)")
                    ->type_name("rotating|sweeping")
                    ->check(CLI::IsMember({"rotating", "sweeping"}));
  phase->needs(record);
  auto* fullscreen =
      app.add_flag("--fullscreen", result.fullscreen, "Start in fullscreen (F11 toggles)");
  auto* scale =
      app.add_option("--scale", result.scale, "Window size: N x 320 pixels wide (1 to 16)")
          ->type_name("N")
          ->check(CLI::Range(1, 16));
  auto* square =
      app.add_flag("--square-pixels", result.square_pixels,
                   "Show pixels square instead of 1.2 times as tall as wide, as on a VGA monitor");
  auto* hires = app.add_flag("--hires", result.hires,
                             "Draw the picture at the window's own resolution: smooth bands, "
                             "the same colours, keys and pace");
  hires->excludes(square);
  app.add_option("--text-font", result.text_font, "The 8x16 PSF font of the text screen")
      ->type_name("PATH");
  app.add_option("--graphics-font", result.graphics_font, "The 8x8 PSF font of text in the picture")
      ->type_name("PATH");
  auto* text_font = app.get_option("--text-font");
  auto* terminal = app.add_flag("--terminal", result.terminal,
                                "Run in this terminal instead of a window (also without a display, "
                                "when standard input and output are a terminal); Ctrl+S is Pause, "
                                "Ctrl+\\ is Break");
  std::string colors_text;
  auto* terminal_colors =
      app.add_option("--terminal-colors", colors_text,
                     "Terminal: animate through the terminal's palette slots 16 and up, or give "
                     "every cell its colour; implies --terminal (default: palette where the "
                     "terminal's description can change colours)")
          ->type_name("palette|truecolor")
          ->check(CLI::IsMember({"palette", "truecolor"}));
  auto* root = app.add_flag("--root", result.root,
                            "Draw into XScreenSaver's window ($XSCREENSAVER_WINDOW), or the root "
                            "window: the program as a screensaver (also -root)");
  std::string window_id_text;
  auto* window_id = app.add_option("--window-id", window_id_text,
                                   "Draw into the existing X window ID (decimal, or hex with 0x) "
                                   "instead of a window of its own (also -window-id)")
                        ->type_name("ID");
  root->excludes(window_id);
  std::vector<std::string> advance_texts;
  auto* advance =
      app.add_option(
             "--advance", advance_texts,
             "Type a key that is not ESC after the notice, after ROTATE seconds of "
             "rotation once the drawing is complete and after SWEEP seconds of sweep "
             "(default with --root or --window-id: 30,6; 0: never; ,SWEEP sets the sweep alone; "
             "given again, the last value of each counts)")
          ->type_name("ROTATE[,SWEEP]")
          ->expected(1)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  for (auto* embedded : {root, window_id}) {
    for (auto* other : {render, record, fullscreen, scale, terminal, terminal_colors}) {
      embedded->excludes(other);
    }
  }
  advance->excludes(render);
  advance->excludes(record);
  scene->excludes(show);
  for (auto* window_only : {fullscreen, scale, square, hires}) {
    window_only->excludes(render);
    window_only->excludes(record);
    window_only->excludes(show);
  }
  for (auto* embedded : {root, window_id}) embedded->excludes(show);
  for (auto* terminal_option : {terminal, terminal_colors}) {
    terminal_option->excludes(render);
    terminal_option->excludes(record);
    terminal_option->excludes(show);
    for (auto* window_only : {fullscreen, scale, square, hires, text_font}) {
      terminal_option->excludes(window_only);
    }
  }

  // XScreenSaver's own spelling of the two, with one dash.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  for (std::string& argument : reversed) {
    if (argument == "-root" || argument == "-window-id") argument.insert(0, "-");
  }
  try {
    app.parse(reversed);
    if (scene->count() > 0 && render->count() == 0 && record->count() == 0) {
      throw CLI::ValidationError("--scene", "needs --render or --record");
    }
    if (size->count() > 0 && render->count() == 0 && record->count() == 0 && show->count() == 0) {
      throw CLI::ValidationError("--size", "needs --render, --record or --show");
    }
  } catch (const CLI::CallForHelp&) {
    return ParseOutcome{std::nullopt, kExitOk, app.help(), false};
  } catch (const CLI::CallForVersion&) {
    return ParseOutcome{std::nullopt, kExitOk, std::string("zeltran ") + ZELTRAN_VERSION + "\n",
                        false};
  } catch (const CLI::ParseError& error) {
    // CLI11's messages can run over several lines and quote what the user typed.
    return ParseOutcome{std::nullopt, kExitUsage, "zeltran: " + OneLine(error.what()) + "\n", true};
  }

  if (!seed_text.empty() || app.count("--seed") > 0) {
    result.seed = ParseSeed(seed_text);
    if (!result.seed) {
      return ParseOutcome{std::nullopt, kExitUsage,
                          "zeltran: --seed: '" + OneLine(seed_text) +
                              "' is not a 32-bit number (decimal, or hex with 0x)\n",
                          true};
    }
  }
  if (size->count() > 0) {
    result.size = ParsePictureSize(size_text);
    if (!result.size) {
      return ParseOutcome{std::nullopt, kExitUsage,
                          "zeltran: --size: '" + OneLine(size_text) +
                              "' is not WxH with W and H from 16 to 16384 (e.g. 3840x2160)\n",
                          true};
    }
  }
  if (window_id->count() > 0) {
    const auto id = ParseSeed(window_id_text);
    if (!id || *id == 0) {
      return ParseOutcome{std::nullopt, kExitUsage,
                          "zeltran: --window-id: '" + OneLine(window_id_text) +
                              "' is not a window id (decimal, or hex with 0x)\n",
                          true};
    }
    result.window_id = id;
  }
  if (advance->count() > 0) result.advance = AdvanceTimes{};
  for (const std::string& advance_text : advance_texts) {
    if (!ApplyAdvance(advance_text, result.advance)) {
      return ParseOutcome{std::nullopt, kExitUsage,
                          "zeltran: --advance: '" + OneLine(advance_text) +
                              "' is not ROTATE[,SWEEP] in seconds, each more than 0 and at most "
                              "86400 (e.g. 30,6), or 0 alone for no keys\n",
                          true};
    }
    result.advance_given = true;
  }
  for (const auto& [option, count, text] :
       {std::tuple{&kRenderOption, render->count(), &render_text},
        std::tuple{&kRecordOption, record->count(), &record_text},
        std::tuple{&kShowOption, show->count(), &show_text}}) {
    if (count == 0) continue;
    if (const auto error = ExportPathError(*option, *text)) {
      return ParseOutcome{std::nullopt, kExitUsage, "zeltran: " + *error + "\n", true};
    }
  }
  if (render->count() > 0) result.render_path = render_text;
  if (record->count() > 0) result.record_path = record_text;
  if (show->count() > 0) result.show_path = show_text;
  const bool video = (result.record_path && IsVideoPath(*result.record_path)) || result.show_path;
  if (video && result.size && (result.size->width % 2 != 0 || result.size->height % 2 != 0)) {
    return ParseOutcome{std::nullopt, kExitUsage,
                        "zeltran: --size: '" + size_text + "': a video's sides must be even\n",
                        true};
  }
  if (chroma->count() > 0) {
    if (!video) {
      return ParseOutcome{
          std::nullopt, kExitUsage,
          "zeltran: --chroma needs a video: --record or --show FILE.mp4|.webm|.mkv\n", true};
    }
    result.video_color = chroma_text == "444" ? VideoColor::kFull : VideoColor::kHalved;
    const auto& path = result.show_path ? *result.show_path : *result.record_path;
    if (!VideoColorAvailable(*VideoContainerFor(path), result.video_color)) {
      return ParseOutcome{std::nullopt, kExitUsage,
                          "zeltran: --chroma 444: WebM's AV1 stores colour at 4:2:0 only (use "
                          ".mkv or .mp4)\n",
                          true};
    }
  }
  if (seconds->count() > 0) {
    const auto duration = ParseSeconds(seconds_text);
    if (!duration || *duration > std::chrono::hours(1)) {
      return ParseOutcome{std::nullopt, kExitUsage,
                          "zeltran: --seconds: '" + OneLine(seconds_text) +
                              "' is not a time in seconds from 0.001 to 3600\n",
                          true};
    }
    result.show_seconds = std::chrono::duration<double>(*duration).count();
  }
  if (result.show_path && !result.advance_given) result.advance = AdvanceTimes{};
  result.phase = phase_text == "sweeping" ? RecordPhase::kSweeping : RecordPhase::kRotating;
  if (terminal_colors->count() > 0) {
    result.terminal = true;
    result.terminal_colors =
        colors_text == "palette" ? TerminalColors::kPalette : TerminalColors::kTrueColor;
  }
  result.window_options =
      fullscreen->count() + scale->count() + square->count() + text_font->count() > 0;
  return ParseOutcome{result, kExitOk, {}, false};
}

}  // namespace zeltran
