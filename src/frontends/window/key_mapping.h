// From SDL keyboard events to the PC keyboard's key presses and typed text,
// which the shared key table (live/key_map.h) turns into what the BIOS
// would queue. No state except in KeyEventTranslator, and nothing here needs
// a display.
//
// SDL reports a key twice when it types something: SDL_KEYDOWN for the key and
// SDL_TEXTINPUT for the text. Typed characters come from the text; the key
// press gives the key's position (SDL's scan codes number the keys as the
// table's KeyId does), its symbol in the user's layout and the modifiers.
#pragma once

#include <SDL_events.h>
#include <SDL_keycode.h>

#include <cstdint>
#include <vector>

#include "live/key_map.h"

namespace zeltran {

// The key press SDL reports. The keypad's keys and the character keys are
// taken by position; the other keys that type nothing by their symbol in the
// user's layout (so a key the user remapped to Escape is Escape).
KeyPress ToKeyPress(SDL_Keycode sym, SDL_Scancode scancode, std::uint16_t mod);

// A key press (SDL_KEYDOWN) as the BIOS would take it.
inline MappedKey MapKeyDown(SDL_Keycode sym, SDL_Scancode scancode, std::uint16_t mod) {
  return MapKeyDown(ToKeyPress(sym, scancode, mod));
}

// Pairs SDL's key and text events. After a key press that MapKeyDown settles
// itself, the text that SDL may still send for it (Alt+A types "a" on X11) is
// dropped until the next key press; the modifier and lock keys leave that as
// it is. Typematic repeats give keystrokes again, but not the actions.
class KeyEventTranslator {
 public:
  // Any SDL event; everything but SDL_KEYDOWN and SDL_TEXTINPUT gives nothing.
  // The result never holds kNone or kText.
  std::vector<MappedKey> Translate(const SDL_Event& event);

 private:
  bool drop_text_ = false;
};

}  // namespace zeltran
