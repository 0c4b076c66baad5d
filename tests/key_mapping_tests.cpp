// The translation of SDL's key and text events to the BIOS's keystrokes.
// SDL's key constants are plain values, so none of this needs a display.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "frontends/web/dom_keys.h"
#include "frontends/window/key_mapping.h"

namespace zeltran {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type it prints. The int{} conversions make the bytes print as numbers, not as raw
// characters: Enter's keystroke shows as {d, 1c}.
void PrintTo(const Keystroke& keystroke, std::ostream* os) {
  *os << std::hex << "{" << int{keystroke.character} << ", " << int{keystroke.scan_code} << "}";
}
// Writes the action as its number, then hands the keystroke to the printer above. An action that
// carries no keystroke still shows one, as {0, 0}.
void PrintTo(const MappedKey& key, std::ostream* os) {
  *os << "action " << static_cast<int>(key.action) << " ";
  PrintTo(key.keystroke, os);
}

namespace {

// A key as an SDL event carries it: the symbol the layout gives it and its physical place. The two
// are independent, so a row can pair the symbol of one key with the place of another to stand for
// a foreign layout.
struct Press {
  SDL_Keycode sym;
  SDL_Scancode scancode;
};

// Takes 'a' to 'z' only. SDL's symbol for a letter is its lower-case ASCII code and the letters'
// scan codes are consecutive, so 'c' gives SDL_SCANCODE_A + 2.
constexpr Press Letter(char letter) {
  return {letter, static_cast<SDL_Scancode>(SDL_SCANCODE_A + (letter - 'a'))};
}
// SDL numbers the digit row 1 to 9 and then 0, so '0' needs its own case: the sum used for the
// others would give SDL_SCANCODE_1 - 1, which is the Z key.
constexpr Press Digit(char digit) {
  return {digit, digit == '0' ? SDL_SCANCODE_0
                              : static_cast<SDL_Scancode>(SDL_SCANCODE_1 + (digit - '1'))};
}
constexpr Press kEnter{SDLK_RETURN, SDL_SCANCODE_RETURN};
constexpr Press kKeypadEnter{SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER};
constexpr Press kEscape{SDLK_ESCAPE, SDL_SCANCODE_ESCAPE};
constexpr Press kBackspace{SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE};
constexpr Press kTab{SDLK_TAB, SDL_SCANCODE_TAB};
constexpr Press kSpace{SDLK_SPACE, SDL_SCANCODE_SPACE};
constexpr Press kMinus{SDLK_MINUS, SDL_SCANCODE_MINUS};
constexpr Press kEquals{SDLK_EQUALS, SDL_SCANCODE_EQUALS};
constexpr Press kLeftBracket{SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET};
constexpr Press kRightBracket{SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET};
constexpr Press kBackslash{SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH};
constexpr Press kSlash{SDLK_SLASH, SDL_SCANCODE_SLASH};
constexpr Press kUp{SDLK_UP, SDL_SCANCODE_UP};
constexpr Press kDown{SDLK_DOWN, SDL_SCANCODE_DOWN};
constexpr Press kLeft{SDLK_LEFT, SDL_SCANCODE_LEFT};
constexpr Press kRight{SDLK_RIGHT, SDL_SCANCODE_RIGHT};
constexpr Press kHome{SDLK_HOME, SDL_SCANCODE_HOME};
constexpr Press kEnd{SDLK_END, SDL_SCANCODE_END};
constexpr Press kPageUp{SDLK_PAGEUP, SDL_SCANCODE_PAGEUP};
constexpr Press kPageDown{SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN};
constexpr Press kInsert{SDLK_INSERT, SDL_SCANCODE_INSERT};
constexpr Press kDelete{SDLK_DELETE, SDL_SCANCODE_DELETE};
// The keypad keys keep these symbols whatever NumLock says. Whether they move or type is decided
// from the modifier bits of the row.
constexpr Press kKeypad0{SDLK_KP_0, SDL_SCANCODE_KP_0};
constexpr Press kKeypad1{SDLK_KP_1, SDL_SCANCODE_KP_1};
constexpr Press kKeypad2{SDLK_KP_2, SDL_SCANCODE_KP_2};
constexpr Press kKeypad3{SDLK_KP_3, SDL_SCANCODE_KP_3};
constexpr Press kKeypad4{SDLK_KP_4, SDL_SCANCODE_KP_4};
constexpr Press kKeypad5{SDLK_KP_5, SDL_SCANCODE_KP_5};
constexpr Press kKeypad6{SDLK_KP_6, SDL_SCANCODE_KP_6};
constexpr Press kKeypad7{SDLK_KP_7, SDL_SCANCODE_KP_7};
constexpr Press kKeypad8{SDLK_KP_8, SDL_SCANCODE_KP_8};
constexpr Press kKeypad9{SDLK_KP_9, SDL_SCANCODE_KP_9};
constexpr Press kKeypadPeriod{SDLK_KP_PERIOD, SDL_SCANCODE_KP_PERIOD};
constexpr Press kKeypadStar{SDLK_KP_MULTIPLY, SDL_SCANCODE_KP_MULTIPLY};
constexpr Press kF1{SDLK_F1, SDL_SCANCODE_F1};
constexpr Press kF10{SDLK_F10, SDL_SCANCODE_F10};
constexpr Press kF11{SDLK_F11, SDL_SCANCODE_F11};
constexpr Press kF12{SDLK_F12, SDL_SCANCODE_F12};
constexpr Press kPause{SDLK_PAUSE, SDL_SCANCODE_PAUSE};
constexpr Press kLeftShift{SDLK_LSHIFT, SDL_SCANCODE_LSHIFT};
constexpr Press kCapsLock{SDLK_CAPSLOCK, SDL_SCANCODE_CAPSLOCK};
constexpr Press kPrintScreen{SDLK_PRINTSCREEN, SDL_SCANCODE_PRINTSCREEN};
// The extra key of ISO keyboards, which has no place on a US one. It can type, but with Alt it has
// no US position to fall back on and is dropped.
constexpr Press kIsoLessThan{'<', SDL_SCANCODE_NONUSBACKSLASH};

constexpr std::uint16_t kNoMod = KMOD_NONE;
// The plain names stand for the left-hand keys. Rows that must show the right-hand key working too
// spell out KMOD_RCTRL or KMOD_RSHIFT.
constexpr std::uint16_t kShift = KMOD_LSHIFT;
constexpr std::uint16_t kCtrl = KMOD_LCTRL;
constexpr std::uint16_t kAlt = KMOD_LALT;
// Right Alt has two roles in the tables below: with F1 or Enter it counts as Alt, but with a
// letter it selects a character and leaves the key to its text event.
constexpr std::uint16_t kAltGr = KMOD_RALT;
constexpr std::uint16_t kNum = KMOD_NUM;

constexpr MappedKey K(std::uint8_t character, std::uint8_t scan_code) {
  return {KeyAction::kKeystroke, {character, scan_code}};
}
// kDropped and kText both give no keystroke at once, but they differ in what follows: after a
// dropped key the translator swallows the text event, after a kText key it turns that text into
// keystrokes.
constexpr MappedKey kDropped{KeyAction::kNone, {}};
constexpr MappedKey kText{KeyAction::kText, {}};
constexpr MappedKey kPauseKey{KeyAction::kPause, {}};
constexpr MappedKey kBreakKey{KeyAction::kBreak, {}};
constexpr MappedKey kFullscreen{KeyAction::kToggleFullscreen, {}};
constexpr MappedKey kScreenshot{KeyAction::kScreenshot, {}};

struct KeyDownCase {
  const char* name;
  Press key;
  // SDL's KMOD bits, combined with | when several modifiers are held.
  std::uint16_t mod;
  MappedKey expected;
};

// Uses EXPECT_EQ, so one wrong row does not hide the later ones. The row's name goes into the
// message because the reported line is the same for every row.
void ExpectKeyDowns(const std::vector<KeyDownCase>& cases) {
  for (const KeyDownCase& c : cases) {
    EXPECT_EQ(MapKeyDown(c.key.sym, c.key.scancode, c.mod), c.expected) << c.name;
  }
}

TEST(MapKeyDown, KeysWithoutCharacters) {
  // Modifiers matter key by key here: Ctrl turns Enter's 0x0D into 0x0A, Shift leaves Enter alone
  // but takes the character from Tab, and Ctrl gives Left the scan code 0x73 in place of 0x4B. On
  // the keypad, NumLock and Shift cancel out, so keypad 1 with both is End. Ctrl wins over
  // NumLock, so Ctrl+keypad 7 is Ctrl+Home, 0x77.
  ExpectKeyDowns({
      {"Enter", kEnter, kNoMod, K(0x0D, 0x1C)},
      {"Shift+Enter", kEnter, kShift, K(0x0D, 0x1C)},
      {"Ctrl+Enter", kEnter, kCtrl, K(0x0A, 0x1C)},
      {"keypad Enter", kKeypadEnter, kNum, K(0x0D, 0x1C)},
      {"Ctrl+keypad Enter", kKeypadEnter, kCtrl, K(0x0A, 0x1C)},
      {"Esc", kEscape, kNoMod, K(0x1B, 0x01)},
      {"Ctrl+Esc", kEscape, kCtrl, K(0x1B, 0x01)},
      {"Backspace", kBackspace, kNoMod, K(0x08, 0x0E)},
      {"Ctrl+Backspace", kBackspace, kCtrl, K(0x7F, 0x0E)},
      {"Tab", kTab, kNoMod, K(0x09, 0x0F)},
      {"Shift+Tab", kTab, kShift, K(0x00, 0x0F)},
      {"Up", kUp, kNoMod, K(0, 0x48)},
      {"Down", kDown, kNoMod, K(0, 0x50)},
      {"Left", kLeft, kNoMod, K(0, 0x4B)},
      {"Right", kRight, kNoMod, K(0, 0x4D)},
      {"Home", kHome, kNum, K(0, 0x47)},
      {"End", kEnd, kNoMod, K(0, 0x4F)},
      {"PgUp", kPageUp, kNoMod, K(0, 0x49)},
      {"PgDn", kPageDown, kNoMod, K(0, 0x51)},
      {"Ins", kInsert, kNoMod, K(0, 0x52)},
      {"Del", kDelete, kNoMod, K(0, 0x53)},
      {"Shift+Up", kUp, kShift, K(0, 0x48)},
      {"Ctrl+Left", kLeft, kCtrl, K(0, 0x73)},
      {"Ctrl+Right", kRight, KMOD_RCTRL, K(0, 0x74)},
      {"Ctrl+End", kEnd, kCtrl, K(0, 0x75)},
      {"Ctrl+PgDn", kPageDown, kCtrl, K(0, 0x76)},
      {"Ctrl+Home", kHome, kCtrl, K(0, 0x77)},
      {"Ctrl+PgUp", kPageUp, kCtrl, K(0, 0x84)},
      {"keypad 8", kKeypad8, kNoMod, K(0, 0x48)},
      {"keypad 2", kKeypad2, kNoMod, K(0, 0x50)},
      {"keypad 4", kKeypad4, kNoMod, K(0, 0x4B)},
      {"keypad 6", kKeypad6, kNoMod, K(0, 0x4D)},
      {"keypad 7", kKeypad7, kNoMod, K(0, 0x47)},
      {"keypad 1", kKeypad1, kNoMod, K(0, 0x4F)},
      {"keypad 9", kKeypad9, kNoMod, K(0, 0x49)},
      {"keypad 3", kKeypad3, kNoMod, K(0, 0x51)},
      {"keypad 0", kKeypad0, kNoMod, K(0, 0x52)},
      {"keypad .", kKeypadPeriod, kNoMod, K(0, 0x53)},
      {"keypad 1, NumLock and Shift", kKeypad1, kNum | kShift, K(0, 0x4F)},
      {"keypad End as SDL may name it", {SDLK_END, SDL_SCANCODE_KP_1}, kNoMod, K(0, 0x4F)},
      {"Ctrl+keypad 7, NumLock", kKeypad7, kNum | kCtrl, K(0, 0x77)},
      {"Ctrl+keypad 4", kKeypad4, kCtrl, K(0, 0x73)},
  });
}

TEST(MapKeyDown, FunctionKeys) {
  // With several modifiers held, Alt comes before Ctrl and Ctrl before Shift: Ctrl+Shift+F10 gives
  // the Ctrl code 0x67, and Ctrl+Alt+F10 the Alt code 0x71.
  ExpectKeyDowns({
      {"F1", kF1, kNoMod, K(0, 0x3B)},
      {"F10", kF10, kNoMod, K(0, 0x44)},
      {"Shift+F1", kF1, kShift, K(0, 0x54)},
      {"Shift+F10", kF10, KMOD_RSHIFT, K(0, 0x5D)},
      {"Ctrl+F1", kF1, kCtrl, K(0, 0x5E)},
      {"Ctrl+F10", kF10, kCtrl | kShift, K(0, 0x67)},
      {"Alt+F1", kF1, kAlt, K(0, 0x68)},
      {"Alt+F10", kF10, kAlt | kCtrl, K(0, 0x71)},
      {"right Alt+F1", kF1, kAltGr, K(0, 0x68)},
  });
  // The scan code of F1 under each modifier, in the same order as mods below. Each run covers ten
  // consecutive codes, so plain F10 is 0x3B + 9 = 0x44 and Alt+F10 is 0x68 + 9 = 0x71.
  const std::uint8_t firsts[] = {0x3B, 0x54, 0x5E, 0x68};
  const std::uint16_t mods[] = {kNoMod, kShift, kCtrl, kAlt};
  for (int m = 0; m < 4; ++m) {
    // Stops at F10, because F11 and F12 are window actions and give no keystroke.
    for (int i = 0; i < 10; ++i) {
      // Both SDL's symbols and its scan codes run consecutively from F1 to F10, so one offset
      // serves for the two.
      const SDL_Keycode sym = SDLK_F1 + i;
      const auto scancode = static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i);
      EXPECT_EQ(MapKeyDown(sym, scancode, mods[m]), K(0, firsts[m] + i)) << "F" << i + 1;
    }
  }
}

TEST(MapKeyDown, CharacterKeysWithCtrlOrAlt) {
  // Ctrl with a letter gives its place in the alphabet as the character, and Alt gives character 0
  // with the key's scan code; when both are held, Alt wins. Alt with the digit row has codes of
  // its own, from 0x78 for 1 up to 0x81 for 0. Space stays 0x20 under either. In the AZERTY rows,
  // 'a' on the Q key gives A's 0x1E, not Q's 0x10, while '&' on the 1 key counts as 1: a symbol
  // decides only when it is a letter.
  ExpectKeyDowns({
      {"Ctrl+A", Letter('a'), kCtrl, K(0x01, 0x1E)},
      {"Ctrl+C", Letter('c'), kCtrl, K(0x03, 0x2E)},
      {"Ctrl+P", Letter('p'), kCtrl, K(0x10, 0x19)},
      {"Ctrl+B", Letter('b'), kCtrl, K(0x02, 0x30)},
      {"Ctrl+Z", Letter('z'), KMOD_RCTRL, K(0x1A, 0x2C)},
      {"Ctrl+Shift+A", Letter('a'), kCtrl | kShift, K(0x01, 0x1E)},
      {"Ctrl+2", Digit('2'), kCtrl, K(0x00, 0x03)},
      {"Ctrl+6", Digit('6'), kCtrl, K(0x1E, 0x07)},
      {"Ctrl+-", kMinus, kCtrl, K(0x1F, 0x0C)},
      {"Ctrl+[", kLeftBracket, kCtrl, K(0x1B, 0x1A)},
      {"Ctrl+]", kRightBracket, kCtrl, K(0x1D, 0x1B)},
      {"Ctrl+\\", kBackslash, kCtrl, K(0x1C, 0x2B)},
      {"Ctrl+Space", kSpace, kCtrl, K(0x20, 0x39)},
      {"Alt+Q", Letter('q'), kAlt, K(0, 0x10)},
      {"Alt+P", Letter('p'), kAlt, K(0, 0x19)},
      {"Alt+A", Letter('a'), kAlt, K(0, 0x1E)},
      {"Alt+L", Letter('l'), kAlt, K(0, 0x26)},
      {"Alt+Z", Letter('z'), kAlt, K(0, 0x2C)},
      {"Alt+M", Letter('m'), kAlt, K(0, 0x32)},
      {"Alt+Shift+F", Letter('f'), kAlt | kShift, K(0, 0x21)},
      {"Ctrl+Alt+X", Letter('x'), kAlt | kCtrl, K(0, 0x2D)},
      {"Ctrl+Shift+Alt+P", Letter('p'), kAlt | kCtrl | kShift, K(0, 0x19)},
      {"Alt+1", Digit('1'), kAlt, K(0, 0x78)},
      {"Alt+5", Digit('5'), kAlt, K(0, 0x7C)},
      {"Alt+9", Digit('9'), kAlt, K(0, 0x80)},
      {"Alt+0", Digit('0'), kAlt, K(0, 0x81)},
      {"Alt+-", kMinus, kAlt, K(0, 0x82)},
      {"Alt+=", kEquals, kAlt, K(0, 0x83)},
      {"Alt+Space", kSpace, kAlt, K(0x20, 0x39)},
      // Other layouts: the letter from the symbol, else the key's US place.
      {"AZERTY Ctrl+A", {'a', SDL_SCANCODE_Q}, kCtrl, K(0x01, 0x1E)},
      {"Cyrillic Alt+A", {0x0430, SDL_SCANCODE_F}, kAlt, K(0, 0x21)},
      {"AZERTY Ctrl+2", {0x00E9, SDL_SCANCODE_2}, kCtrl, K(0x00, 0x03)},
      {"AZERTY Alt+1", {'&', SDL_SCANCODE_1}, kAlt, K(0, 0x78)},
      {"unknown symbol Ctrl+A", {SDLK_UNKNOWN, SDL_SCANCODE_A}, kCtrl, K(0x01, 0x1E)},
  });
}

// Every letter: Ctrl and Alt give the scan code of the key that types it.
TEST(MapKeyDown, LettersAgreeWithTheirTypedScanCodes) {
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const auto typed = MapCharacter(static_cast<char32_t>(letter));
    // Fatal on purpose, since the lines below dereference the optional.
    ASSERT_TRUE(typed.has_value()) << letter;
    // Scan code 0 marks a character with no US key. Without this check the comparisons below could
    // agree on 0 and prove nothing.
    ASSERT_NE(typed->scan_code, 0) << letter;
    // A capital comes from the same key as its small letter, so Shift must not show in the scan
    // code.
    EXPECT_EQ(MapCharacter(static_cast<char32_t>(letter - 'a' + 'A'))->scan_code, typed->scan_code)
        << letter;
    const Press key = Letter(letter);
    EXPECT_EQ(MapKeyDown(key.sym, key.scancode, kAlt), K(0, typed->scan_code)) << letter;
    // The control character counts from 1: 'c' - 'a' + 1 is 3, as for Ctrl+C.
    EXPECT_EQ(MapKeyDown(key.sym, key.scancode, kCtrl),
              K(static_cast<std::uint8_t>(letter - 'a' + 1), typed->scan_code))
        << letter;
  }
}

