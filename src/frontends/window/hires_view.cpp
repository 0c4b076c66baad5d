/*
 * Keeps the high-resolution picture in step with the posted frames and puts it on the window.
 * Update fits the picture to the output and feeds it the frame's rows; then ShowWithGl draws and
 * presents, or ConvertInto fills a pixel target when there is no painter. Bands finished in the
 * background push an SDL event, so that the window's thread comes back for them.
 */
#include "frontends/window/hires_view.h"

#include <cstdlib>
#include <string_view>

#include "presentation/frame_conversion.h"
#include "presentation/text_renderer.h"

namespace zeltran {

Uint32 HiresView::WakeEventType() {
  static const Uint32 type = SDL_RegisterEvents(1);
  return type;
}

HiresView::HiresView(SDL_Window* window, const BitmapFont& text_font)
    : window_(window),
      text_font_(text_font),
      picture_(HiresPicture::Execution::kBackground),
      text_pixels_(kTextPicturePixels) {
  const char* choice = std::getenv("ZELTRAN_HIRES_DRAWING");
  const std::string_view drawing = choice != nullptr ? choice : "";
  // "cpu" skips OpenGL, "gl" accepts it even when it runs on the CPU, and anything else, unset
  // included, leaves the choice to Create; a null painter means the framebuffer path.
  if (drawing != "cpu") gl_ = GlPainter::Create(window_, drawing == "gl");
  const Uint32 wake_type = WakeEventType();
  picture_.SetBandDoneCallback([this, wake_type] {
    // One event at a time is enough to wake the window's thread.
    if (wake_pending_.exchange(true, std::memory_order_relaxed)) return;
    SDL_Event event{};
    event.type = wake_type;
    SDL_PushEvent(&event);
  });
}

std::string HiresView::drawing_path() const {
  return gl_ ? "opengl-hires (" + gl_->renderer() + ")" : "framebuffer-hires";
}

bool HiresView::Update(const PostedFrame& frame, PixelSize output) {
  PixelRect rect = HiresPictureRect(output);
  // Past the driver's largest texture the picture stays at that size and the
  // GPU scales it up.
  if (gl_) rect = FitWithin(rect, {gl_->max_texture_side(), gl_->max_texture_side()});
  // An output without area leaves the picture at its last size.
  if (rect.width > 0 && rect.height > 0) picture_.Resize({rect.width, rect.height});
  if (frame.snapshot.mode != VideoMode::kGraphics320x200) return false;
  return picture_.Update(frame.rows);
}

void HiresView::ShowWithGl(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) {
  const PixelSize output = gl_->DrawableSize();
  if (snapshot.mode == VideoMode::kGraphics320x200) {
    gl_->DrawIndexed(picture_.pixels(), picture_.size(), picture_.TakeChangedRows(), snapshot.dac,
                     HiresPictureRect(output), output);
  } else {
    RenderTextScreen(snapshot.text, snapshot.cursor_column, snapshot.cursor_row, blink_frame,
                     text_font_, text_pixels_);
    gl_->DrawArgb(text_pixels_, kTextPictureSize, PictureRect(kTextPictureSize, false, output),
                  output);
  }
  gl_->Present();
}

void HiresView::ConvertInto(const DacArray& dac, ArgbTarget target) {
  // The conversion goes over the whole picture, so the row range is taken and dropped.
  picture_.TakeChangedRows();
  converter_.Convert(picture_.pixels(), picture_.size(), ArgbPaletteFromDac(dac), target);
}

}  // namespace zeltran
