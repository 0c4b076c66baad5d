// `zeltran --wallpaper --autostart`: the wallpaper started with every desktop
// session from then on, through an XDG autostart entry of the user's own
// ($XDG_CONFIG_HOME/autostart, ~/.config/autostart without it), which the
// X11 desktops (Xfce, LXDE and LXQt, MATE, Cinnamon, openbox's session) and
// KDE Plasma start at login. It names this very program by its path, with
// the options given beside --autostart, so that it starts whatever PATH the
// session has; deleting the file undoes it.
#pragma once

#include <string>
#include <vector>

namespace zeltran {

// The entry's Exec line for `program` with `arguments`, quoted as desktop
// entries quote theirs.
std::string AutostartExecLine(const std::string& program,
                              const std::vector<std::string>& arguments);

// Writes the entry for this process's arguments (without --autostart) and
// says where; 1 with one line on stderr when it cannot be written.
int AddWallpaperToAutostart(const std::vector<std::string>& arguments);

}  // namespace zeltran