TEST(MapKeyDown, KeysThatType) {
  // These keys wait for the text event, since Shift, CapsLock and the layout decide which
  // character comes out. A keypad digit types when exactly one of NumLock and Shift is on. Ctrl
  // with right Alt counts as AltGr, as some systems report that key, so it must not be taken for a
  // Ctrl or Alt command.
  ExpectKeyDowns({
      {"a", Letter('a'), kNoMod, kText},
      {"Shift+a", Letter('a'), kShift, kText},
      {"CapsLock a", Letter('a'), KMOD_CAPS, kText},
      {"1", Digit('1'), kNoMod, kText},
      {"Shift+1", Digit('1'), kShift, kText},
      {"Space", kSpace, kNoMod, kText},
      {"/", kSlash, kNoMod, kText},
      {"ISO <", kIsoLessThan, kNoMod, kText},
      {"layout's own letter", {0x00FC, SDL_SCANCODE_LEFTBRACKET}, kNoMod, kText},
      {"keypad 1, NumLock", kKeypad1, kNum, kText},
      {"keypad 5, NumLock", kKeypad5, kNum, kText},
      {"keypad 1, Shift", kKeypad1, kShift, kText},
      {"keypad 5, Shift", kKeypad5, kShift, kText},
      {"keypad *", kKeypadStar, kNoMod, kText},
      {"keypad =", {SDLK_KP_EQUALS, SDL_SCANCODE_KP_EQUALS}, kNoMod, kText},
      {"AltGr+Q", Letter('q'), kAltGr, kText},
      {"AltGr+Q as Ctrl+right Alt", Letter('q'), kCtrl | kAltGr, kText},
      {"Mode+E", Letter('e'), KMOD_MODE, kText},
  });
}

