// The page in the table of front ends: the only one of a WebAssembly build,
// so it runs whatever the options name. It starts at the gentle pace, in
// front of people who did not choose the flashing colours, and types no
// keys unless --advance asks (#advance=30,6 for a kiosk or an embed).
#include <CLI/CLI.hpp>

#include "frontends/web/web.h"

namespace zeltran::frontend_entries {
namespace {

// --hires, if another front end has added it; --scene from the exports.
constexpr std::string_view kShared[] = {"--hires", "--scene"};

// Of the picture's options only --hires: the canvas's style places the
// picture 4:3, and the page keeps its fonts itself, so --square-pixels and
// --text-font would do nothing here.
std::any AddOptions(CLI::App& app, LiveOptions& live) {
  if (app.get_option_no_throw("--hires") == nullptr) {
    app.add_flag("--hires", live.hires,
                 "Draw the picture at the canvas's own resolution: smooth bands, the same "
                 "colours, keys and pace");
  }
  return {};
}

bool Always() { return true; }

int Run(const std::any&, const LiveOptions& live) { return RunPage(live); }

}  // namespace

extern const FrontendEntry web{"page", "Page", AddOptions, kShared, Always, Run, Pace::kGentle};

}  // namespace zeltran::frontend_entries
