#include "live/key_map.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/us_keyboard.h"

namespace zeltran {
namespace {

constexpr MappedKey Key(std::uint8_t character, std::uint8_t scan_code) {
  return {KeyAction::kKeystroke, {character, scan_code}};
}
constexpr MappedKey Action(KeyAction action) { return {action, {}}; }
constexpr MappedKey kDropped = Action(KeyAction::kNone);
constexpr MappedKey kTyped = Action(KeyAction::kText);

constexpr int Offset(KeyId key, KeyId first) {
  return static_cast<int>(key) - static_cast<int>(first);
}
constexpr bool InRange(KeyId key, KeyId first, KeyId last) {
  return Offset(key, first) >= 0 && Offset(key, last) <= 0;
}

// --- The US keyboard --------------------------------------------------------

constexpr bool IsUsUnshiftedSymbol(char32_t symbol) {
  return symbol > 0 && symbol < 0x80 && IsUsUnshifted(static_cast<char>(symbol));
}

// The US keyboard's keys that type something other than a letter or a digit.
struct PunctuationKey {
  KeyId key;
  char character;
};
constexpr PunctuationKey kUsPunctuationKeys[] = {
    {KeyId::kSpace, ' '},       {KeyId::kMinus, '-'},        {KeyId::kEqual, '='},
    {KeyId::kBracketLeft, '['}, {KeyId::kBracketRight, ']'}, {KeyId::kBackslash, '\\'},
    {KeyId::kNonUsHash, '\\'},  {KeyId::kSemicolon, ';'},    {KeyId::kQuote, '\''},
    {KeyId::kBackquote, '`'},   {KeyId::kComma, ','},        {KeyId::kPeriod, '.'},
    {KeyId::kSlash, '/'},
};

// The unshifted US character of a key, from its symbol in the user's layout
// when that is a US one, and otherwise from its position. 0 when the key is no
// character key of the US keyboard.
char UsCharacter(char32_t symbol, KeyId key) {
  if (IsUsUnshiftedSymbol(symbol)) return static_cast<char>(symbol);
  if (InRange(key, KeyId::kA, KeyId::kZ)) {
    return static_cast<char>('a' + Offset(key, KeyId::kA));
  }
  if (InRange(key, KeyId::kDigit1, KeyId::kDigit9)) {
    return static_cast<char>('1' + Offset(key, KeyId::kDigit1));
  }
  if (key == KeyId::kDigit0) return '0';
  for (const PunctuationKey& entry : kUsPunctuationKeys) {
    if (entry.key == key) return entry.character;
  }
  return 0;
}

// --- Keys without characters -------------------------------------------------

struct NavigationKey {
  KeyId grey;                   // the grey key
  KeyId keypad;                 // the keypad key with the same function
  std::uint8_t scan_code;       // plain and with Shift
  std::uint8_t ctrl_scan_code;  // 0: the classic read has none
};
constexpr NavigationKey kNavigationKeys[] = {
    {KeyId::kUp, KeyId::kNumpad8, 0x48, 0},        {KeyId::kDown, KeyId::kNumpad2, 0x50, 0},
    {KeyId::kLeft, KeyId::kNumpad4, 0x4B, 0x73},   {KeyId::kRight, KeyId::kNumpad6, 0x4D, 0x74},
    {KeyId::kHome, KeyId::kNumpad7, 0x47, 0x77},   {KeyId::kEnd, KeyId::kNumpad1, 0x4F, 0x75},
    {KeyId::kPageUp, KeyId::kNumpad9, 0x49, 0x84}, {KeyId::kPageDown, KeyId::kNumpad3, 0x51, 0x76},
    {KeyId::kInsert, KeyId::kNumpad0, 0x52, 0},    {KeyId::kDelete, KeyId::kNumpadDecimal, 0x53, 0},
};

MappedKey MapNavigation(const NavigationKey& key, bool ctrl, bool alt) {
  if (alt) return kDropped;
  if (ctrl) return key.ctrl_scan_code != 0 ? Key(0, key.ctrl_scan_code) : kDropped;
  return Key(0, key.scan_code);
}

std::optional<MappedKey> MapKeypad(KeyId key, bool shift, bool ctrl, bool alt, bool num_lock) {
  switch (key) {
    case KeyId::kNumpadDivide:
    case KeyId::kNumpadMultiply:
    case KeyId::kNumpadSubtract:
    case KeyId::kNumpadAdd:
      return (ctrl || alt) ? kDropped : kTyped;
    case KeyId::kNumpad5:
      if (ctrl || alt) return kDropped;
      return num_lock != shift ? kTyped : kDropped;
    default:
      break;
  }
  for (const NavigationKey& entry : kNavigationKeys) {
    if (entry.keypad != key) continue;
    // Alt with the keypad digits enters a character code on the PC; that is
    // not done here, so they give nothing.
    if (!ctrl && !alt && num_lock != shift) return kTyped;
    return MapNavigation(entry, ctrl, alt);
  }
  return std::nullopt;
}

constexpr std::uint8_t kF1ScanCode = 0x3B;
constexpr std::uint8_t kShiftF1ScanCode = 0x54;
constexpr std::uint8_t kCtrlF1ScanCode = 0x5E;
constexpr std::uint8_t kAltF1ScanCode = 0x68;
static_assert(Offset(KeyId::kF10, KeyId::kF1) == 9, "F1..F10 are consecutive");

MappedKey MapFunctionKey(int index, bool shift, bool ctrl, bool alt) {
  const std::uint8_t first = alt     ? kAltF1ScanCode
                             : ctrl  ? kCtrlF1ScanCode
                             : shift ? kShiftF1ScanCode
                                     : kF1ScanCode;
  return Key(0, static_cast<std::uint8_t>(first + index));
}

// --- Character keys with Ctrl or Alt -------------------------------------

constexpr std::uint8_t kAltDigitScanCode = 0x78;  // Alt+1; Alt+0 is the tenth

MappedKey MapAltCharacter(char character) {
  if (character >= 'a' && character <= 'z') return Key(0, UsScanCode(character));
  if (character >= '1' && character <= '9') {
    return Key(0, static_cast<std::uint8_t>(kAltDigitScanCode + (character - '1')));
  }
  switch (character) {
    case '0':
      return Key(0, kAltDigitScanCode + 9);
    case '-':
      return Key(0, 0x82);
    case '=':
      return Key(0, 0x83);
    case ' ':
      return Key(' ', kSpaceScanCode);
    default:
      return kDropped;
  }
}

// The keys besides the letters that give a control character with Ctrl
// (Ctrl+2 gives NUL, and Ctrl+Space a space).
struct ControlKey {
  char key;
  std::uint8_t control;
};
constexpr ControlKey kControlKeys[] = {
    {'2', 0x00}, {'6', 0x1E}, {'-', 0x1F}, {'[', 0x1B}, {']', 0x1D}, {'\\', 0x1C}, {' ', 0x20},
};

MappedKey MapCtrlCharacter(char character, bool shift) {
  if (shift && character == kPauseChord.letter) return Action(KeyAction::kPause);
  if (shift && character == kBreakChord.letter) return Action(KeyAction::kBreak);
  if (shift && character == kScreenshotChord.letter) return Action(KeyAction::kScreenshot);
  if (character >= 'a' && character <= 'z') {
    return Key(static_cast<std::uint8_t>(character - 'a' + 1), UsScanCode(character));
  }
  for (const ControlKey& key : kControlKeys) {
    if (key.key == character) return Key(key.control, UsScanCode(character));
  }
  return kDropped;
}

// --- Code page 437 ----------------------------------------------------------

// The glyphs of the control codes 01h..1Fh (index 0 unused) and of 7Fh.
constexpr char16_t kLowGlyphs[32] = {
    0,    u'☺', u'☻', u'♥', u'♦', u'♣', u'♠', u'•', u'◘', u'○', u'◙', u'♂', u'♀', u'♪', u'♫', u'☼',
    u'►', u'◄', u'↕', u'‼', u'¶', u'§', u'▬', u'↨', u'↑', u'↓', u'→', u'←', u'∟', u'↔', u'▲', u'▼',
};
constexpr char16_t kHouseGlyph = u'⌂';

// 80h..FFh.
constexpr char16_t kHighGlyphs[128] = {
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç',       // 80
    u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä', u'Å',       // 88
    u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û', u'ù',       // 90
    u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥', u'₧', u'ƒ',       // 98
    u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ', u'ª', u'º',       // A0
    u'¿', u'⌐', u'¬', u'½', u'¼', u'¡', u'«', u'»',       // A8
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖',       // B0
    u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',       // B8
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟',       // C0
    u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',       // C8
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫',       // D0
    u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',       // D8
    u'α', u'ß', u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ',       // E0
    u'Φ', u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩',       // E8
    u'≡', u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈',       // F0
    u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00A0',  // F8 (FF: no-break space)
};

// Characters that look like, and are commonly typed for, a glyph above.
struct Alias {
  char16_t code_point;
  std::uint8_t byte;
};
constexpr Alias kAliases[] = {
    {u'\u03B2', 0xE1},  // Greek small beta, for the sharp s
    {u'\u03BC', 0xE6},  // Greek small mu, for the micro sign
    {u'\u2126', 0xEA},  // the ohm sign, for capital omega
    {u'\u2205', 0xED},  // the empty set, for small phi
    {u'\u2208', 0xEE},  // element of, for small epsilon
};

std::optional<std::uint8_t> ToCodePage437(char32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return static_cast<std::uint8_t>(code_point);
  if (code_point == 0 || code_point > 0xFFFF) return std::nullopt;
  for (std::size_t i = 1; i < std::size(kLowGlyphs); ++i) {
    if (kLowGlyphs[i] == code_point) return static_cast<std::uint8_t>(i);
  }
  if (code_point == kHouseGlyph) return 0x7F;
  for (std::size_t i = 0; i < std::size(kHighGlyphs); ++i) {
    if (kHighGlyphs[i] == code_point) return static_cast<std::uint8_t>(0x80 + i);
  }
  for (const Alias& alias : kAliases) {
    if (alias.code_point == code_point) return alias.byte;
  }
  return std::nullopt;
}

// --- UTF-8 -------------------------------------------------------------------

// Decodes the code point at `pos` and moves past it; nullopt for an ill-formed
// sequence, after which `pos` has moved past its first byte only.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  // The sequence's length, the lead byte's payload bits and the smallest code
  // point that needs this length (anything below is an overlong form).
  int length = 4;
  char32_t code_point = lead & 0x07;
  char32_t minimum = 0x10000;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    minimum = 0x800;
  } else if (lead < 0xF0 || lead > 0xF4) {
    return std::nullopt;  // a continuation byte, an overlong lead or beyond U+10FFFF
  }
  std::size_t next = pos;
  for (int i = 1; i < length; ++i, ++next) {
    if (next >= text.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(text[next]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  // Surrogates and code points beyond U+10FFFF pass here, but they never
  // match a character of code page 437.
  if (code_point < minimum) return std::nullopt;
  pos = next;
  return code_point;
}

}  // namespace

MappedKey MapKeyDown(const KeyPress& press) {
  const KeyId key = press.key;
  const bool shift = press.modifiers.shift;
  const bool ctrl = press.modifiers.ctrl;
  const bool left_alt = press.modifiers.alt;
  const bool alt_gr = press.modifiers.alt_gr && !left_alt;
  const bool alt = left_alt || alt_gr;  // on keys without characters

  switch (key) {
    case KeyId::kPause:
      return Action(ctrl ? KeyAction::kBreak : KeyAction::kPause);
    case KeyId::kF11:
      return Action(KeyAction::kToggleFullscreen);
    case KeyId::kF12:
      return Action(KeyAction::kScreenshot);
    case KeyId::kEnter:
    case KeyId::kNumpadEnter:
      if (alt) return Action(KeyAction::kToggleFullscreen);
      return Key(ctrl ? 0x0A : 0x0D, 0x1C);
    case KeyId::kEscape:
      return alt ? kDropped : Key(0x1B, 0x01);
    case KeyId::kBackspace:
      return alt ? kDropped : Key(ctrl ? 0x7F : 0x08, 0x0E);
    case KeyId::kTab:
      if (alt || ctrl) return kDropped;
      return Key(shift ? 0x00 : 0x09, 0x0F);
    default:
      break;
  }
  if (InRange(key, KeyId::kF1, KeyId::kF10)) {
    return MapFunctionKey(Offset(key, KeyId::kF1), shift, ctrl, alt);
  }
  if (const auto keypad = MapKeypad(key, shift, ctrl, alt, press.modifiers.num_lock)) {
    return *keypad;
  }
  for (const NavigationKey& entry : kNavigationKeys) {
    if (entry.grey == key) return MapNavigation(entry, ctrl, alt);
  }

  const char character = UsCharacter(press.symbol, key);
  if (character == 0) {
    // The keys that type nothing (the modifiers, the locks, Print Screen, the
    // media keys) have no symbol. The others are keys the US keyboard lacks,
    // which may type something in the user's layout, as may the keypad's
    // extra keys.
    const bool types =
        press.symbol != 0 || key == KeyId::kNumpadEqual || key == KeyId::kNumpadComma;
    return (types && !ctrl && !left_alt) ? kTyped : kDropped;
  }
  if (left_alt) return MapAltCharacter(character);
  if (alt_gr) return kTyped;
  if (ctrl) return MapCtrlCharacter(character, shift);
  return kTyped;
}

std::optional<Keystroke> MapCharacter(char32_t code_point) {
  const auto byte = ToCodePage437(code_point);
  if (!byte) return std::nullopt;
  const std::uint8_t scan_code = code_point < 0x80 ? UsScanCode(static_cast<char>(code_point)) : 0;
  return Keystroke{*byte, scan_code};
}

std::vector<Keystroke> MapTextInput(std::string_view utf8) {
  std::vector<Keystroke> keystrokes;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const auto code_point = DecodeUtf8(utf8, pos);
    if (!code_point) continue;
    if (const auto keystroke = MapCharacter(*code_point)) keystrokes.push_back(*keystroke);
  }
  return keystrokes;
}

}  // namespace zeltran
