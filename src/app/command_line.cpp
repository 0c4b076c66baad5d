/*
 * Turns the command line into either a live run or an export request, and picks the front end for
 * a live run. ParseCommandLine declares the options with CLI11, lets each front end add its own,
 * parses, and then checks what CLI11 cannot: which options go together and whether the values make
 * sense. Texts such as those of --advance stay as typed until the defaults they alter are known.
 * ChooseFrontend and LiveOptionsFor then work from the finished CommandLine, and both rely on the
 * order and the entries of Frontends().
 */
#include "app/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>

#include "export/export_path.h"
#include "fieldengine/field_engine.h"
#include "host/utf8_path.h"
#include "platform/exit_codes.h"
#include "platform/one_line.h"

namespace zeltran {

namespace {

// The help text of --scene spells this bound out, so the two must change together.
constexpr int kMaxScene = 1'000'000;

// Reads a whole text as decimal, or as hex after 0x: "0x10" gives 16. A sign, a blank, an empty
// text or a value beyond 64 bits gives nullopt. "0x" alone is too short to count as a prefix, so
// it is read as decimal and refused at the x.
std::optional<std::uint64_t> ParseUnsigned(const std::string& text) {
  int base = 10;
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  std::uint64_t value = 0;
  // from_chars stops at the first character that is no digit and still reports success, so "12ab"
  // is caught only by comparing `end` with the end of the text.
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
  // A point needs digits on both sides, so ".5" and "1." are refused. Five whole digits are enough
  // for the 86400 seconds of a day and keep the sum far from overflowing.
  if (whole.empty() || whole.size() > 5 || fraction.size() > 3 ||
      (point != std::string_view::npos && fraction.empty()) ||
      whole.find_first_not_of("0123456789") != std::string_view::npos ||
      fraction.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::int64_t milliseconds = 0;
  for (const char c : whole) milliseconds = milliseconds * 10 + (c - '0');
  milliseconds *= 1000;
  // The first decimal is worth 100 ms, the next 10, the last 1: "1.25" gives 1000 + 200 + 50 =
  // 1250 ms.
  std::int64_t scale = 100;
  for (const char c : fraction) {
    milliseconds += (c - '0') * scale;
    scale /= 10;
  }
  // Zero passes the digit checks, as "0" or "0.000", and is refused here; so is anything past a
  // day, such as "86400.001".
  if (milliseconds <= 0 || milliseconds > 86'400'000) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace

// Applies one --advance text on top of `advance`, which changes only when the whole text is valid.
// Over 30,6 the text "60" gives 60,6 and ",10" gives 30,10; the notice's time cannot be set this
// way. Whether a text is valid does not depend on what `advance` held before.
bool ApplyAdvance(const std::string& text, std::optional<AdvanceTimes>& advance) {
  if (text == "0") {
    advance.reset();
    return true;
  }
  // With no times to build on, as after "0", the parts the text leaves out come from AdvanceTimes'
  // own defaults.
  AdvanceTimes times = advance.value_or(AdvanceTimes{});
  const auto comma = text.find(',');
  const std::string_view rotating_text = std::string_view(text).substr(0, comma);
  // ",SWEEP" sets the sweep alone.
  if (!rotating_text.empty() || comma == std::string::npos) {
    // An empty text has no comma, so it gets here too and is refused by ParseSeconds.
    const auto rotating = ParseSeconds(rotating_text);
    if (!rotating) return false;
    times.rotating = *rotating;
  }
  if (comma != std::string::npos) {
    // Everything after the first comma must be one time, so "30," and "30,6,2" are both refused.
    const auto sweeping = ParseSeconds(std::string_view(text).substr(comma + 1));
    if (!sweeping) return false;
    times.sweeping = *sweeping;
  }
  advance = times;
  return true;
}

// The number is read in 64 bits and compared before it is narrowed, so 4294967296 is refused
// instead of wrapping round to 0.
std::optional<std::uint32_t> ParseSeed(const std::string& text) {
  const auto value = ParseUnsigned(text);
  if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Reads "640x480" as 640 by 480, splitting at the first x. A second x stays in the height's text
// and fails the digit check there.
std::optional<PixelSize> ParsePictureSize(const std::string& text) {
  const auto cross = text.find('x');
  if (cross == std::string::npos) return std::nullopt;
  const std::string width_text = text.substr(0, cross);
  const std::string height_text = text.substr(cross + 1);
  // Plain decimal digits only: no sign, no 0x.
  for (const std::string* part : {&width_text, &height_text}) {
    // At most five digits means at most 99999, so the std::stoi calls below can neither overflow
    // nor throw.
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
  return PixelSize{width, height};
}

namespace {

constexpr std::size_t kHelpWidth = 80;
constexpr std::size_t kHelpColumn = 26;  // where the descriptions start

// The headings double as CLI11 group names: Help finds an option by comparing its group with the
// heading, so both sides must use the same string.
constexpr const char* kExportsHeading = "Exports, without a display";
constexpr const char* kCommonHeading = "Common";

// `text` in lines of at most kHelpWidth, the first continuing `line`, the
// others indented by `indent`.
void AppendWrapped(std::string& out, std::string line, std::string_view text, std::size_t indent) {
  // `line` may arrive holding an option's label. The first word follows it directly, without a
  // space and without a length check, because the label is already padded to the column.
  bool line_has_words = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view word = text.substr(start, end - start);
    start = end + 1;
    // Several spaces in a row give empty words, which are dropped, so they print as one space.
    if (word.empty()) continue;
    // The 1 is the space before the word. A word too long for a line of its own is not split and
    // runs past the width.
    if (line_has_words && line.size() + 1 + word.size() > kHelpWidth) {
      out += line + "\n";
      line.assign(indent, ' ');
    } else if (line_has_words) {
      line += ' ';
    }
    line += word;
    line_has_words = true;
  }
  out += line + "\n";
}

// The help: the description, then each group of options under its heading,
// in `headings`' order, each option with its value's name and its
// description wrapped to 80 columns. The manual page has the rest.
std::string Help(const CLI::App& app, const std::vector<std::string>& headings) {
  std::string out;
  AppendWrapped(out, "", app.get_description(), 0);
  out += "\nUsage: zeltran [OPTIONS]\n";
  for (const std::string& heading : headings) {
    std::string group;
    for (const CLI::Option* option : app.get_options()) {
      // An option whose group matches no heading is left out, which is how one hidden by an empty
      // group stays hidden.
      if (option->get_group() != heading) continue;
      std::string label = "  ";
      for (const std::string& name : option->get_snames()) label += "-" + name + ",";
      for (const std::string& name : option->get_lnames()) label += "--" + name + ",";
      // Each name was added with a comma after it; this drops the last one, leaving for example
      // "-h,--help".
      label.pop_back();
      // A flag has type size 0 and gets no value name. For the others CLI11 appends the
      // description of a check after a colon, so the cut at the colon keeps "420|444" and drops
      // the list that IsMember adds.
      if (option->get_type_size() != 0) {
        const std::string type = option->get_type_name();
        label += " " + type.substr(0, type.find(':'));
      }
      // A label of up to 24 characters is padded to 26, which leaves at least two spaces before
      // the description. A longer one takes a line of its own, and the description starts on the
      // next, under the column.
      if (label.size() + 1 < kHelpColumn) {
        label.resize(kHelpColumn, ' ');
      } else {
        group += label + "\n";
        label.assign(kHelpColumn, ' ');
      }
      AppendWrapped(group, label, option->get_description(), kHelpColumn);
    }
    if (!group.empty()) out += "\n" + heading + ":\n" + group;
  }
  return out;
}

// Who types which keys without --advance, from the table and the show's
// request: "30,6 with the screensaver and --show, 300,10 with the
// wallpaper, none elsewhere".
std::string AdvanceDefaults() {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  const auto add = [&groups](const std::optional<AdvanceTimes>& times, std::string who) {
    if (!times) return;
    const std::string text = AdvanceText(*times);
    // Users whose times read the same share one entry. A vector with a linear search keeps the
    // entries in the order in which they first appear, so the help follows the front ends' table.
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&text](const auto& entry) { return entry.first == text; });
    if (group == groups.end()) group = groups.insert(groups.end(), {text, {}});
    group->second.push_back(std::move(who));
  };
  for (const FrontendEntry* entry : Frontends()) add(entry->default_advance, Called(*entry));
  // The times are read from a default ExportRequest, the same object that ParseCommandLine starts
  // an export from, so the help cannot drift from what --show does.
  add(ExportRequest{}.advance, "--show");
  std::string text;
  for (const auto& [times, who] : groups) {
    text += (text.empty() ? "" : ", ") + times + " with ";
    for (std::size_t i = 0; i < who.size(); ++i) text += (i == 0 ? "" : " and ") + who[i];
  }
  return text + ", none elsewhere";
}

// The pace of each front end without --pace, from the table: "gentle with
// the screensaver and the wallpaper, else original".
std::string PaceDefaults() {
  std::string gentle;
  for (const FrontendEntry* entry : Frontends()) {
    if (entry->default_pace != Pace::kGentle) continue;
    gentle += (gentle.empty() ? "" : " and ") + Called(*entry);
  }
  return gentle.empty() ? "original" : "gentle with " + gentle + ", else original";
}

// The keys `given` (--advance, in order) make of `defaults`.
std::optional<AdvanceTimes> AdvanceOver(std::optional<AdvanceTimes> defaults,
                                        const std::vector<std::string>& given) {
  // The result can be ignored because ParseCommandLine has already tried each text. Order matters:
  // over 300,10 the text "60" gives 60,10, but "0" followed by "60" gives 60,6, since the 0
  // forgets the front end's times.
  for (const std::string& text : given) ApplyAdvance(text, defaults);
  return defaults;
}

// An empty first field tells the caller that there is nothing to run. The last field is true for
// errors and false for the help, the version and a successful parse.
ParseOutcome UsageError(const std::string& line) {
  return ParseOutcome{std::nullopt, kExitUsage, "zeltran: " + OneLine(line) + "\n", true};
}

// Used both when no export is given at all and when the export is not a video, so that the two
// cases read alike; SecondsNeedVideo does the same for --seconds.
ParseOutcome ChromaNeedsVideo() {
  return UsageError("--chroma needs a video: --record or --show FILE.mp4|.webm|.mkv");
}

ParseOutcome SecondsNeedVideo() {
  return UsageError("--seconds needs a video: --record or --show FILE.mp4|.webm|.mkv");
}

}  // namespace

// Works in a fixed order: declare the options, parse, find out which front end or export the
// options point to, check the values, and fill in the export request if there is one. The first
// problem found ends it with a usage error. Without an export the result carries the live options
// alone, and pace and advance stay as given, because their defaults depend on the front end that
// LiveOptionsFor is asked about.
ParseOutcome ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  CLI::App app{
      "ZELTRAN: a text notice, then one scene of colour bands after another, moving only "
      "through its colour registers. Any key moves on, ESC after the sweep leaves.",
      "zeltran"};
  // The order of this list is the order of the help: the exports, then each front end in table
  // order, then the common options.
  std::vector<std::string> headings{kExportsHeading};

  // CLI11 keeps references to the variables bound to options and fills them during app.parse, so
  // these locals, and `result.live` with its fonts, must stay in place until then.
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
                     "the period repeated for about --seconds, 1600 x 1200 without --size")
          ->type_name("FILE.gif|.mp4|.webm|.mkv");
  // Together with the two exclusions of --show below, this leaves at most one export on a command
  // line, which the search for export_given relies on.
  render->excludes(record);
  std::string show_text;
  auto* show = app.add_option("--show", show_text,
                              "Without a window, write a video of the whole show as the window "
                              "shows it with --hires: the notice, then scene after scene with "
                              "--advance typing the keys (default " +
                                  AdvanceText(*ExportRequest{}.advance) +
                                  "), 1600 x 1200 without --size, on the program's own clock "
                                  "(faster than real time)")
                   ->type_name("FILE.mp4|.webm|.mkv");
  show->excludes(render);
  show->excludes(record);
  std::string seconds_text;
  auto* seconds = app.add_option("--seconds", seconds_text,
                                 "How long a video lasts, up to three decimals, at most an hour: "
                                 "the show on the program's clock (default 10), or a video loop, "
                                 "in the whole number of periods nearest to it (default 4)")
                      ->type_name("N");
  std::string chroma_text;
  auto* chroma = app.add_option("--chroma", chroma_text,
                                "A video's colour resolution: 420, half across and down as in "
                                "nearly every video (default in .mp4 and .webm), or 444, every "
                                "pixel's own colour, sharp at the band edges (default in .mkv; "
                                "not in .webm)")
                     ->type_name("420|444")
                     ->check(CLI::IsMember({"420", "444"}));
  int scene_number = 1;
  auto* scene =
      app.add_option("--scene", scene_number,
                     "Export the K-th scene that the seed gives (1 to 1000000, default 1)")
          ->type_name("K")
          ->check(CLI::Range(1, kMaxScene));
  // Kept as text and read by ParsePictureSize after the parse, so that the error can quote it
  // along with the allowed range.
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
  // Any other use of --phase is refused by CLI11 itself, so further down phase_text is anything
  // but its default only with --record.
  phase->needs(record);
  for (auto* option : {render, record, show, seconds, chroma, scene, size, phase}) {
    option->group(kExportsHeading);
  }

