#include "frontends/terminal/terminal_keys.h"

#include <curses.h>

#include <array>
#include <string_view>

#include "live/key_map.h"
#include "platform/us_keyboard.h"

namespace zeltran {
namespace {

TerminalKey Key(std::uint8_t character, std::uint8_t scan_code) {
  return {TerminalKeyAction::kKeystroke, {character, scan_code}};
}

// F11 and F12 came late to the PC and have codes of their own. In a
// terminal they are keys: the window's actions on them have no place here.
constexpr std::uint8_t kF11 = 0x85;
constexpr std::uint8_t kShiftF11 = 0x87;
constexpr std::uint8_t kCtrlF11 = 0x89;

// A key that types nothing, as the window's and the page's key table has it.
TerminalKey FromKeyTable(KeyId key, bool shift = false, bool ctrl = false) {
  KeyPress press;
  press.key = key;
  press.modifiers.shift = shift;
  press.modifiers.ctrl = ctrl;
  const MappedKey mapped = MapKeyDown(press);
  if (mapped.action != KeyAction::kKeystroke) return {};
  return {TerminalKeyAction::kKeystroke, mapped.keystroke};
}

// Function key n (1..12) with Shift or Ctrl.
TerminalKey FunctionKey(int n, bool shift, bool ctrl) {
  if (n <= 10) {
    return FromKeyTable(static_cast<KeyId>(static_cast<int>(KeyId::kF1) + n - 1), shift, ctrl);
  }
  const std::uint8_t f11 = ctrl ? kCtrlF11 : shift ? kShiftF11 : kF11;
  return Key(0, static_cast<std::uint8_t>(f11 + n - 11));
}

}  // namespace

TerminalKey MapTypedCharacter(char32_t character, const CodePage437& code_page) {
  switch (character) {
    case kPauseCharacter:
      return {TerminalKeyAction::kPause, {}};
    case kBreakCharacter:
      return {TerminalKeyAction::kBreak, {}};
    case 0x00:
      return Key(0x00, 0x03);
    case '\r':
      return Key(0x0D, 0x1C);
    case '\n':
      return Key(0x0A, 0x1C);
    case 0x08:
    case 0x7F:
      return Key(0x08, 0x0E);
    case '\t':
      return Key(0x09, 0x0F);
    case 0x1B:
      return Key(0x1B, 0x01);
    default:
      break;
  }
  if (character >= 0x01 && character <= 0x1A) {
    const auto letter = static_cast<unsigned char>('a' + character - 1);
    return Key(static_cast<std::uint8_t>(character), kUsScanCodes[letter]);
  }
  if (character < 0x80) {
    return Key(static_cast<std::uint8_t>(character), kUsScanCodes[character]);
  }
  const auto byte = code_page.FromUnicode(character);
  if (!byte) return {};
  return Key(*byte, 0);
}

TerminalKey MapCursesKey(int key_code) {
  if (key_code >= KEY_F(1) && key_code <= KEY_F(12)) {
    return FunctionKey(key_code - KEY_F(0), false, false);
  }
  // The terminal descriptions of xterm and its kin number Shift+F1 as F13
  // and Ctrl+F1 as F25.
  if (key_code >= KEY_F(13) && key_code <= KEY_F(24)) {
    return FunctionKey(key_code - KEY_F(12), true, false);
  }
  if (key_code >= KEY_F(25) && key_code <= KEY_F(36)) {
    return FunctionKey(key_code - KEY_F(24), false, true);
  }
  switch (key_code) {
    case KEY_UP:
      return FromKeyTable(KeyId::kUp);
    case KEY_DOWN:
      return FromKeyTable(KeyId::kDown);
    case KEY_LEFT:
      return FromKeyTable(KeyId::kLeft);
    case KEY_RIGHT:
      return FromKeyTable(KeyId::kRight);
    case KEY_HOME:
    case KEY_A1:
      return FromKeyTable(KeyId::kHome);
    case KEY_END:
    case KEY_C1:
      return FromKeyTable(KeyId::kEnd);
    case KEY_PPAGE:
    case KEY_A3:
      return FromKeyTable(KeyId::kPageUp);
    case KEY_NPAGE:
    case KEY_C3:
      return FromKeyTable(KeyId::kPageDown);
    case KEY_IC:
      return FromKeyTable(KeyId::kInsert);
    case KEY_DC:
      return FromKeyTable(KeyId::kDelete);
    case KEY_BTAB:
      return FromKeyTable(KeyId::kTab, /*shift=*/true);
    case KEY_BACKSPACE:
      return FromKeyTable(KeyId::kBackspace);
    case KEY_ENTER:
      return FromKeyTable(KeyId::kEnter);
    case KEY_RESIZE:
      return {TerminalKeyAction::kResize, {}};
    default:
      return {};
  }
}

}  // namespace zeltran
