/*
 * Loads the text font first, if asked for, then the graphics font, inside one try block, so a
 * FontError from either discards both and only the first failure is reported.
 */
#include "live/fonts.h"

#include <cstdio>
#include <utility>

namespace zeltran {

std::optional<LiveFonts> LoadLiveFonts(const FontPaths& paths, TextFont text) {
  try {
    std::optional<BitmapFont> text_font;
    if (text == TextFont::kLoad) {
      text_font.emplace(LoadFont(ChooseFont(FontRole::kText, paths.text)));
    }
    return LiveFonts{std::move(text_font),
                     LoadFont(ChooseFont(FontRole::kGraphics, paths.graphics))};
  } catch (const FontError& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
    return std::nullopt;
  }
}

}  // namespace zeltran
