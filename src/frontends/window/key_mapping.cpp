#include "frontends/window/key_mapping.h"

namespace zeltran {
namespace {

// SDL's scan codes are the USB keyboard usages, as KeyId is.
static_assert(static_cast<int>(KeyId::kA) == SDL_SCANCODE_A);
static_assert(static_cast<int>(KeyId::kZ) == SDL_SCANCODE_Z);
static_assert(static_cast<int>(KeyId::kDigit0) == SDL_SCANCODE_0);
static_assert(static_cast<int>(KeyId::kF12) == SDL_SCANCODE_F12);
static_assert(static_cast<int>(KeyId::kPause) == SDL_SCANCODE_PAUSE);
static_assert(static_cast<int>(KeyId::kNumpadDecimal) == SDL_SCANCODE_KP_PERIOD);
static_assert(static_cast<int>(KeyId::kNumpadComma) == SDL_SCANCODE_KP_COMMA);
static_assert(static_cast<int>(KeyId::kMetaRight) == SDL_SCANCODE_RGUI);

// Codes outside 1 to 255 become kNone, so that no out-of-range value is cast to a KeyId.
KeyId FromScancode(int scancode) {
  return scancode > 0 && scancode <= 0xFF ? static_cast<KeyId>(scancode) : KeyId::kNone;
}

// These presses leave drop_text_ alone, so Shift pressed between a key and its text does not
// change what happens to that text.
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

}  // namespace

KeyPress ToKeyPress(SDL_Keycode sym, SDL_Scancode scancode, std::uint16_t mod) {
  KeyPress press;
  press.key = FromScancode(scancode);
  // SDL gives the keys that type nothing symbols outside Unicode, which carry
  // the scan code of the key they stand for; Enter, Esc, Backspace and Tab
  // have their control characters.
  const bool types = (sym & SDLK_SCANCODE_MASK) == 0;
  if (!IsKeypadKey(press.key)) {
    if (!types) {
      press.key = FromScancode(sym & ~SDLK_SCANCODE_MASK);
    } else if (sym == SDLK_RETURN) {
      press.key = KeyId::kEnter;
    } else if (sym == SDLK_ESCAPE) {
      press.key = KeyId::kEscape;
    } else if (sym == SDLK_BACKSPACE) {
      press.key = KeyId::kBackspace;
    } else if (sym == SDLK_TAB) {
      press.key = KeyId::kTab;
    }
  }
  // Windows reports Ctrl+Pause (Ctrl+Break) as its Cancel key with a scan
  // code the Pause key shares with another key, Scroll Lock's (Windows) or
  // Num Lock's (Wine), and SDL passes it on as that key: with Ctrl held, it
  // is the Pause key, as Windows itself takes Ctrl+Num Lock for Pause.
  if ((press.key == KeyId::kScrollLock || press.key == KeyId::kNumLock) && (mod & KMOD_CTRL) != 0) {
    press.key = KeyId::kPause;
  }
  if (types) press.symbol = sym == SDLK_UNKNOWN ? kUnknownSymbol : static_cast<char32_t>(sym);
  press.modifiers.shift = (mod & KMOD_SHIFT) != 0;
  press.modifiers.ctrl = (mod & KMOD_CTRL) != 0;
  press.modifiers.alt = (mod & KMOD_LALT) != 0;
  press.modifiers.alt_gr = (mod & (KMOD_RALT | KMOD_MODE)) != 0;
  press.modifiers.num_lock = (mod & KMOD_NUM) != 0;
  return press;
}

std::vector<MappedKey> KeyEventTranslator::Translate(const SDL_Event& event) {
  std::vector<MappedKey> result;
  if (event.type == SDL_KEYDOWN) {
    const SDL_Keysym& keysym = event.key.keysym;
    const MappedKey mapped = MapKeyDown(keysym.sym, keysym.scancode, keysym.mod);
    // The key's characters come with SDL_TEXTINPUT, so nothing is returned for the press itself.
    if (mapped.action == KeyAction::kText) {
      drop_text_ = false;
    } else if (!IsModifierOrLock(keysym.sym)) {
      drop_text_ = true;
    }
    // The actions fire once per press, not with the typematic repeat.
    if (mapped.action == KeyAction::kKeystroke ||
        (IsAction(mapped.action) && event.key.repeat == 0)) {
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