  // Each front end's options under its own heading, and the ones it takes.
  const auto frontends = Frontends();
  std::vector<std::vector<std::string>> taken(frontends.size());
  for (std::size_t i = 0; i < frontends.size(); ++i) {
    // Whatever is added past this count belongs to front end i; the count already includes the
    // export options and CLI11's own help option.
    const std::size_t before = app.get_options().size();
    // One entry is pushed for each front end, in table order, because ChooseFrontend uses a front
    // end's index to find its options here.
    result.frontend_options.push_back(frontends[i]->add_options(app, result.live));
    const std::vector<CLI::Option*> options = app.get_options();
    for (std::size_t k = before; k < options.size(); ++k) {
      // An option its front end hides (no group) stays out of --help.
      if (!options[k]->get_group().empty()) options[k]->group(std::string(frontends[i]->heading));
      taken[i].push_back(options[k]->get_name());
    }
    // Shared options are registered elsewhere and merely accepted by this front end. They are what
    // lets an option have several takers, in which case it does not name a front end.
    for (const std::string_view name : frontends[i]->shared_options) taken[i].emplace_back(name);
    headings.emplace_back(frontends[i]->heading);
  }
  headings.push_back(kCommonHeading);

  std::vector<std::string> seed_texts;
  // Each --seed takes a single value, but it may be repeated and all the values are kept; the loop
  // over seed_texts sorts them out.
  auto* seed = app.add_option("--seed", seed_texts,
                              "Seed the generator with N (decimal, or hex with 0x) instead of the "
                              "time of day; with --wallpaper, MONITOR=N (given once for each) "
                              "seeds that monitor alone")
                   ->type_name("N|MONITOR=N")
                   ->expected(1)
                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* graphics_font = app.add_option("--graphics-font", result.live.fonts.graphics,
                                       "The 8x8 PSF font of text in the picture")
                            ->type_name("PATH");
  // Kept as texts because what they alter, the times of a front end or of --show, is not known
  // until the parse is over.
  std::vector<std::string> advance_texts;
  auto* advance =
      app.add_option(
             "--advance", advance_texts,
             "Type a key that is not ESC after the notice, after ROTATE seconds of "
             "rotation once the drawing is complete and after SWEEP seconds of sweep "
             "(default: " +
                 AdvanceDefaults() +
                 "; 0: never; ,SWEEP sets the sweep alone; given again, the last value of each "
                 "counts)")
          ->type_name("ROTATE[,SWEEP]")
          ->expected(1)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  std::string pace_text;
  auto* pace = app.add_option("--pace", pace_text,
                              "How fast the colours move: original, at every retrace (about 70 "
                              "steps a second, flashing rapidly over the whole screen), or gentle, "
                              "a step every quarter second faded into the next, under three "
                              "flashes a second anywhere (default: " +
                                  PaceDefaults() + ")")
                   ->type_name("gentle|original")
                   ->check(CLI::IsMember({"gentle", "original"}));
  // Neither a still nor a loop has keys to type, so --advance goes only with --show or a live run.
  advance->excludes(render);
  advance->excludes(record);
  scene->excludes(show);
  app.set_version_flag("--version", std::string("zeltran ") + ZELTRAN_VERSION);
  // Help and version would otherwise stay in CLI11's default group, which is not among the
  // headings, and be missing from the help.
  for (auto* option :
       {seed, graphics_font, advance, pace, app.get_help_ptr(), app.get_version_ptr()}) {
    option->group(kCommonHeading);
  }

