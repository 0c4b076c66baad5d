/*
 * Keeps the saver's pace and two durations in the registry under the current user, and lets the
 * user edit them in a modal dialog built by hand. ShowSettingsDialog loads them into a Dialog on
 * its own stack, gives the window a pointer to it and pumps messages until the window is
 * destroyed. DialogProcedure copies the controls back and stores them on OK; Cancel and closing
 * store nothing. Both durations are capped at kMaxAdvanceSeconds, whether they come from the
 * registry or the dialog.
 */
#include "frontends/windows_saver/settings.h"

#include <algorithm>
#include <cwchar>
#include <string>

namespace zeltran {
namespace {

// Gives the fallback when the value is missing, is not a REG_DWORD or does not fit the four bytes.
DWORD ReadNumber(HKEY key, const wchar_t* name, DWORD fallback) {
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    return fallback;
  }
  return value;
}

// Caps before the cast: 0xFFFFFFFF becomes the maximum, where casting first would give -1.
int Clamped(DWORD seconds) {
  return static_cast<int>(std::min<DWORD>(seconds, kMaxAdvanceSeconds));
}

}  // namespace

SaverSettings LoadSaverSettings() {
  SaverSettings settings;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return settings;
  }
  wchar_t pace[16] = {};
  // Registry strings may lack their terminator, so 30 of the 32 bytes are offered and the last
  // character stays zero. A longer value fails to read and leaves the default pace.
  DWORD size = sizeof pace - sizeof(wchar_t);
  DWORD type = 0;
  if (::RegQueryValueExW(key, L"Pace", nullptr, &type, reinterpret_cast<BYTE*>(pace), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    // The match is exact: "Original" with a capital reads as gentle.
    settings.pace = std::wcscmp(pace, L"original") == 0 ? Pace::kOriginal : Pace::kGentle;
  }
  settings.rotate_seconds =
      Clamped(ReadNumber(key, L"RotateSeconds", static_cast<DWORD>(settings.rotate_seconds)));
  settings.sweep_seconds =
      Clamped(ReadNumber(key, L"SweepSeconds", static_cast<DWORD>(settings.sweep_seconds)));
  ::RegCloseKey(key);
  return settings;
}

bool StoreSaverSettings(const SaverSettings& settings) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const wchar_t* pace = settings.pace == Pace::kOriginal ? L"original" : L"gentle";
  const DWORD rotate = static_cast<DWORD>(settings.rotate_seconds);
  const DWORD sweep = static_cast<DWORD>(settings.sweep_seconds);
  // Stops at the first failure, with the values already written left in place. The string's size
  // is in bytes and counts the terminator: "gentle" takes 7 * 2 = 14.
  const bool stored =
      ::RegSetValueExW(key, L"Pace", 0, REG_SZ, reinterpret_cast<const BYTE*>(pace),
                       static_cast<DWORD>((std::wcslen(pace) + 1) * sizeof(wchar_t))) ==
          ERROR_SUCCESS &&
      ::RegSetValueExW(key, L"RotateSeconds", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&rotate),
                       sizeof rotate) == ERROR_SUCCESS &&
      ::RegSetValueExW(key, L"SweepSeconds", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sweep),
                       sizeof sweep) == ERROR_SUCCESS;
  ::RegCloseKey(key);
  return stored;
}