TEST(MapKeyDown, KeysTheClassicReadDrops) {
  // A dropped key must come out as kNone and not as kText, or its text event would still type
  // something. Alt is decided ahead of NumLock, so Alt+keypad 4 does not type a 4. Keypad 5 has no
  // cursor movement, so it is dropped whenever it does not type, which includes NumLock and Shift
  // together. Of the digit row's Ctrl combinations, 2, 6 and minus give a character, while Ctrl+1
  // gives none.
  ExpectKeyDowns({
      {"Ctrl+Up", kUp, kCtrl, kDropped},
      {"Ctrl+Down", kDown, kCtrl, kDropped},
      {"Ctrl+Ins", kInsert, kCtrl, kDropped},
      {"Ctrl+Del", kDelete, kCtrl, kDropped},
      {"Ctrl+keypad 8", kKeypad8, kCtrl, kDropped},
      {"Alt+Left", kLeft, kAlt, kDropped},
      {"Alt+keypad 4", kKeypad4, kAlt | kNum, kDropped},
      {"keypad 5", kKeypad5, kNoMod, kDropped},
      {"keypad 5, NumLock and Shift", kKeypad5, kNum | kShift, kDropped},
      {"Ctrl+keypad *", kKeypadStar, kCtrl, kDropped},
      {"Alt+Esc", kEscape, kAlt, kDropped},
      {"Alt+Backspace", kBackspace, kAlt, kDropped},
      {"Ctrl+Tab", kTab, kCtrl, kDropped},
      {"Alt+Tab", kTab, kAlt, kDropped},
      {"Ctrl+1", Digit('1'), kCtrl, kDropped},
      {"Ctrl+/", kSlash, kCtrl, kDropped},
      {"Alt+[", kLeftBracket, kAlt, kDropped},
      {"Alt+ISO <", kIsoLessThan, kAlt, kDropped},
      {"Shift", kLeftShift, kShift, kDropped},
      {"CapsLock", kCapsLock, KMOD_CAPS, kDropped},
      {"Print Screen", kPrintScreen, kNoMod, kDropped},
  });
}

