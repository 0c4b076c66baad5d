// The zeltran command line. Without options the program runs in a window,
// exactly as it always has (or in the terminal when there is no display);
// options only add (a fixed seed, the front ends' settings, stills, loops
// and videos written without a display). The front ends' options come from the table of
// front ends (live/frontend_entry.h).
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_request.h"
#include "live/frontend_entry.h"

namespace zeltran {

// A front end's option that was given, and the front ends that take it.
struct GivenFrontendOption {
  std::string name;  // "--hires"
  std::vector<const FrontendEntry*> taken_by;
};

struct CommandLine {
  // The export asked for (--render, --record or --show) with everything it
  // needs; nullopt: a live front end runs.
  std::optional<ExportRequest> export_request;
  // --pace gentle|original; without it each front end's default_pace (the
  // exports' default is ExportRequest's, already in export_request).
  std::optional<Pace> pace;
  // --advance as given, each value in order, for the keys of the front end
  // or of the show (ApplyAdvance over their defaults).
  std::vector<std::string> advance;
  // What every live front end is given, less the pace and the keys, which
  // depend on the front end (LiveOptionsFor).
  LiveOptions live;
  // The front end that the options name; nullptr: none does, and the
  // environment chooses (ChooseFrontend).
  const FrontendEntry* named = nullptr;
  // Each front end's own options as its entry keeps them, in the table's
  // order (FrontendOptionsOf).
  std::vector<std::any> frontend_options;
  std::vector<GivenFrontendOption> frontend_options_given;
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

// The front end to run: the one the options name, else the first of the
// table that says it runs unnamed, else the first. Without `entry`, `error`
// is the line for the user and `exit_code` the exit: an option given that
// the chosen front end does not take (2), or a build without front ends (1).
struct FrontendChoice {
  const FrontendEntry* entry = nullptr;
  const std::any* options = nullptr;  // the entry's own, for its run
  std::string error;
  int exit_code = 0;
};
FrontendChoice ChooseFrontend(const CommandLine& command);

// What `entry` is given: the command line's live options with the pace of
// --pace and the keys of --advance, each over the entry's default.
LiveOptions LiveOptionsFor(const CommandLine& command, const FrontendEntry& entry);

// The options of the front end called `name` as its entry keeps them
// (std::shared_ptr<Options>), or nullptr when the build has no such front end.
template <typename Options>
const Options* FrontendOptionsOf(const CommandLine& command, std::string_view name) {
  const auto frontends = Frontends();
  for (std::size_t i = 0; i < frontends.size() && i < command.frontend_options.size(); ++i) {
    if (frontends[i]->name != name) continue;
    const auto* options = std::any_cast<std::shared_ptr<Options>>(&command.frontend_options[i]);
    return options != nullptr ? options->get() : nullptr;
  }
  return nullptr;
}

// "WxH" with W and H from 16 to 16384; nullopt for anything else.
std::optional<PixelSize> ParsePictureSize(const std::string& text);

// One --advance onto `advance`: "ROTATE[,SWEEP]" or ",SWEEP" in seconds (up
// to three decimals, more than 0, at most a day) sets what it names, over
// AdvanceTimes' defaults (30 s, 6 s) when `advance` is empty; "0" empties it (no advance).
// Returns false, changing nothing, for anything else.
bool ApplyAdvance(const std::string& text, std::optional<AdvanceTimes>& advance);

// A 32-bit value in decimal or in hex with 0x; nullopt for anything else.
std::optional<std::uint32_t> ParseSeed(const std::string& text);

}  // namespace zeltran