  // A front end that starts at a later scene (the page) takes --scene too.
  const bool scene_taken_live = std::any_of(taken.begin(), taken.end(), [](const auto& names) {
    return std::find(names.begin(), names.end(), "--scene") != names.end();
  });

  // XScreenSaver's own spelling of the two, with one dash.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  for (std::string& argument : reversed) {
    // With one dash CLI11 would read the word as short names, -r and the rest, so a second dash
    // turns it into --root or --window-id.
    if (argument == "-root" || argument == "-window-id") argument.insert(0, "-");
  }
  try {
    app.parse(reversed);
    // Thrown inside the try so that it comes out through the same handler as CLI11's own errors.
    // If some front end takes --scene it passes here, and ChooseFrontend checks whether the one
    // that runs does.
    if (scene->count() > 0 && render->count() == 0 && record->count() == 0 && !scene_taken_live) {
      throw CLI::ValidationError("--scene", "needs --render or --record");
    }
    if (size->count() > 0 && render->count() == 0 && record->count() == 0 && show->count() == 0) {
      throw CLI::ValidationError("--size", "needs --render, --record or --show");
    }
  } catch (const CLI::CallForHelp&) {
    // CallForHelp and CallForVersion derive from ParseError, so their handlers must stand before
    // the general one, or asking for help would end as a usage error.
    return ParseOutcome{std::nullopt, kExitOk, Help(app, headings), false};
  } catch (const CLI::CallForVersion&) {
    return ParseOutcome{std::nullopt, kExitOk, std::string("zeltran ") + ZELTRAN_VERSION + "\n",
                        false};
  } catch (const CLI::ParseError& error) {
    return UsageError(error.what());
  }

