// Code page 437, the text screen's character set, and the terminal's UTF-8.
// The tables come from the C library's own converter (iconv), built once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace zeltran {

class CodePage437 {
 public:
  // Builds both directions; throws std::runtime_error when the C library
  // has no converter for code page 437.
  CodePage437();

  // The character a text cell shows. The control bytes (00h-1Fh, 7Fh), which
  // the converter maps to control codes a terminal would act on, show as a
  // space; every other byte as its Unicode character.
  char32_t ToUnicode(std::uint8_t byte) const { return to_unicode_[byte]; }

  // The code page 437 byte of a typed character, if it has one.
  std::optional<std::uint8_t> FromUnicode(char32_t code_point) const;

 private:
  std::array<char32_t, 256> to_unicode_{};
};

}  // namespace zeltran
