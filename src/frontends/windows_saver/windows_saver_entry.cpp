// The Windows screensaver in the table: chosen by its options only, which
// zeltran.scr makes of the arguments Windows gives it (scr_main.cpp).
#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>

#include "frontends/windows_saver/saver.h"

namespace zeltran::frontend_entries {
namespace {

// The returned shared_ptr is the only owner once this function ends: the flags are bound to the
// options' fields and the callbacks hold a raw pointer, so the result must be kept until the
// command line is parsed.
std::any AddOptions(CLI::App& app, LiveOptions& live) {
  auto options = std::make_shared<SaverOptions>();
  auto* run = app.add_flag("--saver", options->run,
                           "Run as the screensaver: a scene of its own on every monitor, until a "
                           "key, a click or a move of the mouse (zeltran.scr /s)");
  const CLI::Validator window_check(
      [](std::string& text) -> std::string {
        std::uintptr_t value = 0;
        // The whole text must be one decimal number other than 0: "1234" passes, while "12ab"
        // stops early and "-5" does not parse as unsigned.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size() && value != 0) return {};
        return "'" + text + "' is not a window handle";
      },
      "");
  auto* preview = app.add_option_function<std::string>(
                         "--saver-preview",
                         [raw = options.get()](const std::string& text) {
                           // window_check runs before this callback, so the text is known to parse
                           // and the result of from_chars need not be looked at.
                           std::uintptr_t value = 0;
                           std::from_chars(text.data(), text.data() + text.size(), value);
                           raw->inside = value;
                         },
                         "Draw inside the window HWND until it goes: the preview of the Screen "
                         "Saver Settings (zeltran.scr /p HWND)")
                      ->type_name("HWND")
                      ->check(window_check);
  auto* monitor =
      app.add_option_function<int>(
             "--saver-monitor", [raw = options.get()](int index) { raw->monitor = index; },
             "Draw over monitor N (from 0) as one process of the running "
             "screensaver, which starts them")
          ->type_name("N")
          ->check(CLI::NonNegativeNumber);
  run->excludes(monitor);
  preview->excludes(monitor);
  app.add_flag("--saver-settings", options->settings,
               "The screensaver's settings: its pace and how long the rotation and the sweep "
               "last (zeltran.scr /c)")
      ->excludes(run)
      ->excludes(preview)
      ->excludes(monitor);
  // With this the six pairs among the four mode options are all excluded, so a command line can
  // give at most one of them.
  run->excludes(preview);
  AddPictureOptions(app, live);
  return options;
}

// The any must hold exactly the shared_ptr type AddOptions returns; another type makes any_cast
// throw bad_any_cast. The cast to a reference copies no pointer.
int Run(const std::any& options, const LiveOptions& live) {
  return RunSaver(*std::any_cast<const std::shared_ptr<SaverOptions>&>(options), live);
}

bool Never() { return false; }

}  // namespace

// As every screensaver: the gentle pace, and the stand-in person's keys.
extern const FrontendEntry windows_saver{
    "Windows screensaver", "Windows screensaver", AddOptions, kPictureOptions, Never, Run,
    Pace::kGentle,         AdvanceTimes{}};

}  // namespace zeltran::frontend_entries
