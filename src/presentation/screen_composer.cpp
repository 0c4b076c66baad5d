#include "presentation/screen_composer.h"

#include <algorithm>

#include "presentation/frame_conversion.h"
#include "presentation/text_renderer.h"

namespace zeltran {

ScreenComposer::ScreenComposer(PixelSize output, const BitmapFont& text_font)
    : output_(output),
      text_font_(text_font),
      picture_rect_(HiresPictureRect(output)),
      text_rect_(PictureRect(kTextPictureSize, false, output)),
      picture_(HiresPicture::Execution::kSynchronous),
      text_pixels_(kTextPicturePixels),
      pixels_(static_cast<std::size_t>(output.width) * static_cast<std::size_t>(output.height),
              0xFF000000u) {
  picture_.Resize({picture_rect_.width, picture_rect_.height});
}

bool ScreenComposer::Follow(const AdapterSnapshot& snapshot, const DrawnRows& rows) {
  if (snapshot.mode != VideoMode::kGraphics320x200) return false;
  return picture_.Update(rows);
}

void ScreenComposer::ClearOutside(PixelRect rect) {
  if (rect == cleared_for_) return;
  std::fill(pixels_.begin(), pixels_.end(), 0xFF000000u);
  cleared_for_ = rect;
}

void ScreenComposer::Compose(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) {
  const int pitch = output_.width;
  const auto at = [&](PixelRect rect) {
    return pixels_.data() + static_cast<std::ptrdiff_t>(rect.y) * pitch + rect.x;
  };
  if (snapshot.mode == VideoMode::kGraphics320x200) {
    ClearOutside(picture_rect_);
    picture_.TakeChangedRows();
    converter_.Convert(picture_.pixels(), picture_.size(), ArgbPaletteFromDac(snapshot.dac),
                       {at(picture_rect_), {picture_rect_.width, picture_rect_.height}, pitch});
    return;
  }
  ClearOutside(text_rect_);
  RenderTextScreen(snapshot.text, snapshot.cursor_column, snapshot.cursor_row, blink_frame,
                   text_font_, text_pixels_);
  const std::size_t span_size =
      static_cast<std::size_t>(pitch) * static_cast<std::size_t>(text_rect_.height - 1) +
      static_cast<std::size_t>(text_rect_.width);
  scaler_.Scale(text_pixels_, kTextPictureSize,
                {{at(text_rect_), span_size}, {text_rect_.width, text_rect_.height}, pitch});
}

}  // namespace zeltran