TEST(MapKeyDown, WindowActionsPauseAndBreak) {
  // The chords have to be recognised before the ordinary Ctrl rule, which ignores Shift:
  // Ctrl+Shift+A is still 0x01, but Ctrl+Shift+S takes a screenshot, and Ctrl+S without Shift
  // stays 0x13. For Ctrl+Break either the symbol or the scan code is enough, so each is tried with
  // the other unknown.
  ExpectKeyDowns({
      {"F11", kF11, kNoMod, kFullscreen},
      {"Shift+F11", kF11, kShift, kFullscreen},
      {"Alt+F11", kF11, kAlt, kFullscreen},
      {"F12", kF12, kNoMod, kScreenshot},
      {"Ctrl+F12", kF12, kCtrl, kScreenshot},
      {"Alt+Enter", kEnter, kAlt, kFullscreen},
      {"right Alt+Enter", kEnter, kAltGr, kFullscreen},
      {"Alt+keypad Enter", kKeypadEnter, kAlt, kFullscreen},
      {"Pause", kPause, kNoMod, kPauseKey},
      {"Shift+Pause", kPause, kShift, kPauseKey},
      {"Ctrl+Pause", kPause, kCtrl, kBreakKey},
      {"Ctrl+Break by scan code", {SDLK_UNKNOWN, SDL_SCANCODE_PAUSE}, KMOD_RCTRL, kBreakKey},
      {"Ctrl+Break by symbol", {SDLK_PAUSE, SDL_SCANCODE_UNKNOWN}, kCtrl, kBreakKey},
      // As SDL has it from Windows and from Wine: the Cancel key with the
      // scan code of Scroll Lock or Num Lock.
      {"Ctrl+Break on Windows", {SDLK_SCROLLLOCK, SDL_SCANCODE_SCROLLLOCK}, kCtrl, kBreakKey},
      {"Ctrl+Break under Wine", {SDLK_NUMLOCKCLEAR, SDL_SCANCODE_NUMLOCKCLEAR}, kCtrl, kBreakKey},
      {"Ctrl+Shift+P", Letter('p'), kCtrl | kShift, kPauseKey},
      {"right Ctrl+Shift+P", Letter('p'), KMOD_RCTRL | KMOD_RSHIFT, kPauseKey},
      {"Ctrl+Shift+B", Letter('b'), kCtrl | kShift, kBreakKey},
      {"Ctrl+Shift+S", Letter('s'), kCtrl | kShift, kScreenshot},
      {"Ctrl+S", Letter('s'), kCtrl, K(0x13, 0x1F)},
  });
  // Pins the shared chord letters to SDL's symbols, which are lower case. A capital in the chord
  // table would fail here.
  EXPECT_EQ(kPauseChord.letter, SDLK_p);
  EXPECT_EQ(kScreenshotChord.letter, SDLK_s);
  EXPECT_EQ(kBreakChord.letter, SDLK_b);
}

