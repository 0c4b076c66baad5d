#include "frontends/window/key_mapping.h"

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

// --- The US keyboard --------------------------------------------------------

constexpr bool IsUsUnshiftedSymbol(SDL_Keycode sym) {
  return sym > 0 && sym < 0x80 && IsUsUnshifted(static_cast<char>(sym));
}

// The US keyboard's keys that type something other than a letter or a digit.
struct PunctuationKey {
  SDL_Scancode scancode;
  char character;
};
constexpr PunctuationKey kUsPunctuationKeys[] = {
    {SDL_SCANCODE_SPACE, ' '},        {SDL_SCANCODE_MINUS, '-'},
    {SDL_SCANCODE_EQUALS, '='},       {SDL_SCANCODE_LEFTBRACKET, '['},
    {SDL_SCANCODE_RIGHTBRACKET, ']'}, {SDL_SCANCODE_BACKSLASH, '\\'},
    {SDL_SCANCODE_NONUSHASH, '\\'},   {SDL_SCANCODE_SEMICOLON, ';'},
    {SDL_SCANCODE_APOSTROPHE, '\''},  {SDL_SCANCODE_GRAVE, '`'},
    {SDL_SCANCODE_COMMA, ','},        {SDL_SCANCODE_PERIOD, '.'},
    {SDL_SCANCODE_SLASH, '/'},
};

// The unshifted US character of a key, from its symbol in the user's layout
// when that is a US one, and otherwise from its position. 0 when the key is no
// character key of the US keyboard.
char UsCharacter(SDL_Keycode sym, SDL_Scancode scancode) {
  if (IsUsUnshiftedSymbol(sym)) return static_cast<char>(sym);
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
    return static_cast<char>('a' + (scancode - SDL_SCANCODE_A));
  }
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) {
    return static_cast<char>('1' + (scancode - SDL_SCANCODE_1));
  }
  if (scancode == SDL_SCANCODE_0) return '0';
  for (const PunctuationKey& key : kUsPunctuationKeys) {
    if (key.scancode == scancode) return key.character;
  }
  return 0;
}

// --- Keys without characters -------------------------------------------------

struct NavigationKey {
  SDL_Keycode sym;              // the grey key
  SDL_Scancode keypad;          // the keypad key with the same function
  std::uint8_t scan_code;       // plain and with Shift
  std::uint8_t ctrl_scan_code;  // 0: the classic read has none
};
constexpr NavigationKey kNavigationKeys[] = {
    {SDLK_UP, SDL_SCANCODE_KP_8, 0x48, 0},        {SDLK_DOWN, SDL_SCANCODE_KP_2, 0x50, 0},
    {SDLK_LEFT, SDL_SCANCODE_KP_4, 0x4B, 0x73},   {SDLK_RIGHT, SDL_SCANCODE_KP_6, 0x4D, 0x74},
    {SDLK_HOME, SDL_SCANCODE_KP_7, 0x47, 0x77},   {SDLK_END, SDL_SCANCODE_KP_1, 0x4F, 0x75},
    {SDLK_PAGEUP, SDL_SCANCODE_KP_9, 0x49, 0x84}, {SDLK_PAGEDOWN, SDL_SCANCODE_KP_3, 0x51, 0x76},
    {SDLK_INSERT, SDL_SCANCODE_KP_0, 0x52, 0},    {SDLK_DELETE, SDL_SCANCODE_KP_PERIOD, 0x53, 0},
};

MappedKey MapNavigation(const NavigationKey& key, bool ctrl, bool alt) {
  if (alt) return kDropped;
  if (ctrl) return key.ctrl_scan_code != 0 ? Key(0, key.ctrl_scan_code) : kDropped;
  return Key(0, key.scan_code);
}

// The keypad, by position, since SDL may give its keys either symbol.
std::optional<MappedKey> MapKeypad(SDL_Scancode scancode, bool shift, bool ctrl, bool alt,
                                   bool num_lock) {
  switch (scancode) {
    case SDL_SCANCODE_KP_DIVIDE:
    case SDL_SCANCODE_KP_MULTIPLY:
    case SDL_SCANCODE_KP_MINUS:
    case SDL_SCANCODE_KP_PLUS:
      return (ctrl || alt) ? kDropped : kTyped;
    case SDL_SCANCODE_KP_5:
      if (ctrl || alt) return kDropped;
      return num_lock != shift ? kTyped : kDropped;
    default:
      break;
  }
  for (const NavigationKey& key : kNavigationKeys) {
    if (key.keypad != scancode) continue;
    // Alt with the keypad digits enters a character code on the PC; that is
    // not done here, so they give nothing.
    if (!ctrl && !alt && num_lock != shift) return kTyped;
    return MapNavigation(key, ctrl, alt);
  }
  return std::nullopt;
}

