/*
 * Fills one table of 256 characters through iconv at construction; the reverse lookup searches
 * that same table.
 */
#include "frontends/terminal/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace zeltran {
namespace {

// One byte through iconv into a wide character; 0 when it has no mapping.
char32_t ConvertByte(iconv_t converter, std::uint8_t byte) {
  char in[1] = {static_cast<char>(byte)};
  wchar_t out[2] = {0, 0};
  char* in_at = in;
  std::size_t in_left = sizeof in;
  char* out_at = reinterpret_cast<char*>(out);
  std::size_t out_left = sizeof out;
  // Returns the converter to its initial state, so that nothing left from an earlier byte affects
  // this one.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1)) {
    return 0;
  }
  // An untouched output buffer means that iconv produced no character, which also counts as no
  // mapping.
  return out_left == sizeof out ? 0 : static_cast<char32_t>(out[0]);
}

}  // namespace

CodePage437::CodePage437() {
  const iconv_t converter = iconv_open("WCHAR_T", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("the C library cannot convert code page 437");
  }
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t code_point = ConvertByte(converter, static_cast<std::uint8_t>(byte));
    // A byte without a mapping arrives as 0, below 0x20, and so becomes a space too.
    const bool control = code_point < 0x20 || code_point == 0x7F;
    to_unicode_[byte] = control ? U' ' : code_point;
  }
  iconv_close(converter);
}

std::optional<std::uint8_t> CodePage437::FromUnicode(char32_t code_point) const {
  if (code_point == 0) return std::nullopt;
  // ASCII skips the table, where control codes have become spaces: 0x0D still gives byte 0Dh.
  if (code_point < 0x80) return static_cast<std::uint8_t>(code_point);
  for (int byte = 0x80; byte < 256; ++byte) {
    if (to_unicode_[byte] == code_point) return static_cast<std::uint8_t>(byte);
  }
  return std::nullopt;
}

}  // namespace zeltran
