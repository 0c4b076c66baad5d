// From SDL keyboard events to what the PC keyboard BIOS would queue for the
// program's classic key read (int 16h function 00h): a character code and a
// scan code, or one of the window's own actions. No state except in
// KeyEventTranslator, and nothing here needs a display.
//
// SDL reports a key twice when it types something: SDL_KEYDOWN for the key and
// SDL_TEXTINPUT for the text. Typed characters come from the text (so that the
// user's layout, dead keys and input methods work); MapKeyDown covers the keys
// that type nothing and the Ctrl and Alt combinations, whose BIOS codes do not
// follow from text.
//
// The keys (character and scan code in hex; "text": the key types, and its
// character comes from the text event; "-": the classic read never returns the
// combination, so it is dropped):
//
//   Key           plain     Shift     Ctrl             Alt
//   Enter         0D 1C     0D 1C     0A 1C            fullscreen (keypad Enter alike)
//   Esc           1B 01     1B 01     1B 01            -
//   Backspace     08 0E     08 0E     7F 0E            -
//   Tab           09 0F     00 0F     -                -
//   Space         text      text      20 39            20 39
//   F1..F10       00 3B..   00 54..   00 5E..          00 68..
//
//   Key           plain, Shift        Ctrl             Alt
//   Up, Down      00 48, 00 50        -                -
//   Left, Right   00 4B, 00 4D        00 73, 00 74     -
//   Home, End     00 47, 00 4F        00 77, 00 75     -
//   PgUp, PgDn    00 49, 00 51        00 84, 00 76     -
//   Ins, Del      00 52, 00 53        -                -
//   A..Z          text                01 s..1A s       00 s   (s: the letter's scan code,
//                                                      Q 10..P 19, A 1E..L 26, Z 2C..M 32)
//   1..9, 0       text                -                00 78..00 81
//   2, 6          text                00 03, 1E 07     00 79, 00 7D
//   -, =          text                1F 0C, -         00 82, 00 83
//   [, ], \       text                1B 1A, 1D 1B, 1C 2B   -
//   other keys    text                -                -
//
//   F11           fullscreen, with any modifiers
//   F12           screenshot, with any modifiers
//   Pause         pause; with Ctrl (Ctrl+Break): break
//   Ctrl+Shift+P  pause, for keyboards without Pause (kPauseChord)
//   Ctrl+Shift+B  break, for keyboards without Break (kBreakChord)
//   modifiers, locks, Print Screen, media keys: nothing
//
// The grey cursor keys give the same codes as the keypad's: the classic read
// turns the E0h marker of the grey keys into 0. The keypad's digit keys type
// their digit (as text) when NumLock is on and Shift is up, or when NumLock is
// off and Shift is down, as on the PC; otherwise they are the cursor keys above
// and the centre key 5 gives nothing. The keypad's / * - + type text.
//
// Letters, digits and punctuation are taken from the key's symbol in the
// user's layout when it is one of the US keyboard's, and otherwise from the
// key's position on a US keyboard (so Ctrl and Alt combinations also work on
// Cyrillic or AZERTY layouts). Left Alt is Alt. Right Alt (and SDL's Mode) is
// AltGr on the character keys, which then type their text; on the other keys
// it counts as Alt. Ctrl with Alt gives the Alt code, as the BIOS does.
#pragma once

#include <SDL_events.h>
#include <SDL_keycode.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace zeltran {

enum class KeyAction {
  kNone,              // nothing reaches the program, not even this key's text
  kText,              // the key types: its character comes with the text event
  kKeystroke,         // queue `keystroke`
  kPause,             // the Pause key
  kBreak,             // Ctrl-Break
  kToggleFullscreen,  // the window's own keys: the program never sees them
  kScreenshot,
};

struct MappedKey {
  KeyAction action = KeyAction::kNone;
  Keystroke keystroke;  // for kKeystroke
  friend bool operator==(const MappedKey&, const MappedKey&) = default;
};

// Second bindings for Pause and Break, for keyboards without those keys (most
// laptops). In the BIOS Ctrl+Shift+letter gives the same as Ctrl+letter, so
// these take nothing from the program: Ctrl+P and Ctrl+B still reach it.
struct KeyChord {
  SDL_Keycode letter;     // held together with Ctrl and Shift
  std::string_view name;  // as the README and the help show it
};
inline constexpr KeyChord kPauseChord{SDLK_p, "Ctrl+Shift+P"};
inline constexpr KeyChord kBreakChord{SDLK_b, "Ctrl+Shift+B"};

// A key press (SDL_KEYDOWN) as the BIOS would take it; see the table above.
MappedKey MapKeyDown(SDL_Keycode sym, SDL_Scancode scancode, std::uint16_t mod);

// The code page 437 byte of a Unicode character, with the scan code of the US
// key that types it (0 for the characters no key types). nullopt for the
// characters code page 437 lacks and for control characters, which are never
// typed text.
std::optional<Keystroke> MapCharacter(char32_t code_point);

// Typed text (SDL_TEXTINPUT, UTF-8): one keystroke per character, in order.
// Characters that code page 437 lacks and ill-formed UTF-8 are skipped.
std::vector<Keystroke> MapTextInput(std::string_view utf8);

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
