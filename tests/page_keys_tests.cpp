// The page's side of the shared key table: the browser's key names as key
// positions, and key events as the page hands them over.
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

#include "frontends/web/dom_keys.h"
#include "live/key_map.h"

namespace zeltran {

void PrintTo(KeyId key, std::ostream* os) { *os << "KeyId " << static_cast<int>(key); }
void PrintTo(const MappedKey& key, std::ostream* os) {
  *os << std::hex << "action " << static_cast<int>(key.action) << " {"
      << int{key.keystroke.character} << ", " << int{key.keystroke.scan_code} << "}";
}

namespace {

TEST(KeyIdFromDomCode, NamesEveryGroupAndRejectsLookalikes) {
  const struct {
    std::string_view code;
    KeyId key;
  } cases[] = {
      {"KeyA", KeyId::kA},
      {"KeyQ", static_cast<KeyId>(0x14)},
      {"KeyZ", KeyId::kZ},
      {"Digit1", KeyId::kDigit1},
      {"Digit9", KeyId::kDigit9},
      {"Digit0", KeyId::kDigit0},
      {"F1", KeyId::kF1},
      {"F10", KeyId::kF10},
      {"F12", KeyId::kF12},
      {"Numpad1", KeyId::kNumpad1},
      {"Numpad9", KeyId::kNumpad9},
      {"Numpad0", KeyId::kNumpad0},
      {"NumpadEnter", KeyId::kNumpadEnter},
      {"ArrowUp", KeyId::kUp},
      {"ArrowLeft", KeyId::kLeft},
      {"Backslash", KeyId::kBackslash},
      {"IntlBackslash", KeyId::kIntlBackslash},
      {"Pause", KeyId::kPause},
      {"AltRight", KeyId::kAltRight},
      // Not positions the table knows, or not names at all.
      {"", KeyId::kNone},
      {"Key", KeyId::kNone},
      {"Keya", KeyId::kNone},
      {"KeyAB", KeyId::kNone},
      {"Digit10", KeyId::kNone},
      {"Digit", KeyId::kNone},
      {"F0", KeyId::kNone},
      {"F01", KeyId::kNone},
      {"F13", KeyId::kNone},
      {"Numpad", KeyId::kNone},
      {"Unidentified", KeyId::kNone},
      {"MediaPlayPause", KeyId::kNone},
      {"arrowup", KeyId::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyIdFromDomCode(c.code), c.key) << c.code;
}

TEST(KeyIdFromDomEvent, KeypadAndCharactersByPositionOtherKeysByMeaning) {
  const struct {
    std::string_view code;
    std::string_view key;
    KeyId expected;
  } cases[] = {
      {"Numpad8", "ArrowUp", KeyId::kNumpad8},  // NumLock off
      {"Numpad8", "8", KeyId::kNumpad8},
      {"NumpadEnter", "Enter", KeyId::kNumpadEnter},
      {"KeyQ", "a", static_cast<KeyId>(0x14)},  // AZERTY: the layout's letter is the symbol
      {"Digit1", "&", KeyId::kDigit1},
      {"CapsLock", "Escape", KeyId::kEscape},  // remapped by the user
      {"Pause", "Cancel", KeyId::kPause},      // Ctrl+Pause on some systems
      {"ScrollLock", "Cancel", KeyId::kPause},
      {"ShiftLeft", "Shift", KeyId::kShiftLeft},
      {"AltRight", "AltGraph", KeyId::kAltRight},
      {"", "Enter", KeyId::kEnter},  // a virtual keyboard may give no position
      {"Unidentified", "Unidentified", KeyId::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyIdFromDomEvent(c.code, c.key), c.expected) << c.code << " " << c.key;
  }
}

// Key events as page.js hands them over: Ctrl and Alt combinations follow the
// layout's letter when it is a US one and the position otherwise, and AltGr
// lets the character keys type.
TEST(PageKeys, LayoutsAndModifiers) {
  constexpr MappedKey kText{KeyAction::kText, {}};
  const struct {
    const char* name;
    std::string_view code;
    std::string_view key;
    char32_t symbol;
    unsigned modifiers;
    MappedKey expected;
  } cases[] = {
      {"AZERTY Ctrl+A", "KeyQ", "a", U'a', kPageCtrl, {KeyAction::kKeystroke, {0x01, 0x1E}}},
      {"AZERTY Alt+A", "KeyQ", "a", U'a', kPageAlt, {KeyAction::kKeystroke, {0x00, 0x1E}}},
      {"Cyrillic Ctrl+Q", "KeyQ", "й", U'й', kPageCtrl, {KeyAction::kKeystroke, {0x11, 0x10}}},
      {"AZERTY Alt+1", "Digit1", "&", U'&', kPageAlt, {KeyAction::kKeystroke, {0x00, 0x78}}},
      {"AltGr+Q (@ in German)", "KeyQ", "@", U'@', kPageAltGraph, kText},
      {"AltGr+Up counts as Alt", "ArrowUp", "ArrowUp", 0, kPageAltGraph, {}},
      {"Shift+A types", "KeyA", "A", U'a', kPageShift, kText},
      {"keypad 8 with NumLock", "Numpad8", "8", U'8', kPageNumLock, kText},
      {"keypad 8 without", "Numpad8", "ArrowUp", 0, 0, {KeyAction::kKeystroke, {0x00, 0x48}}},
      {"Ctrl+Shift+S saves",
       "KeyS",
       "S",
       U's',
       kPageCtrl | kPageShift,
       {KeyAction::kScreenshot, {}}},
      {"Ctrl+Cancel breaks", "Pause", "Cancel", 0, kPageCtrl, {KeyAction::kBreak, {}}},
  };
  for (const auto& c : cases) {
    KeyPress press;
    press.key = KeyIdFromDomEvent(c.code, c.key);
    press.symbol = c.symbol;
    press.modifiers = KeyModifiersFromPage(c.modifiers);
    EXPECT_EQ(MapKeyDown(press), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zeltran