  // The front ends' options given: with an export none goes (but the text
  // screen's font, which the video of --show draws with); those that one
  // front end alone takes name it, and two front ends cannot both be named.
  const CLI::Option* export_given = nullptr;
  for (const CLI::Option* option : {render, record, show}) {
    if (option->count() > 0) export_given = option;
  }
  // The option that set result.named, kept for the message when a later option names another front
  // end; the two are set together.
  const CLI::Option* naming = nullptr;
  for (const CLI::Option* option : app.get_options()) {
    if (option->count() == 0) continue;
    const std::string name = option->get_name();
    GivenFrontendOption given{name, {}};
    for (std::size_t i = 0; i < frontends.size(); ++i) {
      if (std::find(taken[i].begin(), taken[i].end(), name) != taken[i].end()) {
        given.taken_by.push_back(frontends[i]);
      }
    }
    // Options that no front end claims, such as --pace or the exports themselves, say nothing
    // about which one is meant.
    if (given.taken_by.empty()) continue;
    if (export_given != nullptr && !(export_given == show && name == "--text-font")) {
      return UsageError(name + " does not go with " + export_given->get_name());
    }
    // What gets this far with an export is --text-font beside --show. It is not recorded, since no
    // front end will run to be checked against it.
    if (export_given != nullptr) continue;
    // An option with several takers fits more than one front end and so names none; it is still
    // recorded below for ChooseFrontend to check.
    if (given.taken_by.size() == 1) {
      const FrontendEntry* entry = given.taken_by.front();
      if (result.named != nullptr && result.named != entry) {
        return UsageError(naming->get_name() + " is an option of " + Called(*result.named) +
                          " and " + name + " one of " + Called(*entry) +
                          "; give the options of one of them");
      }
      result.named = entry;
      naming = option;
    }
    result.frontend_options_given.push_back(std::move(given));
  }
  // With a front end named, whatever it does not take is wrong at once.
  if (result.named != nullptr) {
    // Called here for its checks alone; the choice itself is dropped. With no front end named, the
    // pick rests on chosen_unnamed() and is left to a later call.
    const FrontendChoice choice = ChooseFrontend(result);
    if (choice.entry == nullptr) return UsageError(choice.error);
  }