// The window and the page share one key table: the same key, with the same
// modifiers, gives the same in both. Each row is a key as SDL reports it on a
// US layout and as the browser does.
TEST(MapKeyDown, WindowAndPageAgree) {
  // The keypad rows carry the browser's names for NumLock off, such as "Clear" for 5, and keep
  // them in the NumLock rounds too. The modifier bits must therefore decide the result, not the
  // name.
  const struct {
    Press sdl;
    std::string_view code;
    std::string_view key;  // the browser's `key` without Shift
  } keys[] = {
      {Letter('a'), "KeyA", "a"},
      {Letter('p'), "KeyP", "p"},
      {Letter('s'), "KeyS", "s"},
      {Letter('z'), "KeyZ", "z"},
      {Digit('1'), "Digit1", "1"},
      {Digit('2'), "Digit2", "2"},
      {Digit('6'), "Digit6", "6"},
      {Digit('0'), "Digit0", "0"},
      {kMinus, "Minus", "-"},
      {kEquals, "Equal", "="},
      {kLeftBracket, "BracketLeft", "["},
      {kRightBracket, "BracketRight", "]"},
      {kBackslash, "Backslash", "\\"},
      {kSlash, "Slash", "/"},
      {kSpace, "Space", " "},
      {kIsoLessThan, "IntlBackslash", "<"},
      {kEnter, "Enter", "Enter"},
      {kKeypadEnter, "NumpadEnter", "Enter"},
      {kEscape, "Escape", "Escape"},
      {kBackspace, "Backspace", "Backspace"},
      {kTab, "Tab", "Tab"},
      {kF1, "F1", "F1"},
      {kF10, "F10", "F10"},
      {kF11, "F11", "F11"},
      {kF12, "F12", "F12"},
      {kUp, "ArrowUp", "ArrowUp"},
      {kDown, "ArrowDown", "ArrowDown"},
      {kLeft, "ArrowLeft", "ArrowLeft"},
      {kRight, "ArrowRight", "ArrowRight"},
      {kHome, "Home", "Home"},
      {kEnd, "End", "End"},
      {kPageUp, "PageUp", "PageUp"},
      {kPageDown, "PageDown", "PageDown"},
      {kInsert, "Insert", "Insert"},
      {kDelete, "Delete", "Delete"},
      {kKeypad0, "Numpad0", "Insert"},
      {kKeypad5, "Numpad5", "Clear"},
      {kKeypad8, "Numpad8", "ArrowUp"},
      {kKeypadPeriod, "NumpadDecimal", "Delete"},
      {kKeypadStar, "NumpadMultiply", "*"},
      {kPause, "Pause", "Pause"},
      {kLeftShift, "ShiftLeft", "Shift"},
      {kCapsLock, "CapsLock", "CapsLock"},
      {kPrintScreen, "PrintScreen", "PrintScreen"},
  };
  // The same modifier state in SDL's bits and in the page's. The NumLock rows, with and without
  // Shift, are there for the keypad keys, which change between moving and typing.
  const struct {
    std::uint16_t sdl;
    unsigned page;
  } modifiers[] = {
      {kNoMod, 0},
      {kShift, kPageShift},
      {kCtrl, kPageCtrl},
      {kAlt, kPageAlt},
      {kAltGr, kPageAltGraph},
      {kCtrl | kShift, kPageCtrl | kPageShift},
      {kCtrl | kAlt, kPageCtrl | kPageAlt},
      {kNum, kPageNumLock},
      {kNum | kShift, kPageNumLock | kPageShift},
  };
  // The character keys also under a layout whose symbols are no US ones, so
  // that their positions decide.
  constexpr char32_t kCyrillicZhe = U'\u0436';
  for (const auto& k : keys) {
    // A one-byte `key` is the character itself, while named keys such as "Enter" are longer.
    // Keypad * falls under the character keys too.
    const bool character_key = k.key.size() == 1;
    for (const bool us_layout : {true, false}) {
      // Named keys do not depend on the layout, so a second round would only repeat the first.
      if (!us_layout && !character_key) continue;
      const char32_t symbol = !character_key ? 0
                              : us_layout    ? static_cast<char32_t>(k.key[0])
                                             : kCyrillicZhe;
      // Character keys take the symbol of the layout being tried, and named keys keep SDL's own.
      // Keypad * thus arrives as a plain '*' or a Cyrillic letter, and only its scan code still
      // says that it is on the keypad.
      const SDL_Keycode sym = character_key ? static_cast<SDL_Keycode>(symbol) : k.sdl.sym;
      for (const auto& m : modifiers) {
        KeyPress page;
        // The page's key is identified from both `code` and `key`, while the character goes
        // separately into symbol, which is 0 for named keys.
        page.key = KeyIdFromDomEvent(k.code, k.key);
        page.symbol = symbol;
        page.modifiers = KeyModifiersFromPage(m.page);
        // Compares the two overloads with each other and not with a fixed value. The tables above
        // pin the SDL side, so agreement here carries those results over to the page.
        EXPECT_EQ(MapKeyDown(sym, k.sdl.scancode, m.sdl), MapKeyDown(page))
            << k.code << (us_layout ? "" : " (Cyrillic)") << " with modifiers " << m.page;
      }
    }
  }
}

