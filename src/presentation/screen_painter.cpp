/*
 * Turns an adapter snapshot into 32-bit pixels, either placed and scaled on a drawable by Paint or
 * at the picture's own size by PaintUnscaled. Follow sizes and updates the redrawn picture; while
 * that has no width, both painting methods fall back to the snapshot's framebuffer. Follow and
 * Paint both start from Place, so the redrawn picture's size derives from the rectangle it will
 * fill. Paint also remembers where it last drew the bars, to spare them on retained targets.
 */
#include "presentation/screen_painter.h"

#include <algorithm>
#include <cassert>

namespace zeltran {
namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;  // the same in either channel order

// Shared edges count as inside: a picture at x 0 and 720 wide fits an area of exactly that span.
bool Contains(PixelRect outer, PixelRect inner) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

}  // namespace

ScreenPainter::ScreenPainter(const BitmapFont& text_font, PainterOptions options)
    : text_font_(text_font),
      options_(options),
      text_colours_(TextPaletteArgb()),
      text_pixels_(kTextPicturePixels) {
  // The text colours are fixed, so they are swapped once here; the DAC's can differ in each
  // snapshot, so Palette swaps them on every call.
  if (options_.order == ChannelOrder::kAbgr) {
    for (std::uint32_t& colour : text_colours_) colour = SwapRedAndBlue(colour);
  }
  if (options_.picture != PictureSource::kAdapter) {
    redrawn_ = std::make_unique<HiresPicture>(options_.execution);
  }
}

void ScreenPainter::SetBandDoneCallback(std::function<void()> callback) {
  if (redrawn_) redrawn_->SetBandDoneCallback(std::move(callback));
}

PixelRect ScreenPainter::Place(VideoMode mode, PixelSize output) const {
  PixelRect place;
  if (mode == VideoMode::kGraphics320x200 && options_.picture == PictureSource::kRedrawnFilling) {
    place = {0, 0, std::max(output.width, 0), std::max(output.height, 0)};
  } else if (mode == VideoMode::kGraphics320x200 && options_.picture == PictureSource::kRedrawn) {
    place = HiresPictureRect(output);
  } else {
    place = PictureRect(PictureSize(mode), options_.square_pixels, output);
  }
  return FitWithin(place, options_.largest_picture);
}

bool ScreenPainter::Follow(const AdapterSnapshot& snapshot, const DrawnRows& rows,
                           PixelSize output) {
  if (!redrawn_) return false;
  // The second limit shrinks only the picture that is computed; Paint still uses the full Place
  // and lets the converter scale up to it.
  const PixelRect place =
      FitWithin(Place(VideoMode::kGraphics320x200, output), options_.largest_redrawn);
  // Resizing comes before the mode test, so the size follows the drawable in text mode too. An
  // empty place leaves the previous size standing.
  if (place.width > 0 && place.height > 0) redrawn_->Resize({place.width, place.height});
  if (snapshot.mode != VideoMode::kGraphics320x200) return false;
  return redrawn_->Update(rows);
}

bool ScreenPainter::ShowsRedrawn(VideoMode mode) const {
  return redrawn_ && mode == VideoMode::kGraphics320x200 && redrawn_->size().width > 0;
}

ArgbPalette ScreenPainter::Palette(const DacArray& dac) const {
  ArgbPalette palette = ArgbPaletteFromDac(dac);
  if (options_.order == ChannelOrder::kAbgr) {
    for (std::uint32_t& colour : palette) colour = SwapRedAndBlue(colour);
  }
  return palette;
}

// Needs `place` inside the area, as Paint checks first: a negative bar width would turn into a
// huge count. With area x 0, width 640 and place x 80, width 480, left is 80 and right 560, so
// each side gets 80 black pixels.
void ScreenPainter::FillOutside(const SurfaceTarget& target, PixelRect place) {
  const PixelRect area = target.area;
  const int top = place.y - area.y;
  const int bottom = top + place.height;
  const int left = place.x - area.x;
  const int right = left + place.width;
  const auto width = static_cast<std::size_t>(area.width);
  for (int y = 0; y < area.height; ++y) {
    std::uint32_t* row = target.pixels + static_cast<std::ptrdiff_t>(y) * target.pitch;
    if (y < top || y >= bottom) {
      std::fill_n(row, width, kBlack);
      continue;
    }
    std::fill_n(row, static_cast<std::size_t>(left), kBlack);
    std::fill_n(row + right, static_cast<std::size_t>(area.width - right), kBlack);
  }
}

void ScreenPainter::Paint(const AdapterSnapshot& snapshot, std::uint64_t blink_frame,
                          PixelSize output, const SurfaceTarget& target) {
  const PixelRect place = Place(snapshot.mode, output);
  assert(Contains(target.area, place));
  // The assert vanishes when NDEBUG is defined, so the test is repeated here, and a target that
  // cannot hold the picture is left untouched.
  if (target.pixels == nullptr || !Contains(target.area, place)) return;
  if (!target.retained || place != barred_place_ || target.area != barred_area_) {
    FillOutside(target, place);
    barred_place_ = place;
    barred_area_ = target.area;
  }
  // Comes after the bars, so that an empty picture still leaves a black target.
  if (place.width <= 0 || place.height <= 0) return;
  // From drawable to target coordinates: a place at x 80 in an area starting at x 60 begins at
  // column 20.
  const PixelRect inside{place.x - target.area.x, place.y - target.area.y, place.width,
                         place.height};
  const ScaleTarget scaled = ScaleTargetIn(target.pixels, target.pitch, inside);
  if (snapshot.mode == VideoMode::kGraphics320x200) {
    if (ShowsRedrawn(snapshot.mode)) {
      // The result is dropped, since the whole picture is converted next.
      redrawn_->TakeChangedRows();
      converter_.Convert(redrawn_->pixels(), redrawn_->size(), Palette(snapshot.dac),
                         {scaled.pixels.data(), scaled.size, scaled.pitch});
    } else {
      scaler_.ScaleIndexed(snapshot.framebuffer, Palette(snapshot.dac), kGraphicsPictureSize,
                           scaled);
    }
    return;
  }
  RenderTextScreen(snapshot.text, snapshot.cursor_column, snapshot.cursor_row, blink_frame,
                   text_font_, text_colours_, text_pixels_);
  scaler_.Scale(text_pixels_, kTextPictureSize, scaled);
}

PixelSize ScreenPainter::UnscaledSize(VideoMode mode) const {
  if (ShowsRedrawn(mode)) return redrawn_->size();
  return PictureSize(mode);
}

void ScreenPainter::PaintUnscaled(const AdapterSnapshot& snapshot, std::uint64_t blink_frame,
                                  std::span<std::uint32_t> out) {
  const PixelSize size = UnscaledSize(snapshot.mode);
  assert(out.size() >=
         static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
  if (snapshot.mode != VideoMode::kGraphics320x200) {
    RenderTextScreen(snapshot.text, snapshot.cursor_column, snapshot.cursor_row, blink_frame,
                     text_font_, text_colours_, out);
    return;
  }
  // Chosen by the same test as UnscaledSize, so the indices and `size` describe the same picture.
  const std::span<const std::uint8_t> indices =
      ShowsRedrawn(snapshot.mode) ? redrawn_->pixels() : snapshot.framebuffer;
  if (ShowsRedrawn(snapshot.mode)) redrawn_->TakeChangedRows();
  converter_.Convert(indices, size, Palette(snapshot.dac), {out.data(), size, size.width});
}

}  // namespace zeltran
