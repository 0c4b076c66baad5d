// The table of live front ends. Each front end's folder defines one entry
// (in namespace zeltran::frontend_entries, named after the folder); the
// build lists the entries of the front ends it was configured with, in the
// order of src/frontends/CMakeLists.txt, and the command line (app/) looks
// them up. A front end sees only this header, never another front end.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "advance/auto_advance.h"
#include "live/fonts.h"
#include "platform/machine.h"
#include "platform/pace.h"
#include "presentation/drawn_rows.h"

namespace CLI {
class App;
}

namespace zeltran {

// What every live front end is given, whichever runs.
struct LiveOptions {
  std::optional<std::uint32_t> seed;  // replaces the time of day
  // --seed MONITOR=N: one monitor's seed, for a front end that draws several
  // (FrontendEntry::seeds_per_monitor); it replaces `seed` there.
  std::map<std::string, std::uint32_t> monitor_seeds;
  FontPaths fonts;
  // The keys typed without a person: --advance, else the entry's
  // default_advance; nullopt: none.
  std::optional<AdvanceTimes> advance;
  // The options of the picture that front ends drawing pixels share
  // (AddPictureOptions): 4:3 unless square pixels, the picture at the
  // output's own resolution with --hires.
  bool square_pixels = false;
  bool hires = false;
  // Reads the scene and the row being drawn on the program's thread, for
  // --hires.
  ProgramProbe scene_probe;
  void (*program)() = nullptr;  // the program's entry
  // How fast the colours move: --pace, else the entry's default_pace.
  Pace pace = Pace::kOriginal;
  // The command line as given, without the program's name: for a front end
  // that starts copies of itself (the wallpaper's process per monitor).
  std::vector<std::string> arguments;
  // --scene, for a front end that takes it (shared_options): the first scene
  // shown, from 1.
  int scene = 1;
};

// The machine's options from what every live front end is given.
inline MachineOptions MachineOptionsOf(const LiveOptions& live, const BitmapFont* graphics_font) {
  MachineOptions options{live.seed, graphics_font};
  options.pace = live.pace;
  return options;
}

struct FrontendEntry {
  std::string_view name;     // "window": in messages, "an option of the window"
  std::string_view heading;  // its options' heading in --help
  // Adds the front end's options to `app` and returns where their values go
  // (a std::shared_ptr to its own options, so that the place stays put). It
  // may add options to `live`; AddPictureOptions adds the shared ones.
  std::any (*add_options)(CLI::App& app, LiveOptions& live);
  // Options added by another front end that this one also takes.
  std::span<const std::string_view> shared_options;
  // Whether it runs when no option names a front end, asked in the table's
  // order; when none says yes, the first entry runs (and says why it cannot).
  bool (*chosen_unnamed)();
  // Runs the program with `options` (what add_options returned) and gives
  // the exit code.
  int (*run)(const std::any& options, const LiveOptions& live);
  // The pace without --pace: gentle where the picture starts without a
  // person choosing it (a screensaver, a wallpaper), original where someone
  // started the program to watch it.
  Pace default_pace = Pace::kOriginal;
  // The keys typed without --advance: none where someone watches and types,
  // the stand-in person's where nobody does.
  std::optional<AdvanceTimes> default_advance = std::nullopt;
  // Whether it takes a seed per monitor (--seed MONITOR=N).
  bool seeds_per_monitor = false;
};

// The front ends of this build, in the table's order.
std::span<const FrontendEntry* const> Frontends();

// "the window", from its heading in --help: how messages and --help name it.
std::string Called(const FrontendEntry& entry);

// --advance's form of `times`: "30,6", "2.5,0.25".
std::string AdvanceText(const AdvanceTimes& times);

// --square-pixels, --hires and --text-font into `live`, unless an earlier
// front end has added them. The front ends that draw pixels call it, and
// list the three in their shared_options.
void AddPictureOptions(CLI::App& app, LiveOptions& live);
inline constexpr std::string_view kPictureOptions[] = {"--square-pixels", "--hires", "--text-font"};

}  // namespace zeltran