namespace {

// The dialog's controls.
enum Control : int {
  // The numbers stay clear of IDOK (1) and IDCANCEL (2), which arrive by the same WM_COMMAND. The
  // two pace buttons must keep neighbouring numbers, as CheckRadioButton takes them as a range.
  kGentle = 101,
  kOriginal,
  kRotate,
  kSweep,
};

struct Dialog {
  SaverSettings settings;
  HWND window = nullptr;
  bool done = false;
};

constexpr wchar_t kDialogClass[] = L"ZeltranSaverSettings";

HWND AddControl(HWND parent, const wchar_t* type, const wchar_t* text, DWORD style, int x, int y,
                int width, int height, int id) {
  // For a child window the menu parameter carries the control's id, by which GetDlgItem finds it.
  // Without the font message below, the control would use the old system font.
  HWND control = ::CreateWindowExW(
      0, type, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
  return control;
}

int NumberIn(HWND window, int id, int fallback) {
  BOOL read = FALSE;
  const UINT value = ::GetDlgItemInt(window, id, &read, FALSE);
  // An empty or unreadable field keeps the earlier number.
  return read ? static_cast<int>(std::min<UINT>(value, kMaxAdvanceSeconds)) : fallback;
}

LRESULT CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    ::SetWindowLongPtrW(
        window, GWLP_USERDATA,
        reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
  auto* dialog = reinterpret_cast<Dialog*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (dialog == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_COMMAND:
      // IsDialogMessageW turns Enter and Escape into button commands, so the keys end up here too.
      if (LOWORD(wparam) == IDOK) {
        dialog->settings.pace = ::IsDlgButtonChecked(window, kOriginal) == BST_CHECKED
                                    ? Pace::kOriginal
                                    : Pace::kGentle;
        dialog->settings.rotate_seconds =
            NumberIn(window, kRotate, dialog->settings.rotate_seconds);
        dialog->settings.sweep_seconds = NumberIn(window, kSweep, dialog->settings.sweep_seconds);
        StoreSaverSettings(dialog->settings);
        ::DestroyWindow(window);
      } else if (LOWORD(wparam) == IDCANCEL) {
        ::DestroyWindow(window);
      }
      return 0;
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // Sets a flag instead of posting WM_QUIT, which could end another loop on this thread.
      dialog->done = true;
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

void ShowSettingsDialog(HWND owner) {
  Dialog dialog{LoadSaverSettings()};
  // Registering again in the same process fails, but the class from the first time still serves,
  // so the result is not looked at.
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = DialogProcedure;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  type.lpszClassName = kDialogClass;
  ::RegisterClassExW(&type);
  constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_POPUP | WS_VISIBLE;
  // The client area the controls are laid out in: Cancel ends at 255 + 75 = 330, 10 short of the
  // right edge. The call below widens it by the borders and the caption.
  RECT frame{0, 0, 340, 186};
  ::AdjustWindowRectEx(&frame, kStyle, FALSE, WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT);
  HWND window = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kDialogClass,
                                  L"ZELTRAN Settings", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                  frame.right - frame.left, frame.bottom - frame.top, owner,
                                  nullptr, ::GetModuleHandleW(nullptr), &dialog);
  if (window == nullptr) return;
  dialog.window = window;
  AddControl(window, L"BUTTON", L"Pace", BS_GROUPBOX, 10, 6, 320, 70, 0);
  AddControl(window, L"BUTTON", L"Gentle: a colour step each quarter second",
             BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 20, 26, 300, 20, kGentle);
  AddControl(window, L"BUTTON", L"Original: 70 steps a second, flashing", BS_AUTORADIOBUTTON, 20,
             48, 300, 20, kOriginal);
  ::CheckRadioButton(window, kGentle, kOriginal,
                     dialog.settings.pace == Pace::kOriginal ? kOriginal : kGentle);
  AddControl(window, L"STATIC", L"Seconds of rotation before the sweep:", 0, 10, 90, 240, 20, 0);
  AddControl(window, L"EDIT", std::to_wstring(dialog.settings.rotate_seconds).c_str(),
             WS_BORDER | WS_TABSTOP | ES_NUMBER, 260, 88, 70, 22, kRotate);
  AddControl(window, L"STATIC", L"Seconds of sweep before the next scene:", 0, 10, 120, 240, 20, 0);
  AddControl(window, L"EDIT", std::to_wstring(dialog.settings.sweep_seconds).c_str(),
             WS_BORDER | WS_TABSTOP | ES_NUMBER, 260, 118, 70, 22, kSweep);
  AddControl(window, L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 170, 152, 75, 26, IDOK);
  AddControl(window, L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 255, 152, 75, 26, IDCANCEL);
  // The keys start on the pace chosen: the arrows choose the other.
  ::SetFocus(::GetDlgItem(window, dialog.settings.pace == Pace::kOriginal ? kOriginal : kGentle));
  // A disabled owner takes no input, which makes the dialog modal.
  if (owner != nullptr) ::EnableWindow(owner, FALSE);
  MSG message;
  // `done` is tested first, because once the window has gone GetMessageW could block for good. It
  // returns 0 for WM_QUIT and -1 for an error; both end the loop.
  while (!dialog.done && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(window, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (owner != nullptr) {
    ::EnableWindow(owner, TRUE);
    ::SetForegroundWindow(owner);
  }
}

}  // namespace zeltran
