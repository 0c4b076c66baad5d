/*
 * Puts the install's folder, when there is one, ahead of the console-data folder, so the list
 * holds at least one entry and the installed fonts come first.
 */
#include "host/fonts.h"

namespace zeltran::host {

std::vector<std::filesystem::path> FontFolders(std::optional<std::filesystem::path> installed,
                                               std::string_view console_data) {
  std::vector<std::filesystem::path> folders;
  if (installed) folders.push_back(std::move(*installed));
  folders.emplace_back(console_data);
  return folders;
}

std::string MissingFontRemedies() {
  return "reinstall zeltran, or install Debian's console-data package (apt-get install "
         "console-data)";
}

}  // namespace zeltran::host
