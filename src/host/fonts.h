// Where the program's two fonts are kept on this system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeltran::host {

// The folders that may hold the fonts, in the order they are looked in,
// given the install's (nullopt for a program outside one) and Debian's
// console-data folder. Windows has no console-data: there the fonts travel
// with the program.
std::vector<std::filesystem::path> FontFolders(std::optional<std::filesystem::path> installed,
                                               std::string_view console_data);

// What a user can do about a missing font, before the variables that name
// other fonts.
std::string MissingFontRemedies();

}  // namespace zeltran::host
