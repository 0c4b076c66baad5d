// Where the host keeps the two console fonts the program draws its
// characters with: the options and environment variables that name them,
// the copies an install of ZELTRAN carries (found from the program's own
// location, so that any prefix works), and Debian's console-data. The fonts
// themselves are read by the emulated PC (platform/psf_font.h).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/psf_font.h"

namespace zeltran {

enum class FontRole { kText, kGraphics };

// The variables that name other fonts.
inline constexpr std::string_view kTextFontEnvironmentVariable = "ZELTRAN_TEXT_FONT";
inline constexpr std::string_view kGraphicsFontEnvironmentVariable = "ZELTRAN_GRAPHICS_FONT";
// 256 code page 437 glyphs of 8 x 16: the text mode's character set.
inline constexpr std::string_view kTextFontName = "default8x16.psf.gz";
// 8 x 8 glyphs in the code page 437 layout (code page 865 differs only in
// slots 9Bh, 9Dh and AFh): the characters written in mode 13h.
inline constexpr std::string_view kGraphicsFontName = "cp865-8x8.psf.gz";
// Debian's console-data keeps both here; an install of ZELTRAN carries
// copies of them.
inline constexpr std::string_view kConsoleFontFolder = "/usr/share/consolefonts";
inline constexpr std::string_view kDefaultTextFontPath =
    "/usr/share/consolefonts/default8x16.psf.gz";
inline constexpr std::string_view kDefaultGraphicsFontPath =
    "/usr/share/consolefonts/cp865-8x8.psf.gz";

// The font folder of the install that `program_folder` belongs to: the
// prefix is what is left of the folder once one of `install_folders` (the
// install's folders for the program, relative to the prefix: "bin",
// "libexec/xscreensaver") is taken off its end, and the fonts are in
// `font_folder` under it ("share/zeltran/fonts"). nullopt for a program
// outside an install (the build tree). An absolute `font_folder` is the
// answer for every program.
std::optional<std::filesystem::path> InstalledFontFolder(
    const std::filesystem::path& program_folder, std::string_view install_folders,
    const std::filesystem::path& font_folder);

// The folders that may hold the two fonts, in the order they are looked in:
// this program's install's, then console-data's.
std::vector<std::filesystem::path> FontFolders();

// The system's font for `role`: the first of `folders` that holds it, else
// the last folder's (the one a missing-font error then names).
std::filesystem::path SystemFontPath(FontRole role, std::span<const std::filesystem::path> folders);
std::filesystem::path SystemFontPath(FontRole role);

// The text mode's font: $ZELTRAN_TEXT_FONT when set and not empty, else the
// system's default8x16 font.
std::filesystem::path DefaultTextFontPath();
// The mode 13h font: $ZELTRAN_GRAPHICS_FONT when set and not empty, else the
// system's cp865-8x8 font.
std::filesystem::path DefaultGraphicsFontPath();
// What to tell the user when a system font is missing: where they were
// looked for, and the remedies.
std::string MissingFontHint(std::span<const std::filesystem::path> folders);
std::string MissingFontHint();

// Where a font comes from.
struct FontChoice {
  std::filesystem::path path;
  bool named_by_user = false;  // by an option or the environment variable
};

// The font for `role`: `option` when not empty, else the environment
// variable when set and not empty, else the system's default (SystemFontPath).
FontChoice ChooseFont(FontRole role, const std::filesystem::path& option);
FontChoice ChooseFont(FontRole role, const std::filesystem::path& option,
                      std::span<const std::filesystem::path> folders);

// Reads the chosen font. Throws FontError whose message is the whole line
// for the user: for the system's default font it ends with MissingFontHint(),
// since installing the fonts is then the remedy; for a font the user named
// it does not.
BitmapFont LoadFont(const FontChoice& choice);

}  // namespace zeltran
