// The image a front end draws a frame into and puts on an X drawable: in a
// System V shared-memory segment that the server attaches (MIT-SHM) where it
// offers the extension and can reach our memory, else in our own memory,
// sent through the connection by XPutImage.
//
// The segment is marked for removal right after we attach it, before the
// server hears of it (Linux lets the server attach a removed segment): it is
// gone once both sides have detached, even when we are killed in the round
// trip. Whether the server could attach it is known by that round trip: an
// error on the attach request itself, which only the error handler installed
// for it sees; errors about anything else go on to the handler found there.
// A server that refused once (another host, another namespace) is not asked
// again for this image's later sizes.
//
// Used on the one thread that talks to the server.
#pragma once

#include <cstdint>
#include <vector>

#include "presentation/geometry.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace zeltran {

class ShmImage {
 public:
  // Images for drawables of `visual` at `depth` on `display`; asks the server
  // whether it offers MIT-SHM. Makes no image yet.
  ShmImage(Display* display, Visual* visual, int depth);
  ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // Makes the image `size`, black, in place of the one before; an empty size
  // leaves none. Returns false, with no image, when Xlib cannot make one of
  // that size.
  bool Resize(PixelSize size);

  // The size last asked for.
  PixelSize size() const { return size_; }
  // The pixels, row after row, pitch() apart; nullptr without an image.
  std::uint32_t* pixels() const;
  // The distance between two rows, in 32-bit pixels.
  int pitch() const;
  // What Xlib makes of the depth: the pixels are 32-bit only where this is 32.
  int bits_per_pixel() const;
  // Whether the image is in a segment the server has attached.
  bool shared() const { return shared_; }

  // Puts the whole image at (`x`, `y`) of `drawable` and waits until the
  // server has answered: the pixels may change once it returns.
  void Put(Drawable drawable, GC gc, int x, int y);

 private:
  bool MakeShared();
  void Free();

  Display* display_;
  Visual* visual_;
  int depth_;
  bool server_attaches_;  // MIT-SHM offered and not yet refused
  PixelSize size_;
  XImage* image_ = nullptr;
  bool shared_ = false;
  XShmSegmentInfo segment_{};
  std::vector<char> plain_;  // the pixels without MIT-SHM
};

}  // namespace zeltran