struct TextCase {
  const char* utf8;
  std::uint8_t character;
  // The US key that types the character, or 0 when there is none.
  std::uint8_t scan_code;
};

TEST(MapTextInput, OneCharacter) {
  // Shift does not show in the scan code, so "1" and "!" both have 0x02. Two characters may also
  // share a byte, as ß and β do at 0xE1. The low bytes are reached through their pictures: ☺ gives
  // 0x01, though the control character 0x01 itself is refused as text.
  const TextCase cases[] = {
      // ASCII, with the US key's scan code.
      {"a", 0x61, 0x1E},
      {"A", 0x41, 0x1E},
      {"q", 0x71, 0x10},
      {"m", 0x6D, 0x32},
      {" ", 0x20, 0x39},
      {"1", 0x31, 0x02},
      {"0", 0x30, 0x0B},
      {"!", 0x21, 0x02},
      {"@", 0x40, 0x03},
      {"=", 0x3D, 0x0D},
      {"[", 0x5B, 0x1A},
      {"}", 0x7D, 0x1B},
      {";", 0x3B, 0x27},
      {"\"", 0x22, 0x28},
      {"~", 0x7E, 0x29},
      {"\\", 0x5C, 0x2B},
      {",", 0x2C, 0x33},
      {"?", 0x3F, 0x35},
      // Code page 437, without a scan code.
      {"é", 0x82, 0},
      {"à", 0x85, 0},
      {"è", 0x8A, 0},
      {"ê", 0x88, 0},
      {"Ç", 0x80, 0},
      {"ÿ", 0x98, 0},
      {"£", 0x9C, 0},
      {"ƒ", 0x9F, 0},
      {"á", 0xA0, 0},
      {"»", 0xAF, 0},
      {"░", 0xB0, 0},
      {"│", 0xB3, 0},
      {"┐", 0xBF, 0},
      {"─", 0xC4, 0},
      {"╬", 0xCE, 0},
      {"█", 0xDB, 0},
      {"▀", 0xDF, 0},
      {"α", 0xE0, 0},
      {"ß", 0xE1, 0},
      {"β", 0xE1, 0},
      {"µ", 0xE6, 0},
      {"∞", 0xEC, 0},
      {"≡", 0xF0, 0},
      {"÷", 0xF6, 0},
      {"°", 0xF8, 0},
      {"■", 0xFE, 0},
      {"\u00A0", 0xFF, 0},
      {"☺", 0x01, 0},
      {"§", 0x15, 0},
      {"▼", 0x1F, 0},
      {"⌂", 0x7F, 0},
  };
  for (const TextCase& c : cases) {
    // Compares whole vectors, so a second keystroke for a character of several UTF-8 bytes would
    // fail as well.
    EXPECT_EQ(MapTextInput(c.utf8), (std::vector<Keystroke>{{c.character, c.scan_code}})) << c.utf8;
  }
}

