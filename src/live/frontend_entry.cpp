/*
 * Formats front end headings and --advance times for messages, and registers the picture options
 * that several front ends share.
 */
#include "live/frontend_entry.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace zeltran {

namespace {

// Seconds as --advance takes them: up to three decimals, none when whole.
std::string SecondsText(Nanoseconds time) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(milliseconds / 1000),
                static_cast<long long>(milliseconds % 1000));
  std::string seconds = text;
  // The point stops the erasing, so zeros of the whole part survive: 2500 ms goes from "2.500" to
  // "2.5", and 30000 ms from "30.000" to "30.", whose point the next line drops.
  seconds.erase(seconds.find_last_not_of('0') + 1);
  if (seconds.back() == '.') seconds.pop_back();
  return seconds;
}

}  // namespace

std::string Called(const FrontendEntry& entry) {
  std::string noun = "the " + std::string(entry.heading);
  // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : noun) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return noun;
}

std::string AdvanceText(const AdvanceTimes& times) {
  return SecondsText(times.rotating) + "," + SecondsText(times.sweeping);
}

void AddPictureOptions(CLI::App& app, LiveOptions& live) {
  // CLI11 throws when an option name is added twice, so a second call on the same app must leave
  // before adding any.
  if (app.get_option_no_throw("--hires") != nullptr) return;
  auto* square =
      app.add_flag("--square-pixels", live.square_pixels,
                   "Show pixels square instead of 1.2 times as tall as wide, as on a VGA monitor");
  app.add_flag("--hires", live.hires,
               "Draw the picture at the window's own resolution: smooth bands, the same colours, "
               "keys and pace")
      ->excludes(square);
  app.add_option("--text-font", live.fonts.text, "The 8x16 PSF font of the text screen")
      ->type_name("PATH");
}

}  // namespace zeltran
