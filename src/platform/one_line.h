// Every message that quotes what a user typed or named (an option's value, a
// path, an environment variable) quotes it through OneLine, so that the
// message stays one line and cannot drive the terminal it is shown on.
#pragma once

#include <string>
#include <string_view>

namespace zeltran {

// `text` with each newline as a space, every other control character (C0,
// DEL, and C1 written in UTF-8) as '?', and trailing spaces dropped.
std::string OneLine(std::string_view text);

}  // namespace zeltran
