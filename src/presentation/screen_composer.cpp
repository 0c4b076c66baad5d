/*
 * Keeps one output buffer that each Compose brings up to date for the mode of its snapshot. Follow
 * must see the rows first, as Compose only converts the picture as it stands. Graphics go from
 * indices through the snapshot's palette straight into the buffer, while text is rendered at its
 * own size and then scaled.
 */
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
  // The buffer is cleared only when the rectangle changes, as on a mode switch with different
  // shapes. The fill also wipes the inside, so it has to come before the drawing.
  if (rect == cleared_for_) return;
  std::fill(pixels_.begin(), pixels_.end(), 0xFF000000u);
  cleared_for_ = rect;
}

void ScreenComposer::Compose(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) {
  const int pitch = output_.width;
  if (snapshot.mode == VideoMode::kGraphics320x200) {
    ClearOutside(picture_rect_);
    // The range is dropped because the whole picture is converted every time, which also shows a
    // change of palette alone.
    picture_.TakeChangedRows();
    const ScaleTarget target = ScaleTargetIn(pixels_.data(), pitch, picture_rect_);
    converter_.Convert(picture_.pixels(), picture_.size(), ArgbPaletteFromDac(snapshot.dac),
                       {target.pixels.data(), target.size, pitch});
    return;
  }
  ClearOutside(text_rect_);
  RenderTextScreen(snapshot.text, snapshot.cursor_column, snapshot.cursor_row, blink_frame,
                   text_font_, text_pixels_);
  scaler_.Scale(text_pixels_, kTextPictureSize, ScaleTargetIn(pixels_.data(), pitch, text_rect_));
}

}  // namespace zeltran
