// The fonts a live front end draws with, loaded before anything is shown.
#pragma once

#include <filesystem>
#include <optional>

#include "live/font_lookup.h"
#include "platform/psf_font.h"

namespace zeltran {

// The fonts asked for on the command line; empty: the environment's
// ($ZELTRAN_TEXT_FONT, $ZELTRAN_GRAPHICS_FONT), else the system's.
struct FontPaths {
  std::filesystem::path text;      // the 8x16 font of the text screen
  std::filesystem::path graphics;  // the 8x8 font of text in the picture
};

struct LiveFonts {
  std::optional<BitmapFont> text;  // only when asked for
  BitmapFont graphics;
};

enum class TextFont { kLoad, kSkip };

// Loads the graphics font, and the text screen's unless a front end draws
// text its own way. A font missing or damaged: one line on stderr, nullopt.
std::optional<LiveFonts> LoadLiveFonts(const FontPaths& paths, TextFont text = TextFont::kLoad);

}  // namespace zeltran
