// The browser's names of key positions (KeyboardEvent.code: "KeyA",
// "Digit1", "ArrowUp", "NumpadEnter"...) as the shared key table's KeyId.
// Plain C++, so that the native tests check it too.
#pragma once

#include <string_view>

#include "live/key_map.h"

namespace zeltran {

// KeyId::kNone for a name the table does not know ("Unidentified", media keys).
KeyId KeyIdFromDomCode(std::string_view code);

// The key of a keydown event, from its `code` (the position) and its `key`
// (what the user's layout makes of it). As in the window, the keypad's keys
// and the character keys are taken by position, and the other keys that type
// nothing by their meaning in the layout (a key remapped to Escape is Escape;
// some systems call Ctrl+Pause "Cancel").
KeyId KeyIdFromDomEvent(std::string_view code, std::string_view key);

// The modifiers as the page passes them (page.js): one bit each.
enum PageModifierBit : unsigned {
  kPageShift = 1,
  kPageCtrl = 2,
  kPageAlt = 4,
  kPageAltGraph = 8,
  kPageNumLock = 16,
};
KeyModifiers KeyModifiersFromPage(unsigned bits);

}  // namespace zeltran
