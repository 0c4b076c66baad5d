// The window id of --window-id and $XSCREENSAVER_WINDOW, read without X:
// also the entry's, which checks the option.
#include <charconv>
#include <string_view>

#include "frontends/embedded/embedded.h"

namespace zeltran {

std::optional<std::uint32_t> ParseWindowId(const std::string& text) {
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  std::uint32_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      value == 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace zeltran
