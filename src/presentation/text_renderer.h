// The 80 x 25 text screen as a VGA draws it: 9 x 16 dot cells, 16 colours,
// blinking characters and the blinking underline cursor.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/hardware.h"

namespace zeltran {

class BitmapFont;

inline constexpr int kTextCellWidth = 9;
inline constexpr int kTextCellHeight = 16;
inline constexpr int kTextPictureWidth = kTextColumns * kTextCellWidth;  // 720
inline constexpr int kTextPictureHeight = kTextRows * kTextCellHeight;   // 400
inline constexpr int kTextPicturePixels = kTextPictureWidth * kTextPictureHeight;
// The cursor's scan lines within the cell, the BIOS default for mode 3.
inline constexpr int kCursorFirstLine = 14;
inline constexpr int kCursorLastLine = 15;
// Retraces per half period: the cursor toggles every 8, blinking text every 16.
inline constexpr std::uint64_t kCursorBlinkFrames = 8;
inline constexpr std::uint64_t kTextBlinkFrames = 16;

// The 16 text colours as DAC values (black, blue, green, cyan, red, magenta,
// brown, light grey, then their bright forms), which mode 3's attribute
// palette selects from the default colour registers.
inline constexpr std::array<ColorTriple, 16> kTextColors = {{
    {0, 0, 0},
    {0, 0, 42},
    {0, 42, 0},
    {0, 42, 42},
    {42, 0, 0},
    {42, 0, 42},
    {42, 21, 0},
    {42, 42, 42},
    {21, 21, 21},
    {21, 21, 63},
    {21, 63, 21},
    {21, 63, 63},
    {63, 21, 21},
    {63, 21, 63},
    {63, 63, 21},
    {63, 63, 63},
}};

// Text colour 0..15 as 0xFFRRGGBB.
std::uint32_t TextColorArgb(int color_index);

// The 16 text colours as the words the screen is drawn in.
using TextPalette = std::array<std::uint32_t, 16>;
TextPalette TextPaletteArgb();

// Whether the cursor and blinking characters are in their visible half of
// the blink cycle at retrace `frame_number`.
constexpr bool CursorVisible(std::uint64_t frame_number) {
  return (frame_number / kCursorBlinkFrames) % 2 == 0;
}
constexpr bool BlinkingTextVisible(std::uint64_t frame_number) {
  return (frame_number / kTextBlinkFrames) % 2 == 0;
}

// Draws `text` into `out_argb` (kTextPictureWidth x kTextPictureHeight,
// row-major, 0xFFRRGGBB; requires at least kTextPicturePixels entries).
//
// Each cell shows its glyph's 8 columns in the attribute's foreground colour
// (bits 0-3) on its background (bits 4-6). The ninth column is background,
// except for characters C0h-DFh, whose eighth column is repeated so that line
// and block characters join up. Bit 7 makes the foreground blink: it shows
// only in the visible half of the 32-retrace blink cycle. The cursor is an
// underline on scan lines 14-15 of its cell in the cell's foreground colour,
// shown in the visible half of its 16-retrace cycle; a cursor position off
// the screen draws nothing. Font rows past 16 are ignored and missing ones
// are blank; only the first 8 columns of a glyph are used.
void RenderTextScreen(const TextScreenArray& text, int cursor_column, int cursor_row,
                      std::uint64_t frame_number, const BitmapFont& font,
                      std::span<std::uint32_t> out_argb);
// The same in `colours` (TextPaletteArgb's, in another channel order).
void RenderTextScreen(const TextScreenArray& text, int cursor_column, int cursor_row,
                      std::uint64_t frame_number, const BitmapFont& font,
                      const TextPalette& colours, std::span<std::uint32_t> out);

}  // namespace zeltran
