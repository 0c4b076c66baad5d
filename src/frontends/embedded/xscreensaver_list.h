// ZELTRAN in XScreenSaver's list of screensavers. The daemon and its settings
// tool list what the user's ~/.xscreensaver names under "programs:", or, for a
// user without that file, what the system's resource file
// (/etc/X11/app-defaults/XScreenSaver, a file of XScreenSaver's own package)
// names under "*programs:". Neither has a place where another package may add
// an entry, so the user adds it: --add-to-xscreensaver puts ZELTRAN at the
// head of the user's list, starting the file from the system's list when
// there is none, so that every other screensaver stays where it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zeltran {

// The entry added: the name the settings tool shows, and the command.
inline constexpr std::string_view kXScreenSaverEntry = "\"ZELTRAN\"  zeltran --root";

// `user_file` (a ~/.xscreensaver) with ZELTRAN first in its "programs:" list,
// or nullopt when it has no such list. An entry whose command is zeltran
// (enabled or not, with any options) counts as already there: the text comes
// back unchanged.
std::optional<std::string> WithZeltranListed(std::string_view user_file);

// A ~/.xscreensaver holding only the "programs:" list of `app_defaults` (the
// system's resource file), ZELTRAN first; nullopt when it lists no programs.
std::optional<std::string> UserFileFromAppDefaults(std::string_view app_defaults);

// Whether `user_file`'s list already names zeltran.
bool ListsZeltran(std::string_view user_file);

// --add-to-xscreensaver: edits `user_file` (made from `app_defaults` when it
// does not exist) in one step, keeping its mode. Prints one line saying what
// was done (stdout) or why not (stderr). Returns an exit code.
int AddToXScreenSaver(const std::filesystem::path& user_file,
                      const std::filesystem::path& app_defaults);

}  // namespace zeltran