constexpr std::uint8_t kF1ScanCode = 0x3B;
constexpr std::uint8_t kShiftF1ScanCode = 0x54;
constexpr std::uint8_t kCtrlF1ScanCode = 0x5E;
constexpr std::uint8_t kAltF1ScanCode = 0x68;
static_assert(SDLK_F10 - SDLK_F1 == 9, "F1..F10 are consecutive");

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
  if (character >= 'a' && character <= 'z') {
    return Key(static_cast<std::uint8_t>(character - 'a' + 1), UsScanCode(character));
  }
  for (const ControlKey& key : kControlKeys) {
    if (key.key == character) return Key(key.control, UsScanCode(character));
  }
  return kDropped;
}

constexpr bool IsModifierOrLock(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
      return true;
    default:
      return false;
  }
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

MappedKey MapKeyDown(SDL_Keycode sym, SDL_Scancode scancode, std::uint16_t mod) {
  const bool shift = (mod & KMOD_SHIFT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & (KMOD_ALT | KMOD_MODE)) != 0;  // on keys without characters
  const bool left_alt = (mod & KMOD_LALT) != 0;
  const bool alt_gr = !left_alt && (mod & (KMOD_RALT | KMOD_MODE)) != 0;
  const bool num_lock = (mod & KMOD_NUM) != 0;

  if (sym == SDLK_PAUSE || scancode == SDL_SCANCODE_PAUSE) {
    return Action(ctrl ? KeyAction::kBreak : KeyAction::kPause);
  }
  if (sym == SDLK_F11) return Action(KeyAction::kToggleFullscreen);
  if (sym == SDLK_F12) return Action(KeyAction::kScreenshot);
  if (sym >= SDLK_F1 && sym <= SDLK_F10) {
    return MapFunctionKey(static_cast<int>(sym - SDLK_F1), shift, ctrl, alt);
  }
  if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER || scancode == SDL_SCANCODE_KP_ENTER) {
    if (alt) return Action(KeyAction::kToggleFullscreen);
    return Key(ctrl ? 0x0A : 0x0D, 0x1C);
  }
  if (const auto keypad = MapKeypad(scancode, shift, ctrl, alt, num_lock)) return *keypad;
  for (const NavigationKey& key : kNavigationKeys) {
    if (key.sym == sym) return MapNavigation(key, ctrl, alt);
  }
  switch (sym) {
    case SDLK_ESCAPE:
      return alt ? kDropped : Key(0x1B, 0x01);
    case SDLK_BACKSPACE:
      return alt ? kDropped : Key(ctrl ? 0x7F : 0x08, 0x0E);
    case SDLK_TAB:
      if (alt || ctrl) return kDropped;
      return Key(shift ? 0x00 : 0x09, 0x0F);
    default:
      break;
  }

  const char character = UsCharacter(sym, scancode);
  if (character == 0) {
    // SDL gives the keys that type nothing (the modifiers, the locks, Print
    // Screen, the media keys) symbols outside Unicode. The others are keys the
    // US keyboard lacks, which may type something in the user's layout, as may
    // the keypad's extra keys.
    const bool types = (sym & SDLK_SCANCODE_MASK) == 0 || scancode == SDL_SCANCODE_KP_EQUALS ||
                       scancode == SDL_SCANCODE_KP_COMMA;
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

std::vector<MappedKey> KeyEventTranslator::Translate(const SDL_Event& event) {
  std::vector<MappedKey> result;
  if (event.type == SDL_KEYDOWN) {
    const SDL_Keysym& keysym = event.key.keysym;
    const MappedKey mapped = MapKeyDown(keysym.sym, keysym.scancode, keysym.mod);
    if (mapped.action == KeyAction::kText) {
      drop_text_ = false;
    } else if (!IsModifierOrLock(keysym.sym)) {
      drop_text_ = true;
    }
    const bool is_action = mapped.action != KeyAction::kKeystroke &&
                           mapped.action != KeyAction::kNone && mapped.action != KeyAction::kText;
    // The actions fire once per press, not with the typematic repeat.
    if (mapped.action == KeyAction::kKeystroke || (is_action && event.key.repeat == 0)) {
      result.push_back(mapped);
    }
  } else if (event.type == SDL_TEXTINPUT && !drop_text_) {
    for (const Keystroke& keystroke : MapTextInput(event.text.text)) {
      result.push_back({KeyAction::kKeystroke, keystroke});
    }
  }
  return result;
}

}  // namespace zeltran
