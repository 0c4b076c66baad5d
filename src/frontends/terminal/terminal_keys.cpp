#include "frontends/terminal/terminal_keys.h"

#include <curses.h>

#include <array>
#include <string_view>

#include "platform/us_keyboard.h"

namespace zeltran {
namespace {

TerminalKey Key(std::uint8_t character, std::uint8_t scan_code) {
  return {TerminalKeyAction::kKeystroke, {character, scan_code}};
}

constexpr std::uint8_t kF1 = 0x3B;
constexpr std::uint8_t kShiftF1 = 0x54;
constexpr std::uint8_t kCtrlF1 = 0x5E;
// F11 and F12 came late to the PC and have codes of their own.
constexpr std::uint8_t kF11 = 0x85;
constexpr std::uint8_t kShiftF11 = 0x87;
constexpr std::uint8_t kCtrlF11 = 0x89;

// Function key n (1..12) of a group starting at f1, with F11 and F12 at f11.
TerminalKey FunctionKey(int n, std::uint8_t f1, std::uint8_t f11) {
  return Key(0, static_cast<std::uint8_t>(n <= 10 ? f1 + n - 1 : f11 + n - 11));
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
    return FunctionKey(key_code - KEY_F(0), kF1, kF11);
  }
  // The terminal descriptions of xterm and its kin number Shift+F1 as F13
  // and Ctrl+F1 as F25.
  if (key_code >= KEY_F(13) && key_code <= KEY_F(24)) {
    return FunctionKey(key_code - KEY_F(12), kShiftF1, kShiftF11);
  }
  if (key_code >= KEY_F(25) && key_code <= KEY_F(36)) {
    return FunctionKey(key_code - KEY_F(24), kCtrlF1, kCtrlF11);
  }
  switch (key_code) {
    case KEY_UP:
      return Key(0, 0x48);
    case KEY_DOWN:
      return Key(0, 0x50);
    case KEY_LEFT:
      return Key(0, 0x4B);
    case KEY_RIGHT:
      return Key(0, 0x4D);
    case KEY_HOME:
    case KEY_A1:
      return Key(0, 0x47);
    case KEY_END:
    case KEY_C1:
      return Key(0, 0x4F);
    case KEY_PPAGE:
    case KEY_A3:
      return Key(0, 0x49);
    case KEY_NPAGE:
    case KEY_C3:
      return Key(0, 0x51);
    case KEY_IC:
      return Key(0, 0x52);
    case KEY_DC:
      return Key(0, 0x53);
    case KEY_BTAB:
      return Key(0, 0x0F);
    case KEY_BACKSPACE:
      return Key(0x08, 0x0E);
    case KEY_ENTER:
      return Key(0x0D, 0x1C);
    case KEY_RESIZE:
      return {TerminalKeyAction::kResize, {}};
    default:
      return {};
  }
}

}  // namespace zeltran
