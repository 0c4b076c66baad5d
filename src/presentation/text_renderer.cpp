/*
 * Draws the text screen cell by cell, each from its character and attribute, straight into the
 * caller's pixels. The blink phases and the cursor's cell are worked out once per frame, before
 * the loops. Each pixel of each cell is written, so nothing of the buffer's earlier content shows
 * through.
 */
#include "presentation/text_renderer.h"

#include <algorithm>
#include <cassert>

#include "platform/psf_font.h"
#include "presentation/frame_conversion.h"

namespace zeltran {
namespace {

constexpr std::uint8_t kLineGraphicsFirst = 0xC0;
constexpr std::uint8_t kLineGraphicsLast = 0xDF;
constexpr std::uint8_t kBlinkBit = 0x80;

}  // namespace

std::uint32_t TextColorArgb(int color_index) {
  // The mask keeps any index within the table: 17 gives colour 1.
  return ArgbFromDac(kTextColors[static_cast<std::size_t>(color_index & 0x0F)]);
}

TextPalette TextPaletteArgb() {
  TextPalette palette{};
  for (int i = 0; i < 16; ++i) palette[static_cast<std::size_t>(i)] = TextColorArgb(i);
  return palette;
}

void RenderTextScreen(const TextScreenArray& text, int cursor_column, int cursor_row,
                      std::uint64_t frame_number, const BitmapFont& font,
                      std::span<std::uint32_t> out_argb) {
  RenderTextScreen(text, cursor_column, cursor_row, frame_number, font, TextPaletteArgb(),
                   out_argb);
}

void RenderTextScreen(const TextScreenArray& text, int cursor_column, int cursor_row,
                      std::uint64_t frame_number, const BitmapFont& font,
                      const TextPalette& palette, std::span<std::uint32_t> out_argb) {
  assert(out_argb.size() >= static_cast<std::size_t>(kTextPicturePixels));

  const bool blinking_visible = BlinkingTextVisible(frame_number);
  const bool cursor_shown = CursorVisible(frame_number) && cursor_column >= 0 &&
                            cursor_column < kTextColumns && cursor_row >= 0 &&
                            cursor_row < kTextRows;
  const int font_rows = std::min(font.height(), kTextCellHeight);
  // No cell has index -1, so a hidden or off-screen cursor matches none.
  const int cursor_cell = cursor_shown ? cursor_row * kTextColumns + cursor_column : -1;

  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      const int cell_index = row * kTextColumns + column;
      const TextCell cell = text[static_cast<std::size_t>(cell_index)];
      const std::uint32_t foreground = palette[cell.attribute & 0x0F];
      // Three bits only, as bit 7 is the blink flag: attribute F1h is blinking blue on light grey.
      const std::uint32_t background = palette[(cell.attribute >> 4) & 0x07];
      const bool glyph_shown = (cell.attribute & kBlinkBit) == 0 || blinking_visible;
      const bool extend_ninth =
          cell.character >= kLineGraphicsFirst && cell.character <= kLineGraphicsLast;
      // Top left pixel of the cell: row 1, column 2 starts at 16 * 720 + 18 = 11538.
      std::uint32_t* out = out_argb.data() +
                           static_cast<std::ptrdiff_t>(row * kTextCellHeight) * kTextPictureWidth +
                           column * kTextCellWidth;
      for (int y = 0; y < kTextCellHeight; ++y, out += kTextPictureWidth) {
        // Tested before the glyph, so the cursor covers all nine columns and stays solid while the
        // character is blinked off.
        if (cell_index == cursor_cell && y >= kCursorFirstLine && y <= kCursorLastLine) {
          std::fill(out, out + kTextCellWidth, foreground);
          continue;
        }
        // The row test guards GlyphRow against rows beyond the font; zero bits still paint the
        // background.
        const unsigned bits =
            glyph_shown && y < font_rows ? font.GlyphRow(cell.character, y)[0] : 0u;
        // Bit 7 is the leftmost dot: 81h lights columns 0 and 7, and the ninth too when extended.
        for (int x = 0; x < 8; ++x) out[x] = (bits >> (7 - x)) & 1u ? foreground : background;
        out[8] = extend_ninth && (bits & 1u) ? foreground : background;
      }
    }
  }
}

}  // namespace zeltran
