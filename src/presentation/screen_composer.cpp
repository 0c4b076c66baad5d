/*
 * Keeps one frame buffer at a fixed output size and has a synchronous painter fill it anew for
 * each snapshot.
 */
#include "presentation/screen_composer.h"

namespace zeltran {

// Neither side may be negative: cast to size_t, it would become a huge count.
ScreenComposer::ScreenComposer(PixelSize output, const BitmapFont& text_font)
    : output_(output),
      painter_(text_font, {.picture = PictureSource::kRedrawnFilling,
                           .execution = HiresPicture::Execution::kSynchronous}),
      pixels_(static_cast<std::size_t>(output.width) * static_cast<std::size_t>(output.height)) {}

void ScreenComposer::Compose(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) {
  // Rows in pixels_ have no padding, so the pitch is the width.
  painter_.Paint(snapshot, blink_frame, output_,
                 {pixels_.data(), output_.width, {0, 0, output_.width, output_.height}, true});
}

}  // namespace zeltran
