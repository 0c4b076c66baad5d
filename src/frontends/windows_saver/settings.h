// The saver's settings, kept for the user in the registry under
// HKEY_CURRENT_USER\Software\ZELTRAN: the pace (gentle unless chosen) and
// how long the rotation and the sweep last before the saver moves on.
#pragma once

#include <windows.h>

#include "advance/auto_advance.h"
#include "platform/pace.h"

namespace zeltran {

struct SaverSettings {
  Pace pace = Pace::kGentle;
  int rotate_seconds = 30;
  int sweep_seconds = 6;
};

inline constexpr wchar_t kSettingsKey[] = L"Software\\ZELTRAN";
inline constexpr int kMaxAdvanceSeconds = 3600;

// The user's settings; the defaults for what is not stored.
SaverSettings LoadSaverSettings();
// Stores them; false when the registry refused.
bool StoreSaverSettings(const SaverSettings& settings);

// The settings dialog, owned by `owner` (may be null): stores what the user
// chose on OK. Returns once it is closed.
void ShowSettingsDialog(HWND owner);

}  // namespace zeltran
