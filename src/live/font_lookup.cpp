/*
 * Decides which font file serves each role: a path given as an option, then the role's environment
 * variable, then the first existing file in the font folders. Those folders come from matching the
 * program's own location against the install's layout, with the host layer making the final list.
 * ChooseFont records whether the user named the path, and LoadFont uses that to decide if an error
 * gets the hint about where fonts are looked for.
 */
#include "live/font_lookup.h"

#include <system_error>

#include "host/fonts.h"
#include "host/process.h"
#include "host/utf8_path.h"

namespace zeltran {
namespace {

namespace fs = std::filesystem;

// Whether `folder` ends with the components of `tail`; `prefix` is then what
// is left before them.
bool EndsWith(const fs::path& folder, const fs::path& tail, fs::path& prefix) {
  std::vector<fs::path> components(tail.begin(), tail.end());
  fs::path rest = folder;
  // Compared from the last component back: /opt/z/usr/bin with the tail usr/bin leaves /opt/z.
  for (auto component = components.rbegin(); component != components.rend(); ++component) {
    if (component->empty() || *component == ".") continue;
    if (!rest.has_relative_path() || rest.filename() != *component) return false;
    rest = rest.parent_path();
  }
  prefix = rest;
  return true;
}

}  // namespace

// Works from where the program is, so a moved install still finds its fonts: a program in
// /opt/z/bin, with bin among install_folders and share/fonts as font_folder, gives
// /opt/z/share/fonts.
std::optional<fs::path> InstalledFontFolder(const fs::path& program_folder,
                                            std::string_view install_folders,
                                            const fs::path& font_folder) {
  if (font_folder.is_absolute()) return font_folder;
  fs::path folder = program_folder.lexically_normal();
  // Normalizing keeps a trailing slash, which makes the filename empty and would stop the last
  // component from matching.
  if (folder.has_relative_path() && folder.filename().empty()) folder = folder.parent_path();
  std::size_t start = 0;
  while (start <= install_folders.size()) {
    // For the last entry find gives npos, cut to the size, and start then passes the end:
    // "bin:games" has starts 0 and 4, and 10 ends the loop.
    const std::size_t end = std::min(install_folders.find(':', start), install_folders.size());
    const fs::path install_folder(install_folders.substr(start, end - start));
    fs::path prefix;
    if (!install_folder.empty() && install_folder.is_relative() &&
        EndsWith(folder, install_folder, prefix)) {
      return prefix / font_folder;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<fs::path> FontFolders() {
  std::optional<fs::path> installed;
  const fs::path program_folder = host::ProgramFolder();
  if (!program_folder.empty()) {
    installed =
        InstalledFontFolder(program_folder, ZELTRAN_INSTALL_FOLDERS, ZELTRAN_INSTALLED_FONT_FOLDER);
  }
  return host::FontFolders(installed, kConsoleFontFolder);
}

fs::path SystemFontPath(FontRole role, std::span<const fs::path> folders) {
  const std::string_view name = role == FontRole::kText ? kTextFontName : kGraphicsFontName;
  for (const fs::path& folder : folders) {
    fs::path path = folder / name;
    std::error_code error;
    if (fs::exists(path, error)) return path;
  }
  // Nothing was found: the path still names a place, so that loading it fails with a useful
  // message.
  return folders.empty() ? fs::path(name) : folders.back() / name;
}

fs::path SystemFontPath(FontRole role) { return SystemFontPath(role, FontFolders()); }

fs::path DefaultTextFontPath() { return ChooseFont(FontRole::kText, {}).path; }

fs::path DefaultGraphicsFontPath() { return ChooseFont(FontRole::kGraphics, {}).path; }

std::string MissingFontHint(std::span<const fs::path> folders) {
  std::string hint = "ZELTRAN looks for ";
  hint += kTextFontName;
  hint += " and ";
  hint += kGraphicsFontName;
  hint += " in ";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // Three folders read "a, b and c", two read "a and b".
    if (i > 0) hint += i + 1 == folders.size() ? " and " : ", ";
    hint += Utf8FromPath(folders[i]);
  }
  hint += ": ";
  hint += host::MissingFontRemedies();
  hint += ", or point ";
  hint += kTextFontEnvironmentVariable;
  hint += " and ";
  hint += kGraphicsFontEnvironmentVariable;
  hint += " at PSF fonts";
  return hint;
}

std::string MissingFontHint() { return MissingFontHint(FontFolders()); }

FontChoice ChooseFont(FontRole role, const fs::path& option) {
  return ChooseFont(role, option, FontFolders());
}

FontChoice ChooseFont(FontRole role, const fs::path& option, std::span<const fs::path> folders) {
  if (!option.empty()) return FontChoice{option, true};
  const bool text = role == FontRole::kText;
  const std::optional<std::string> value = host::EnvironmentVariable(
      std::string(text ? kTextFontEnvironmentVariable : kGraphicsFontEnvironmentVariable).c_str());
  // A variable that is set but empty counts as not set.
  if (value && !value->empty()) return FontChoice{PathFromUtf8(*value), true};
  return FontChoice{SystemFontPath(role, folders), false};
}

BitmapFont LoadFont(const FontChoice& choice) {
  // The hint lists the searched folders, which played no part in a path the user named.
  if (choice.named_by_user) return BitmapFont::Load(choice.path);
  try {
    return BitmapFont::Load(choice.path);
  } catch (const FontError& error) {
    throw FontError(std::string(error.what()) + "; " + MissingFontHint());
  }
}

}  // namespace zeltran