  for (const std::string& seed_text : seed_texts) {
    // MONITOR=N: one monitor's seed, for the front ends that draw several.
    if (const auto equals = seed_text.find('='); equals != std::string::npos) {
      // The first equals sign splits the text: "left=0x10" gives the monitor "left" the seed 16.
      const std::string monitor = seed_text.substr(0, equals);
      const auto value = ParseSeed(seed_text.substr(equals + 1));
      if (monitor.empty() || !value) {
        return UsageError("--seed: '" + seed_text +
                          "' is not MONITOR=N with N a 32-bit number (decimal, or hex with 0x)");
      }
      // The front end must be named by an option; that it might also be picked unnamed is not
      // enough for a monitor's seed.
      if (export_given != nullptr || result.named == nullptr || !result.named->seeds_per_monitor) {
        return UsageError("--seed " + seed_text + ": a monitor's seed goes with --wallpaper");
      }
      // emplace leaves an existing entry alone and reports false, so a monitor named twice is an
      // error rather than the last seed winning.
      if (!result.live.monitor_seeds.emplace(monitor, *value).second) {
        return UsageError("--seed: " + monitor + " is given two seeds");
      }
      continue;
    }
    // One plain seed may stand beside seeds for single monitors, but two plain ones are refused,
    // unlike --advance, where the last value counts.
    if (result.live.seed) return UsageError("--seed: given twice");
    result.live.seed = ParseSeed(seed_text);
    if (!result.live.seed) {
      return UsageError("--seed: '" + seed_text +
                        "' is not a 32-bit number (decimal, or hex with 0x)");
    }
  }
  // Left empty without --pace, so that a front end or an export can tell "not given" from
  // "original" and use its own default.
  if (pace->count() > 0) result.pace = ParsePace(pace_text);
  result.live.scene = scene_number;
  std::optional<PixelSize> export_size;
  if (size->count() > 0) {
    export_size = ParsePictureSize(size_text);
    if (!export_size) {
      return UsageError("--size: '" + size_text +
                        "' is not WxH with W and H from 16 to 16384 (e.g. 3840x2160)");
    }
  }
  for (const std::string& advance_text : advance_texts) {
    // A fresh value for each text: only its form is tested here, and the outcome is thrown away.
    // AdvanceOver applies the texts later to the right defaults.
    std::optional<AdvanceTimes> check;
    if (!ApplyAdvance(advance_text, check)) {
      return UsageError("--advance: '" + advance_text +
                        "' is not ROTATE[,SWEEP] in seconds, each more than 0 and at most 86400 "
                        "(e.g. 30,6), or 0 alone for no keys");
    }
  }
  result.advance = advance_texts;
  // At most one of the three has a count. Its path is judged here, before the video checks below
  // ask for its container.
  for (const auto& [option, count, text] :
       {std::tuple{&kRenderOption, render->count(), &render_text},
        std::tuple{&kRecordOption, record->count(), &record_text},
        std::tuple{&kShowOption, show->count(), &show_text}}) {
    if (count == 0) continue;
    if (const auto error = ExportPathError(*option, *text)) {
      return ParseOutcome{std::nullopt, kExitUsage, "zeltran: " + *error + "\n", true};
    }
  }
  // The fonts' paths as the user typed them, in UTF-8 (CLI11 converts to a
  // path through the code page on Windows).
  for (const auto& [name, font] : {std::pair{"--text-font", &result.live.fonts.text},
                                   std::pair{"--graphics-font", &result.live.fonts.graphics}}) {
    // --text-font exists only if a front end registered it, hence the lookup that gives null where
    // get_option would throw.
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option != nullptr && option->count() > 0) *font = PathFromUtf8(option->as<std::string>());
  }
  // A live run ends here. The two options that make sense only for a video are refused first,
  // since CLI11 was not told that they need one.
  if (export_given == nullptr) {
    if (chroma->count() > 0) return ChromaNeedsVideo();
    if (seconds->count() > 0) return SecondsNeedVideo();
    return ParseOutcome{std::move(result), kExitOk, {}, false};
  }

  ExportRequest request;
  request.what = export_given == render   ? ExportKind::kStill
                 : export_given == record ? ExportKind::kLoop
                                          : ExportKind::kShow;
  request.where = PathFromUtf8(export_given == render   ? render_text
                               : export_given == record ? record_text
                                                        : show_text);
  request.size = export_size;
  // Without --pace the export keeps the default of ExportRequest; no front end's default plays a
  // part.
  request.pace = result.pace.value_or(request.pace);
  request.phase = phase_text == "sweeping" ? RecordPhase::kSweeping : RecordPhase::kRotating;
  request.scene = scene_number;
  request.seed = result.live.seed;
  // Changes something only for --show, since --advance is excluded with the other two exports and
  // the list is then empty.
  request.advance = AdvanceOver(request.advance, result.advance);
  request.text_font = result.live.fonts.text;
  // Asked only now because the answer depends on the request's kind and path, which must be filled
  // in first.
  const bool video = IsVideo(request);
  // This holds whichever --chroma is given: 641x480 is refused for a video but is fine for a PNG
  // or a GIF.
  if (video && request.size && (request.size->width % 2 != 0 || request.size->height % 2 != 0)) {
    return ParseOutcome{std::nullopt, kExitUsage,
                        "zeltran: --size: '" + size_text + "': a video's sides must be even\n",
                        true};
  }
  if (video && request.size) {
    if (const auto error = VideoSizeError(*VideoContainerFor(request.where), *request.size)) {
      return UsageError("--size: '" + size_text + "': " + *error);
    }
  }
  // Reached with an export that is not a video, such as a PNG or a GIF; the case without an export
  // was handled above.
  if (seconds->count() > 0 && !video) return SecondsNeedVideo();
  if (chroma->count() > 0) {
    if (!video) return ChromaNeedsVideo();
    request.chroma = chroma_text == "444" ? VideoColor::kFull : VideoColor::kHalved;
    if (!VideoColorAvailable(*VideoContainerFor(request.where), request.chroma)) {
      return ParseOutcome{std::nullopt, kExitUsage,
                          "zeltran: --chroma 444: WebM's AV1 stores colour at 4:2:0 only (use "
                          ".mkv or .mp4)\n",
                          true};
    }
  }
  if (seconds->count() > 0) {
    const auto duration = ParseSeconds(seconds_text);
    // ParseSeconds allows up to a day, so the limit of an hour is set here: "3600" passes and
    // "3600.001" does not.
    if (!duration || *duration > std::chrono::hours(1)) {
      return ParseOutcome{std::nullopt, kExitUsage,
                          "zeltran: --seconds: '" + OneLine(seconds_text) +
                              "' is not a time in seconds from 0.001 to 3600\n",
                          true};
    }
    // The show and the loop each have a length of their own with its own default, so only the one
    // that belongs to this export is overwritten.
    const double given = std::chrono::duration<double>(*duration).count();
    (request.what == ExportKind::kShow ? request.seconds : request.loop_seconds) = given;
  }
  result.export_request = std::move(request);
  return ParseOutcome{std::move(result), kExitOk, {}, false};
}

