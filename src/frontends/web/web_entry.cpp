// The page in the table of front ends: the only one of a WebAssembly build,
// so it runs whatever the options name. It starts at the gentle pace, in
// front of people who did not choose the flashing colours, and types no
// keys unless --advance asks (#advance=30,6 for a kiosk or an embed).
#include <CLI/CLI.hpp>

#include "frontends/web/web.h"

namespace zeltran::frontend_entries {
namespace {

constexpr std::string_view kShared[] = {"--hires", "--scene"};

std::any AddOptions(CLI::App& app, LiveOptions& live) {
  AddPictureOptions(app, live);
  return {};
}

bool Always() { return true; }

int Run(const std::any&, const LiveOptions& live) { return RunPage(live); }

}  // namespace

extern const FrontendEntry web{"page", "Page", AddOptions, kShared, Always, Run, Pace::kGentle};

}  // namespace zeltran::frontend_entries
