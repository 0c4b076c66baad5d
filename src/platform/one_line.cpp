/*
 * Copies text byte by byte and replaces control characters on the way; other UTF-8 sequences pass
 * through unchanged.
 */
#include "platform/one_line.h"

namespace zeltran {

std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a signed byte from 0x80 up would be negative and fall under the c < 0x20
    // test.
    const auto c = static_cast<unsigned char>(text[i]);
    const bool utf8_c1 = c == 0xC2 && i + 1 < text.size() &&
                         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c == '\n') {
      line += ' ';
    } else if (c < 0x20 || c == 0x7F) {
      line += '?';
    } else if (utf8_c1) {
      // U+0080..U+009F, the C1 controls (CSI, OSC, ...), which terminals
      // obey in UTF-8 too.
      line += '?';
      // Skips the second byte, so the pair C2 9B becomes a single '?'.
      ++i;
    } else {
      line += static_cast<char>(c);
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace zeltran
