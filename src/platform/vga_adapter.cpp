/*
 * Keeps the picture state of an emulated VGA adapter and runs its teletype. WriteTeletype stores a
 * byte as a text cell or paints it as pixels, depending on the mode, then advances the cursor.
 * LineFeed and ScrollUp hold that cursor on the screen, which is what lets the cell indexing go
 * without bounds checks. FillSnapshot copies the state out for drawing.
 */
#include "platform/vga_adapter.h"

#include <algorithm>
#include <cstring>

#include "platform/default_palette.h"
#include "platform/psf_font.h"

namespace zeltran {

namespace {
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kStartupAttribute = 0x07;
}  // namespace

VgaAdapter::VgaAdapter() { SetMode(VideoMode::kText80x25); }

void VgaAdapter::SetMode(VideoMode mode) {
  mode_ = mode;
  // The arrays are refilled in place, so a pointer taken from framebuffer() stays good across a
  // mode set.
  framebuffer_.fill(0);
  text_.fill(TextCell{' ', kStartupAttribute});
  dac_ = DefaultDacTable();
  cursor_column_ = 0;
  cursor_row_ = 0;
}

std::uint8_t VgaAdapter::AttributeUnderCursor() const {
  return text_[cursor_row_ * kTextColumns + cursor_column_].attribute;
}

void VgaAdapter::LoadDacBlock(int first, int count, const ColorTriple* table) {
  for (int i = 0; i < count; ++i) {
    const int index = first + i;
    // The table index advances even for skipped registers, so entries keep their places: with
    // first = 250 and count = 10, entries 0 to 5 load and 6 to 9 are dropped.
    if (index < 0 || index >= kDacRegisterCount) continue;
    dac_[index] = ColorTriple{static_cast<std::uint8_t>(table[i].red & 0x3F),
                              static_cast<std::uint8_t>(table[i].green & 0x3F),
                              static_cast<std::uint8_t>(table[i].blue & 0x3F)};
  }
}

int VgaAdapter::Columns() const {
  return mode_ == VideoMode::kText80x25 ? kTextColumns : kGraphicsTextColumns;
}

int VgaAdapter::Rows() const {
  return mode_ == VideoMode::kText80x25 ? kTextRows : kGraphicsTextRows;
}

void VgaAdapter::WriteTeletype(std::uint8_t byte, std::uint8_t attribute) {
  if (byte == kCarriageReturn) {
    cursor_column_ = 0;
    return;
  }
  if (byte == kLineFeed) {
    LineFeed(attribute);
    return;
  }
  if (mode_ == VideoMode::kText80x25) {
    text_[cursor_row_ * kTextColumns + cursor_column_] = TextCell{byte, attribute};
  } else {
    DrawGraphicsCell(cursor_column_, cursor_row_, byte, attribute & 0x0F);
  }
  // The wrap happens at once, not with the next byte, so a character in the bottom right corner
  // scrolls the screen straight away.
  if (++cursor_column_ >= Columns()) {
    cursor_column_ = 0;
    LineFeed(attribute);
  }
}

void VgaAdapter::LineFeed(std::uint8_t attribute) {
  if (cursor_row_ + 1 >= Rows()) {
    ScrollUp(attribute);
  } else {
    ++cursor_row_;
  }
}

void VgaAdapter::ScrollUp(std::uint8_t attribute) {
  if (mode_ == VideoMode::kText80x25) {
    std::copy(text_.begin() + kTextColumns, text_.end(), text_.begin());
    std::fill(text_.end() - kTextColumns, text_.end(), TextCell{' ', attribute});
  } else {
    // A character row is 8 lines of 320 bytes, 2,560 in all. Source and destination overlap, hence
    // memmove.
    constexpr int kCellRowBytes = 8 * kScreenWidth;
    std::memmove(framebuffer_.data(), framebuffer_.data() + kCellRowBytes,
                 kFramebufferSize - kCellRowBytes);
    std::fill(framebuffer_.end() - kCellRowBytes, framebuffer_.end(), 0);
  }
}

void VgaAdapter::DrawGraphicsCell(int column, int row, std::uint8_t character, std::uint8_t color) {
  std::uint8_t* cell = framebuffer_.data() + row * 8 * kScreenWidth + column * 8;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Pixels that are off or outside a smaller glyph are written as 0, so the cell's old
      // contents go. Without a font the whole cell becomes 0.
      const bool on = graphics_font_ != nullptr && y < graphics_font_->height() &&
                      x < graphics_font_->width() && graphics_font_->Pixel(character, x, y);
      cell[y * kScreenWidth + x] = on ? color : 0;
    }
  }
}

void VgaAdapter::FillSnapshot(AdapterSnapshot& snapshot) const {
  snapshot.mode = mode_;
  snapshot.framebuffer = framebuffer_;
  snapshot.dac = dac_;
  snapshot.text = text_;
  snapshot.cursor_column = cursor_column_;
  snapshot.cursor_row = cursor_row_;
}

}  // namespace zeltran
