// From a key press on a PC keyboard to what the keyboard BIOS would queue for
// the program's classic key read (int 16h function 00h): a character code and
// a scan code, or one of the front end's own actions. One table for every
// front end that sees key positions (the window and the page); each front end
// only says which key it got, what the user's layout puts on it and which
// modifiers are down. Nothing here has state or needs a display.
//
// A key that types gives its character as text (so that the user's layout,
// dead keys and input methods work): MapKeyDown says kText, and the front end
// hands the typed character to MapCharacter. MapKeyDown itself settles the
// keys that type nothing and the Ctrl and Alt combinations, whose BIOS codes
// do not follow from text.
//
// The keys (character and scan code in hex; "text": the key types, and its
// character comes from the text; "-": the classic read never returns the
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
//   F12           save the picture, with any modifiers
//   Pause         pause; with Ctrl (Ctrl+Break): break
//   Ctrl+Shift+P  pause, for keyboards without Pause (kPauseChord)
//   Ctrl+Shift+B  break, for keyboards without Break (kBreakChord)
//   Ctrl+Shift+S  save the picture, where F12 is taken (kScreenshotChord)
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
// Cyrillic or AZERTY layouts). Left Alt is Alt. Right Alt (AltGr) types the
// character keys' text; on the other keys it counts as Alt. Ctrl with Alt
// gives the Alt code, as the BIOS does.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace zeltran {

// A key's position, numbered as the USB keyboard usages number them, which is
// how most systems name the keys they report (SDL's scan codes are these
// numbers; the browsers' key codes name the same positions).
enum class KeyId : std::uint8_t {
  kNone = 0x00,
  kA = 0x04,  // through kZ = 0x1D, in alphabetical order
  kZ = 0x1D,
  kDigit1 = 0x1E,  // through kDigit9 = 0x26
  kDigit9 = 0x26,
  kDigit0 = 0x27,
  kEnter = 0x28,
  kEscape = 0x29,
  kBackspace = 0x2A,
  kTab = 0x2B,
  kSpace = 0x2C,
  kMinus = 0x2D,
  kEqual = 0x2E,
  kBracketLeft = 0x2F,
  kBracketRight = 0x30,
  kBackslash = 0x31,
  kNonUsHash = 0x32,  // the key left of Enter on ISO keyboards
  kSemicolon = 0x33,
  kQuote = 0x34,
  kBackquote = 0x35,
  kComma = 0x36,
  kPeriod = 0x37,
  kSlash = 0x38,
  kCapsLock = 0x39,
  kF1 = 0x3A,  // through kF12 = 0x45
  kF10 = 0x43,
  kF11 = 0x44,
  kF12 = 0x45,
  kPrintScreen = 0x46,
  kScrollLock = 0x47,
  kPause = 0x48,
  kInsert = 0x49,
  kHome = 0x4A,
  kPageUp = 0x4B,
  kDelete = 0x4C,
  kEnd = 0x4D,
  kPageDown = 0x4E,
  kRight = 0x4F,
  kLeft = 0x50,
  kDown = 0x51,
  kUp = 0x52,
  kNumLock = 0x53,
  kNumpadDivide = 0x54,
  kNumpadMultiply = 0x55,
  kNumpadSubtract = 0x56,
  kNumpadAdd = 0x57,
  kNumpadEnter = 0x58,
  kNumpad1 = 0x59,  // through kNumpad9 = 0x61
  kNumpad2 = 0x5A,
  kNumpad3 = 0x5B,
  kNumpad4 = 0x5C,
  kNumpad5 = 0x5D,
  kNumpad6 = 0x5E,
  kNumpad7 = 0x5F,
  kNumpad8 = 0x60,
  kNumpad9 = 0x61,
  kNumpad0 = 0x62,
  kNumpadDecimal = 0x63,
  kIntlBackslash = 0x64,  // the key right of left Shift on ISO keyboards
  kContextMenu = 0x65,
  kNumpadEqual = 0x67,
  kNumpadComma = 0x85,
  kIntlRo = 0x87,
  kIntlYen = 0x89,
  kControlLeft = 0xE0,
  kShiftLeft = 0xE1,
  kAltLeft = 0xE2,
  kMetaLeft = 0xE3,
  kControlRight = 0xE4,
  kShiftRight = 0xE5,
  kAltRight = 0xE6,
  kMetaRight = 0xE7,
};

// The keypad's keys, which the front ends take by position whatever their
// symbol (NumLock and Shift change that, and the table wants the position).
constexpr bool IsKeypadKey(KeyId key) {
  return (key >= KeyId::kNumpadDivide && key <= KeyId::kNumpadDecimal) ||
         key == KeyId::kNumpadEqual || key == KeyId::kNumpadComma;
}

struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;     // left Alt
  bool alt_gr = false;  // right Alt or AltGr, without left Alt
  bool num_lock = false;
};

// What a front end knows of a key press.
struct KeyPress {
  KeyId key = KeyId::kNone;
  // The character the key types without Shift in the user's layout; 0 for a
  // key that types nothing; kUnknownSymbol for one that may type, though its
  // character is not known until its text arrives.
  char32_t symbol = 0;
  KeyModifiers modifiers;
};
inline constexpr char32_t kUnknownSymbol = 0xFFFD;

enum class KeyAction {
  kNone,              // nothing reaches the program, not even this key's text
  kText,              // the key types: its character comes with the text
  kKeystroke,         // queue `keystroke`
  kPause,             // the Pause key
  kBreak,             // Ctrl-Break
  kToggleFullscreen,  // the front end's own keys: the program never sees them
  kScreenshot,
};

struct MappedKey {
  KeyAction action = KeyAction::kNone;
  Keystroke keystroke;  // for kKeystroke
  friend bool operator==(const MappedKey&, const MappedKey&) = default;
};

// Whether the front end acts on the key itself (pause, break, fullscreen,
// saving) rather than handing the program a keystroke or text. Held keys
// repeat their keystrokes, but an action happens once per press.
constexpr bool IsAction(KeyAction action) {
  return action != KeyAction::kNone && action != KeyAction::kText &&
         action != KeyAction::kKeystroke;
}

// Second bindings for Pause, Break and saving, for keyboards without Pause and
// Break (most laptops) and browsers that keep F12. In the BIOS Ctrl+Shift+
// letter gives the same as Ctrl+letter, so these take nothing from the
// program: Ctrl+P, Ctrl+B and Ctrl+S still reach it.
struct KeyChord {
  char letter;            // held together with Ctrl and Shift
  std::string_view name;  // as the README and the help show it
};
inline constexpr KeyChord kPauseChord{'p', "Ctrl+Shift+P"};
inline constexpr KeyChord kBreakChord{'b', "Ctrl+Shift+B"};
inline constexpr KeyChord kScreenshotChord{'s', "Ctrl+Shift+S"};

// A key press as the BIOS would take it; see the table above.
MappedKey MapKeyDown(const KeyPress& press);

// The code page 437 byte of a Unicode character, with the scan code of the US
// key that types it (0 for the characters no key types). nullopt for the
// characters code page 437 lacks and for control characters, which are never
// typed text.
std::optional<Keystroke> MapCharacter(char32_t code_point);

// Typed text (UTF-8): one keystroke per character, in order. Characters that
// code page 437 lacks and ill-formed UTF-8 are skipped.
std::vector<Keystroke> MapTextInput(std::string_view utf8);

}  // namespace zeltran