TEST(MapTextInput, RejectsWhatCodePage437LacksAndIllFormedUtf8) {
  // Bad input gives an empty result, not an error or a substitute character. The overlong rows
  // matter because a lax decoder would read both C0 AF and E0 80 AF as '/', 0x2F. ED A0 80 would
  // decode to U+D800 and F4 90 80 80 to U+110000, the first value past the Unicode range.
  const char* const cases[] = {
      "",                  // nothing
      "€",                 // not in code page 437
      "😀",                 // four bytes, not in code page 437
      "\x01",              // control characters are never typed text
      "\x7F",              //
      "\xFF",              // no UTF-8 byte
      "\x80",              // a stray continuation byte
      "\xC3",              // cut short
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
  };
  for (const char* utf8 : cases) EXPECT_TRUE(MapTextInput(utf8).empty()) << utf8;
  // Asks the single-character function directly, past the UTF-8 decoder, so it has to refuse
  // values out of range by itself.
  EXPECT_EQ(MapCharacter(U'€'), std::nullopt);
  EXPECT_EQ(MapCharacter(0x110000), std::nullopt);
}

// The upper half of code page 437 in order, 32 characters a line.
TEST(MapTextInput, CodePage437UpperHalf) {
  const std::string upper_half =
      "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
      "áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
      "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
      "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
  std::vector<Keystroke> expected;
  // The counter is an int because a std::uint8_t would wrap from 0xFF to 0 and the loop would
  // never end.
  for (int byte = 0x80; byte <= 0xFF; ++byte)
    expected.push_back({static_cast<std::uint8_t>(byte), 0});
  // One call converts all 128 characters, so this checks the order as well as the values. A
  // character left out would shift the rest and shorten the result.
  EXPECT_EQ(MapTextInput(upper_half), expected);
}

