// The US keyboard as the BIOS sees it: the scan code of the key that types
// each ASCII character, which every front end gives with the character it
// types (the window, the terminal and the page alike).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zeltran {

// Each row of the US keyboard types these characters from the given scan code
// on, one key after the other, without and with Shift.
struct UsKeyRow {
  std::uint8_t first_scan_code;
  std::string_view unshifted;
  std::string_view shifted;
};
inline constexpr UsKeyRow kUsKeyRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};
inline constexpr std::uint8_t kSpaceScanCode = 0x39;

// The scan code of the US key that types each ASCII character, 0 for none.
inline constexpr std::array<std::uint8_t, 128> kUsScanCodes = [] {
  std::array<std::uint8_t, 128> codes{};
  for (const UsKeyRow& row : kUsKeyRows) {
    for (std::size_t i = 0; i < row.unshifted.size(); ++i) {
      const auto scan_code = static_cast<std::uint8_t>(row.first_scan_code + i);
      codes[static_cast<unsigned char>(row.unshifted[i])] = scan_code;
      codes[static_cast<unsigned char>(row.shifted[i])] = scan_code;
    }
  }
  codes[' '] = kSpaceScanCode;
  return codes;
}();

constexpr std::uint8_t UsScanCode(char character) {
  return kUsScanCodes[static_cast<unsigned char>(character) & 0x7F];
}

// Whether a US key types `character` without Shift (space included).
constexpr bool IsUsUnshifted(char character) {
  if (character == ' ') return true;
  for (const UsKeyRow& row : kUsKeyRows) {
    if (row.unshifted.find(character) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace zeltran
