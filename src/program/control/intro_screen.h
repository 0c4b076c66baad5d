// The text notice that opens the program.
#pragma once

#include <array>
#include <string_view>

inline constexpr int kIntroLineCount = 25;
extern const std::array<std::string_view, kIntroLineCount> kIntroLines;

// Shows the notice in 80 x 25 text mode and reads the one key that ends it
// into LastKey.
void ShowIntroScreen();
