// The terminal in the table of front ends: chosen by its own options, or
// without a display when standard input and output are a terminal.
#include <CLI/CLI.hpp>
#include <memory>

#include "frontends/terminal/terminal.h"

namespace zeltran::frontend_entries {
namespace {

std::any AddOptions(CLI::App& app, LiveOptions&) {
  auto options = std::make_shared<TerminalOptions>();
  app.add_flag("--terminal")
      ->description(
          "Run in this terminal instead of a window (also without a display, when standard "
          "input and output are a terminal); Ctrl+S is Pause, Ctrl+\\ is Break");
  app.add_option_function<std::string>(
         "--terminal-colors",
         [raw = options.get()](const std::string& text) {
           raw->colors = text == "palette" ? TerminalColors::kPalette : TerminalColors::kTrueColor;
         },
         "Animate through the terminal's palette slots 16 and up, or give every cell its "
         "colour; implies --terminal (default: palette where the terminal's description "
         "can change colours)")
      ->type_name("palette|truecolor")
      ->check(CLI::IsMember({"palette", "truecolor"}));
  return options;
}

int Run(const std::any& options, const LiveOptions& live) {
  return RunInTerminal(*std::any_cast<const std::shared_ptr<TerminalOptions>&>(options), live);
}

}  // namespace

extern const FrontendEntry terminal{
    "terminal", "Terminal", AddOptions, {}, StandardStreamsAreTerminal, Run};

}  // namespace zeltran::frontend_entries
