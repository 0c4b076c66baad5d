// From what the terminal sends to what the PC keyboard BIOS would queue: a
// character code and a scan code, or the keyboard service's Pause or Break.
// ncurses decodes the escape sequences of function and cursor keys from the
// terminal's description; this maps its key codes and the typed characters.
//
//   Terminal sends            BIOS keystroke (character, scan code in hex)
//   a character               its code page 437 byte; ASCII letters, digits
//                             and punctuation with their US scan codes
//   Enter (CR)                0D 1C;  Ctrl+J (LF): 0A 1C
//   Backspace (DEL or ^H)     08 0E
//   Tab                       09 0F;  Shift+Tab: 00 0F
//   Esc                       1B 01 (alone, after a short wait)
//   Ctrl+letter               01..1A with the letter's scan code; Ctrl+C is 03 2E,
//                             an ordinary character as on the PC
//   Ctrl+Space, Ctrl+@ (NUL)  00 03 (Ctrl+2 on the PC)
//   F1..F10, F11, F12         00 3B..44, 00 85, 00 86
//   Shift+F1..F12             00 54..5D, 00 87, 00 88
//   Ctrl+F1..F12              00 5E..67, 00 89, 00 8A
//   Up Down Left Right        00 48, 00 50, 00 4B, 00 4D
//   Home End PgUp PgDn        00 47, 00 4F, 00 49, 00 51
//   Insert Delete             00 52, 00 53
//   Ctrl+S                    Pause (terminals have no Pause key)
//   Ctrl+\                    Break (terminals have no Break key)
//   anything else             nothing
#pragma once

#include <cstdint>

#include "frontends/terminal/code_page.h"
#include "platform/keyboard.h"

namespace zeltran {

enum class TerminalKeyAction {
  kNone,
  kKeystroke,
  kPause,
  kBreak,
  kResize,  // the terminal changed its size
};

struct TerminalKey {
  TerminalKeyAction action = TerminalKeyAction::kNone;
  Keystroke keystroke;
  friend bool operator==(const TerminalKey&, const TerminalKey&) = default;
};

inline constexpr char32_t kPauseCharacter = 0x13;  // Ctrl+S
inline constexpr char32_t kBreakCharacter = 0x1C;  // Ctrl+backslash

// A typed character (wget_wch's OK result).
TerminalKey MapTypedCharacter(char32_t character, const CodePage437& code_page);

// A decoded key (wget_wch's KEY_CODE_YES result): a curses KEY_ code.
TerminalKey MapCursesKey(int key_code);

}  // namespace zeltran
