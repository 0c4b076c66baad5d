/*
 * Registers the picture options that several front ends share, writing their values into the
 * common LiveOptions, so a second call on the same app adds nothing.
 */
#include "live/frontend_entry.h"

#include <CLI/CLI.hpp>

namespace zeltran {

void AddPictureOptions(CLI::App& app, LiveOptions& live) {
  // CLI11 throws on a repeated option name; --hires stands for all three here.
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
