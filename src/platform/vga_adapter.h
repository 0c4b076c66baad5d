// The emulated VGA adapter: its mode, the 64,000-byte framebuffer of mode
// 13h, the 256 colour registers and the 80 x 25 text screen with its cursor,
// plus the BIOS teletype that writes characters in either mode.
#pragma once

#include <cstdint>

#include "platform/hardware.h"

namespace zeltran {

class BitmapFont;

class VgaAdapter {
 public:
  // A fresh adapter is in mode 3 with a cleared screen.
  VgaAdapter();
  VgaAdapter(const VgaAdapter&) = delete;
  VgaAdapter& operator=(const VgaAdapter&) = delete;

  // A mode set with bit 7 clear: clears video memory, loads the default colour
  // registers and puts the cursor at the top left.
  void SetMode(VideoMode mode);
  VideoMode mode() const { return mode_; }

  FramebufferArray& framebuffer() { return framebuffer_; }
  const FramebufferArray& framebuffer() const { return framebuffer_; }
  const DacArray& dac() const { return dac_; }
  const TextScreenArray& text() const { return text_; }
  int cursor_column() const { return cursor_column_; }
  int cursor_row() const { return cursor_row_; }
  std::uint8_t AttributeUnderCursor() const;

  // Loads registers first..first+count-1 from `table`; components keep their
  // low 6 bits, as the DAC does. Registers past 255 are ignored.
  void LoadDacBlock(int first, int count, const ColorTriple* table);

  // The teletype: CR, LF and printable bytes at the cursor, wrapping after the
  // last column and scrolling on the bottom row. In mode 13h characters are
  // drawn as 8 x 8 cells in the attribute's foreground colour, from `font`
  // (nothing is drawn when no font was given).
  void WriteTeletype(std::uint8_t byte, std::uint8_t attribute);
  void SetGraphicsFont(const BitmapFont* font) { graphics_font_ = font; }

  void FillSnapshot(AdapterSnapshot& snapshot) const;

 private:
  int Columns() const;
  int Rows() const;
  void LineFeed(std::uint8_t attribute);
  void ScrollUp(std::uint8_t attribute);
  void DrawGraphicsCell(int column, int row, std::uint8_t character, std::uint8_t color);

  VideoMode mode_ = VideoMode::kText80x25;
  FramebufferArray framebuffer_{};
  DacArray dac_{};
  TextScreenArray text_{};
  int cursor_column_ = 0;
  int cursor_row_ = 0;
  const BitmapFont* graphics_font_ = nullptr;
};

}  // namespace zeltran
