// The terminal in the table of front ends: chosen by its own options, or
// without a display when standard input and output are a terminal. Where
// it is a module, running it opens the module (terminal_module.cpp), which
// holds curses.
#include <CLI/CLI.hpp>
#include <memory>

#include "frontends/terminal/terminal.h"
#if ZELTRAN_FRONTEND_MODULE
#include "live/frontend_module.h"
#endif

namespace zeltran::frontend_entries {

extern const FrontendEntry terminal;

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
#if ZELTRAN_FRONTEND_MODULE
  return RunFrontendModule(terminal, options, live);
#else
  return RunInTerminal(*std::any_cast<const std::shared_ptr<TerminalOptions>&>(options), live);
#endif
}

}  // namespace

extern const FrontendEntry terminal{
    "terminal", "Terminal", AddOptions, {}, StandardStreamsAreTerminal, Run};

}  // namespace zeltran::frontend_entries
