/*
 * Turns the browser's names for keys into KeyId values, and the page's modifier bits into
 * KeyModifiers. KeyIdFromDomCode works out letters, digits, keypad digits and F1 to F12 from the
 * text of the name and looks the rest up in kNamedKeys. KeyIdFromDomEvent runs that same function
 * on both strings of a keydown and chooses between the results. No state is kept between calls.
 */
#include "frontends/web/dom_keys.h"

#include <cstddef>

namespace zeltran {
namespace {

struct NamedKey {
  std::string_view name;
  KeyId key;
};
// The positions besides the letters, digits, function keys and keypad digits.
constexpr NamedKey kNamedKeys[] = {
    {"Enter", KeyId::kEnter},
    {"Escape", KeyId::kEscape},
    {"Backspace", KeyId::kBackspace},
    {"Tab", KeyId::kTab},
    {"Space", KeyId::kSpace},
    {"Minus", KeyId::kMinus},
    {"Equal", KeyId::kEqual},
    {"BracketLeft", KeyId::kBracketLeft},
    {"BracketRight", KeyId::kBracketRight},
    // The browsers name the key left of Enter on ISO keyboards "Backslash" too.
    {"Backslash", KeyId::kBackslash},
    {"Semicolon", KeyId::kSemicolon},
    {"Quote", KeyId::kQuote},
    {"Backquote", KeyId::kBackquote},
    {"Comma", KeyId::kComma},
    {"Period", KeyId::kPeriod},
    {"Slash", KeyId::kSlash},
    {"CapsLock", KeyId::kCapsLock},
    {"PrintScreen", KeyId::kPrintScreen},
    {"ScrollLock", KeyId::kScrollLock},
    {"Pause", KeyId::kPause},
    {"Insert", KeyId::kInsert},
    {"Home", KeyId::kHome},
    {"PageUp", KeyId::kPageUp},
    {"Delete", KeyId::kDelete},
    {"End", KeyId::kEnd},
    {"PageDown", KeyId::kPageDown},
    {"ArrowRight", KeyId::kRight},
    {"ArrowLeft", KeyId::kLeft},
    {"ArrowDown", KeyId::kDown},
    {"ArrowUp", KeyId::kUp},
    {"NumLock", KeyId::kNumLock},
    {"NumpadDivide", KeyId::kNumpadDivide},
    {"NumpadMultiply", KeyId::kNumpadMultiply},
    {"NumpadSubtract", KeyId::kNumpadSubtract},
    {"NumpadAdd", KeyId::kNumpadAdd},
    {"NumpadEnter", KeyId::kNumpadEnter},
    {"NumpadDecimal", KeyId::kNumpadDecimal},
    {"IntlBackslash", KeyId::kIntlBackslash},
    {"ContextMenu", KeyId::kContextMenu},
    {"NumpadEqual", KeyId::kNumpadEqual},
    {"NumpadComma", KeyId::kNumpadComma},
    {"IntlRo", KeyId::kIntlRo},
    {"IntlYen", KeyId::kIntlYen},
    {"ControlLeft", KeyId::kControlLeft},
    {"ShiftLeft", KeyId::kShiftLeft},
    {"AltLeft", KeyId::kAltLeft},
    {"MetaLeft", KeyId::kMetaLeft},
    {"ControlRight", KeyId::kControlRight},
    {"ShiftRight", KeyId::kShiftRight},
    {"AltRight", KeyId::kAltRight},
    {"MetaRight", KeyId::kMetaRight},
};

// Works only where the KeyId enumerators run on without a gap from `first`: A to Z, digits 1 to 9,
// keypad 1 to 9 and F1 to F12 are reached this way. A new enumerator inside one of these runs
// would shift the keys after it.
KeyId Plus(KeyId first, int offset) { return static_cast<KeyId>(static_cast<int>(first) + offset); }

// The number after `prefix` in `code`, if the rest of it is 1 or 2 digits.
int NumberAfter(std::string_view code, std::string_view prefix) {
  if (!code.starts_with(prefix)) return -1;
  const std::string_view digits = code.substr(prefix.size());
  // A leading 0 is refused so that "F01" is not taken for F1, while the lone 0 of "Digit0" passes.
  // Without the empty test a bare "Digit" would give 0 and so name the 0 key.
  if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return -1;
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

KeyId KeyIdFromDomCode(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    return Plus(KeyId::kA, code[3] - 'A');
  }
  if (const int digit = NumberAfter(code, "Digit"); digit >= 0 && digit <= 9) {
    // 0 has its own case, since digit - 1 would step to the id before kDigit1; "Digit7" becomes
    // kDigit1 + 6.
    return digit == 0 ? KeyId::kDigit0 : Plus(KeyId::kDigit1, digit - 1);
  }
  // "NumpadEnter" and its like give -1 here and go on to the table.
  if (const int digit = NumberAfter(code, "Numpad"); digit >= 0 && digit <= 9) {
    return digit == 0 ? KeyId::kNumpad0 : Plus(KeyId::kNumpad1, digit - 1);
  }
  if (const int n = NumberAfter(code, "F"); n >= 1 && n <= 12) return Plus(KeyId::kF1, n - 1);
  for (const NamedKey& entry : kNamedKeys) {
    if (entry.name == code) return entry.key;
  }
  return KeyId::kNone;
}

KeyId KeyIdFromDomEvent(std::string_view code, std::string_view key) {
  const KeyId position = KeyIdFromDomCode(code);
  // Tested before the meaning, because with NumLock off keypad 7 comes as code "Numpad7" and key
  // "Home", which the look-up below would turn into the Home key.
  if (IsKeypadKey(position)) return position;
  if (key == "Cancel") return KeyId::kPause;
  // The names of the keys that type nothing are the same in both; a key that
  // types has a character as its `key`, which names no position.
  if (const KeyId meaning = KeyIdFromDomCode(key); meaning != KeyId::kNone) return meaning;
  return position;
}

// Bits without a name in PageModifierBit are ignored; 5, for instance, sets shift (1) and alt (4).
KeyModifiers KeyModifiersFromPage(unsigned bits) {
  KeyModifiers modifiers;
  modifiers.shift = (bits & kPageShift) != 0;
  modifiers.ctrl = (bits & kPageCtrl) != 0;
  modifiers.alt = (bits & kPageAlt) != 0;
  modifiers.alt_gr = (bits & kPageAltGraph) != 0;
  modifiers.num_lock = (bits & kPageNumLock) != 0;
  return modifiers;
}

}  // namespace zeltran
