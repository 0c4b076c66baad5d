// ZELTRAN in XScreenSaver's list of screensavers. The daemon and its settings
// tool list what the user's ~/.xscreensaver names under "programs:", or, for a
// user without that file, what the system's resource file
// (/etc/X11/app-defaults/XScreenSaver, a file of XScreenSaver's own package)
// names under "*programs:". Neither has a place where another package may add
// an entry, so the user adds it: --add-to-xscreensaver puts ZELTRAN at the
// head of the user's list, starting the file from the system's list when
// there is none, so that every other screensaver stays where it was.
//
// A screensaver's settings page (its sliders and tick boxes) is read by
// Debian's xscreensaver-settings (6.06) from /usr/share/xscreensaver/config
// alone, under the name of the list entry's program (zeltran.xml): watched
// with strace, it opens no other folder, whatever XDG_DATA_DIRS says or the
// entry's command names, and reads no variable for it. An install under
// another prefix carries its page all the same; --add-to-xscreensaver then
// says how to put it where the tool reads it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The program of each entry of `file`'s list under `key` ("programs:" in a
// user's file, "*programs:" in the system's), in order (zeltran for
// ZELTRAN's entry); nullopt when it has no such list.
std::optional<std::vector<std::string>> ListedPrograms(std::string_view file,
                                                       std::string_view key = "programs:");

// The one folder the settings tool reads settings pages from.
inline constexpr std::string_view kXScreenSaverSettingsFolder = "/usr/share/xscreensaver/config";

// This install's own settings page, found from the program's location;
// nullopt for a program outside an install (the build tree).
std::optional<std::filesystem::path> InstalledSettingsPage();

// --add-to-xscreensaver: edits `user_file` (made from `app_defaults` when it
// does not exist) in one step, keeping its mode; a symbolic link is followed
// and the file it leads to written, as editors do. Prints one line saying
// what was done (stdout) or why not (stderr), and where `settings_folder`
// holds no zeltran.xml but `own_settings_page` exists, a second saying how
// to copy it there. Returns an exit code.
int AddToXScreenSaver(
    const std::filesystem::path& user_file, const std::filesystem::path& app_defaults,
    const std::filesystem::path& settings_folder = kXScreenSaverSettingsFolder,
    const std::optional<std::filesystem::path>& own_settings_page = InstalledSettingsPage());

}  // namespace zeltran