// Completes a copy of the parsed options for one front end: what the user gave wins, and the
// entry's defaults fill the rest. If the entry has no advance times and none are given, advance
// stays empty and no key is typed on a timer. The command itself is not changed.
LiveOptions LiveOptionsFor(const CommandLine& command, const FrontendEntry& entry) {
  LiveOptions live = command.live;
  live.pace = command.pace.value_or(entry.default_pace);
  live.advance = AdvanceOver(entry.default_advance, command.advance);
  return live;
}

// Picks the front end to run, then makes sure that it takes each front end option given. A named
// one wins; otherwise it is the first in the table whose chosen_unnamed() says yes. On failure the
// entry is null and the error and exit code say why.
FrontendChoice ChooseFrontend(const CommandLine& command) {
  const auto frontends = Frontends();
  if (frontends.empty()) {
    return {nullptr, nullptr,
            "this build has no front end to show the program in; export it with --render "
            "FILE.png or --record FILE.gif",
            kExitError};
  }
  // Index 0 stands if no front end says yes, so the table's first entry is the fallback.
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < frontends.size(); ++i) {
    if (command.named != nullptr ? frontends[i] == command.named : frontends[i]->chosen_unnamed()) {
      chosen = i;
      break;
    }
  }
  const FrontendEntry* entry = frontends[chosen];
  for (const GivenFrontendOption& given : command.frontend_options_given) {
    // Being among the takers is enough, so a shared option passes for each front end that accepts
    // it.
    if (std::find(given.taken_by.begin(), given.taken_by.end(), entry) != given.taken_by.end()) {
      continue;
    }
    std::string takers;
    for (const FrontendEntry* taker : given.taken_by) {
      takers += (takers.empty() ? "" : " and ") + Called(*taker);
    }
    // When the user named no front end, the message adds why this one was picked, since nothing on
    // the command line shows it.
    return {
        nullptr, nullptr,
        given.name + " is an option of " + takers + ", not of " + Called(*entry) +
            (command.named == nullptr ? ", which runs here since no option names a front end" : ""),
        kExitUsage};
  }
  // The second field points into `command`, so it is valid only while that object lives and its
  // frontend_options are left alone.
  return {entry, &command.frontend_options[chosen], {}, kExitOk};
}

}  // namespace zeltran
