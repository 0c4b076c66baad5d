/*
 * Gives the install's folder alone, or an empty list without one, so callers must cope with no
 * folders.
 */
#include "host/fonts.h"

namespace zeltran::host {

std::vector<std::filesystem::path> FontFolders(std::optional<std::filesystem::path> installed,
                                               std::string_view) {
  if (!installed) return {};
  return {std::move(*installed)};
}

std::string MissingFontRemedies() {
  return "unpack the download again, keeping its fonts folder beside zeltran.exe";
}

}  // namespace zeltran::host