// Every byte but 0 is some character's, once; only the look-alikes typed for
// ß, µ, Ω, φ and ε share a byte.
TEST(MapCharacter, CoversCodePage437Once) {
  // Counts, for each byte, how many code points map to it.
  std::vector<int> hits(256);
  // Goes through the whole Basic Multilingual Plane, surrogates included. Code points above 0xFFFF
  // are not counted here.
  for (char32_t code_point = 0; code_point < 0x10000; ++code_point) {
    if (const auto keystroke = MapCharacter(code_point)) ++hits[keystroke->character];
  }
  for (int byte = 0; byte < 256; ++byte) {
    const bool shared =
        byte == 0xE1 || byte == 0xE6 || byte == 0xEA || byte == 0xED || byte == 0xEE;
    // A count of 0 would show a byte that cannot be typed and a count too high an unexpected
    // duplicate. Byte 0xE1, for example, must have exactly two, from ß and β.
    EXPECT_EQ(hits[byte], byte == 0 ? 0 : shared ? 2 : 1) << std::hex << byte;
  }
}

TEST(MapTextInput, SeveralCharacters) {
  // Keystrokes come out in the order of the text, and a character's length in bytes does not
  // matter: one, two and three bytes give one keystroke each.
  EXPECT_EQ(MapTextInput("aé─"), (std::vector<Keystroke>{{0x61, 0x1E}, {0x82, 0}, {0xC4, 0}}));
  // A bad byte is skipped alone and the text around it survives. The literal is split because b is
  // a hex digit and would otherwise be read as part of the \xFF escape.
  EXPECT_EQ(MapTextInput("a\xFF"
                         "b"),
            (std::vector<Keystroke>{{0x61, 0x1E}, {0x62, 0x30}}));
  // C3 announces a second byte, but 'a' is not a continuation byte. The decoder must drop only the
  // C3 and read 'a' afresh, not swallow both.
  EXPECT_EQ(MapTextInput("\xC3"
                         "a"),
            (std::vector<Keystroke>{{0x61, 0x1E}}));
  EXPECT_EQ(MapTextInput("€😀x"), (std::vector<Keystroke>{{0x78, 0x2D}}));
}

// Fills in the symbol, scan code, modifiers and repeat flag, and leaves the rest of the event as
// initialised. The modifiers travel in the event itself, so no real keyboard state is needed.
SDL_Event KeyDown(Press key, std::uint16_t mod, bool repeat = false) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym.sym = key.sym;
  event.key.keysym.scancode = key.scancode;
  event.key.keysym.mod = mod;
  event.key.repeat = repeat ? 1 : 0;
  return event;
}

SDL_Event Text(const char* utf8) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  // The event holds the text in a fixed buffer, and strncpy fills what a shorter string leaves
  // with zeros. Keep test strings short: a longer one would be cut, possibly in the middle of a
  // character.
  std::strncpy(event.text.text, utf8, sizeof(event.text.text) - 1);
  return event;
}

// SDL uses the same event.key member for presses and releases, so changing the type is enough.
SDL_Event KeyUp(Press key) {
  SDL_Event event = KeyDown(key, kNoMod);
  event.type = SDL_KEYUP;
  return event;
}

TEST(KeyEventTranslator, PairsKeyAndTextEvents) {
  // One event and what the translator must return for it at that point in the sequence.
  struct Step {
    const char* name;
    SDL_Event event;
    std::vector<MappedKey> expected;
  };
  // The steps depend on one another. Alt+A gives its keystroke at the press, so the "a" that
  // follows is swallowed, and a Shift press in between must not let it through. After Ctrl+Up,
  // which is dropped, the "8" is swallowed too. For b it is the other way round: its text still
  // counts after Shift is pressed. Held keys differ as well: Left repeats, while F11 and
  // Ctrl+Break act only on the first press.
  const Step steps[] = {
      {"a pressed", KeyDown(Letter('a'), kNoMod), {}},
      {"a typed", Text("a"), {K(0x61, 0x1E)}},
      {"a released", KeyUp(Letter('a')), {}},
      {"text alone, as from an input method", Text("é"), {K(0x82, 0)}},
      {"Alt+A pressed", KeyDown(Letter('a'), kAlt), {K(0, 0x1E)}},
      {"Alt+A's text", Text("a"), {}},
      {"a modifier between", KeyDown(kLeftShift, kShift), {}},
      {"still Alt+A's text", Text("a"), {}},
      {"Ctrl+Up pressed", KeyDown(kUp, kCtrl), {}},
      {"Ctrl+Up's text", Text("8"), {}},
      {"b pressed", KeyDown(Letter('b'), kNoMod), {}},
      {"Shift pressed before b's text", KeyDown(kLeftShift, kShift), {}},
      {"b typed, twice", Text("bb"), {K(0x62, 0x30), K(0x62, 0x30)}},
      {"Left repeats", KeyDown(kLeft, kNoMod, true), {K(0, 0x4B)}},
      {"F11", KeyDown(kF11, kNoMod), {kFullscreen}},
      {"F11 held", KeyDown(kF11, kNoMod, true), {}},
      {"Pause", KeyDown(kPause, kNoMod), {kPauseKey}},
      {"Ctrl+Break", KeyDown(kPause, kCtrl), {kBreakKey}},
      {"Ctrl+Break held", KeyDown(kPause, kCtrl, true), {}},
  };
  // One translator serves all the steps, since what it remembers from earlier key events is the
  // thing tested. Steps added or moved change what the later ones start from.
  KeyEventTranslator translator;
  for (const Step& step : steps)
    EXPECT_EQ(translator.Translate(step.event), step.expected) << step.name;
}

}  // namespace
}  // namespace zeltran
