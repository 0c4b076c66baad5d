// The one painter of the emulated PC's screen: what a frame shows and where,
// in 32-bit pixels on a drawable of any size. Every front end that draws
// pixels paints through it (the window's software path, the screensaver's
// window, the wallpaper, the page), and so does the video of the show; a
// front end keeps only what is its own: its buffers, textures and canvas.
//
// What a frame shows: the text screen (720 x 400 dots, the cursor and the
// blinking characters as at a given retrace), or the graphics picture
// through the snapshot's colour registers, which already hold the gentle
// pace's crossfade; that picture is the adapter's 320 x 200 framebuffer, or
// the scene drawn anew at the picture's own pixel size (HiresPicture, which
// follows the rows the program has drawn). Where: at 4:3 across the
// drawable (or at the picture's own shape with square pixels), centred with
// black bars, scaled nearest-neighbour; a picture drawn anew takes the
// largest 4:3 rectangle, or for a wallpaper the whole drawable, cropped by
// the field's fill geometry as --render --size crops it.
//
// No allocation and no virtual call per pixel: every colour goes through a
// table of 256 (or 16) words, each target row is written once. Used on one
// thread; a picture drawn anew computes its bands on worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "platform/hardware.h"
#include "presentation/drawn_rows.h"
#include "presentation/frame_conversion.h"
#include "presentation/geometry.h"
#include "presentation/hires_picture.h"
#include "presentation/indexed_conversion.h"
#include "presentation/picture_scaler.h"
#include "presentation/text_renderer.h"

namespace zeltran {

class BitmapFont;

// Memory to paint one frame into: the rectangle `area` of a drawable, rows
// `pitch` pixels apart, `pixels` at its top left corner.
struct SurfaceTarget {
  std::uint32_t* pixels = nullptr;
  int pitch = 0;
  PixelRect area;
  // Whether the memory holds what was painted into it last, untouched since;
  // then the bars are painted again only when the picture has moved.
  bool retained = false;
};

// How the painter's words hold a colour: 0xFFRRGGBB (XRGB8888: X11's and
// SDL's 32-bit pixels, Wayland's wl_shm, the video's frames), or 0xFFBBGGRR
// (the bytes R, G, B, A in memory: a canvas's ImageData).
enum class ChannelOrder : std::uint8_t { kArgb, kAbgr };

// The graphics mode's picture.
enum class PictureSource : std::uint8_t {
  kAdapter,         // the 320 x 200 framebuffer, scaled
  kRedrawn,         // drawn anew, at the largest 4:3 rectangle (--hires)
  kRedrawnFilling,  // drawn anew at the whole drawable, cropped (a wallpaper)
};

struct PainterOptions {
  PictureSource picture = PictureSource::kAdapter;
  // The adapter's pictures at their own shape instead of across 4:3.
  bool square_pixels = false;
  // Where a picture drawn anew computes its bands.
  HiresPicture::Execution execution = HiresPicture::Execution::kBackground;
  // The largest picture kept in memory: on a larger drawable the picture
  // keeps this size at the centre of its place, black around it.
  PixelSize largest_picture{std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
  // The largest picture drawn anew (an OpenGL texture's limit); it is
  // scaled up to its place.
  PixelSize largest_redrawn{std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
  ChannelOrder order = ChannelOrder::kArgb;
};

class ScreenPainter {
 public:
  // `text_font` lives as long as this does.
  explicit ScreenPainter(const BitmapFont& text_font, PainterOptions options = {});
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;

  // Called on a worker thread after each band of a picture drawn anew, so
  // that the owner can wake up and Follow. Set it before the first Follow.
  void SetBandDoneCallback(std::function<void()> callback);

  // Where the picture of `mode` goes on a drawable of `output` pixels; the
  // rest of the drawable is black.
  PixelRect Place(VideoMode mode, PixelSize output) const;

  // With a picture drawn anew: takes it to the size its place on `output`
  // asks for, and follows the rows as they stand for `snapshot` (graphics
  // mode only), applying the bands that are done and starting those asked
  // for. Returns whether the picture changed; without, false.
  bool Follow(const AdapterSnapshot& snapshot, const DrawnRows& rows, PixelSize output);

  // Paints `snapshot` onto `target`, part of a drawable of `output` pixels,
  // the text screen blinking as at retrace `blink_frame`: the picture at
  // Place, which the target must hold, and black in the rest of the target.
  void Paint(const AdapterSnapshot& snapshot, std::uint64_t blink_frame, PixelSize output,
             const SurfaceTarget& target);

  // The picture at its own pixels, for a front end that places and scales
  // it itself (a texture, a canvas): 320 x 200, the text screen's 720 x 400,
  // or the size of the picture drawn anew.
  PixelSize UnscaledSize(VideoMode mode) const;
  // Paints it into `out`, row-major, UnscaledSize(snapshot.mode) of it.
  void PaintUnscaled(const AdapterSnapshot& snapshot, std::uint64_t blink_frame,
                     std::span<std::uint32_t> out);

  // The picture drawn anew, for a front end that uploads its indices itself
  // (OpenGL) or saves it; null with the adapter's picture.
  HiresPicture* redrawn() { return redrawn_.get(); }
  const HiresPicture* redrawn() const { return redrawn_.get(); }

 private:
  bool ShowsRedrawn(VideoMode mode) const;
  ArgbPalette Palette(const DacArray& dac) const;
  void FillOutside(const SurfaceTarget& target, PixelRect place);

  const BitmapFont& text_font_;
  const PainterOptions options_;
  TextPalette text_colours_;
  std::unique_ptr<HiresPicture> redrawn_;
  IndexedConverter converter_;
  PictureScaler scaler_;
  std::vector<std::uint32_t> text_pixels_;
  // Where the bars of the last retained target were painted.
  PixelRect barred_area_;
  PixelRect barred_place_;
};

}  // namespace zeltran
