#include "live/x11/shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstddef>

#include <X11/Xutil.h>

namespace zeltran {
namespace {

// The attach being waited for: its connection, the serial of its request,
// whether the server refused it, and the handler found before it.
Display* attaching_display = nullptr;
unsigned long attach_serial = 0;
bool attach_refused = false;
XErrorHandler handler_before = nullptr;

extern "C" int OnErrorWhileAttaching(Display* display, XErrorEvent* error) {
  // From its serial on: the attach, and the round trip's request, which
  // cannot fail.
  if (display == attaching_display && error->serial >= attach_serial) {
    attach_refused = true;
    return 0;
  }
  return handler_before(display, error);
}

// Whether the server attached `segment`, asked and answered.
bool ServerAttached(Display* display, XShmSegmentInfo* segment) {
  attaching_display = display;
  attach_serial = NextRequest(display);
  attach_refused = false;
  handler_before = XSetErrorHandler(OnErrorWhileAttaching);
  XShmAttach(display, segment);
  XSync(display, False);
  XSetErrorHandler(handler_before);
  attaching_display = nullptr;
  return !attach_refused;
}

void* const kNoAddress = reinterpret_cast<void*>(-1);  // what shmat returns on failure

}  // namespace

ShmImage::ShmImage(Display* display, Visual* visual, int depth)
    : display_(display),
      visual_(visual),
      depth_(depth),
      server_attaches_(XShmQueryExtension(display) == True) {}

ShmImage::~ShmImage() { Free(); }

bool ShmImage::Resize(PixelSize size) {
  Free();
  size_ = size;
  if (size.width <= 0 || size.height <= 0) return true;
  if (server_attaches_ && MakeShared()) return true;
  image_ =
      XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                   static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), 32, 0);
  if (image_ == nullptr) return false;
  plain_.assign(static_cast<std::size_t>(image_->bytes_per_line) * image_->height, 0);
  image_->data = plain_.data();
  return true;
}

// The image in a segment the server has attached, or false with none (and
// no segment): the caller makes a plain one.
bool ShmImage::MakeShared() {
  image_ =
      XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment_,
                      static_cast<unsigned>(size_.width), static_cast<unsigned>(size_.height));
  if (image_ == nullptr) return false;
  // A new segment is all zeros: the image starts black.
  const auto bytes = static_cast<std::size_t>(image_->bytes_per_line) * image_->height;
  segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  void* address = segment_.shmid >= 0 ? shmat(segment_.shmid, nullptr, 0) : kNoAddress;
  // Marked for removal before the server hears of it.
  if (segment_.shmid >= 0) shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (address != kNoAddress) {
    segment_.shmaddr = image_->data = static_cast<char*>(address);
    segment_.readOnly = False;
    if (ServerAttached(display_, &segment_)) {
      shared_ = true;
      return true;
    }
    // The server cannot reach our memory (another host, another namespace):
    // from here on the pixels go through the connection.
    server_attaches_ = false;
    shmdt(address);
  }
  // (A segment we could not make or map, past the system's limits, is asked
  // for again at the next size.)
  segment_ = {};
  image_->data = nullptr;
  XDestroyImage(image_);
  image_ = nullptr;
  return false;
}

void ShmImage::Free() {
  if (image_ == nullptr) return;
  if (shared_) {
    XShmDetach(display_, &segment_);
    XSync(display_, False);
    shmdt(segment_.shmaddr);
    segment_ = {};
    shared_ = false;
  }
  image_->data = nullptr;  // not Xlib's to free
  XDestroyImage(image_);
  image_ = nullptr;
  plain_ = {};
}

std::uint32_t* ShmImage::pixels() const {
  return image_ != nullptr ? reinterpret_cast<std::uint32_t*>(image_->data) : nullptr;
}

int ShmImage::pitch() const { return image_ != nullptr ? image_->bytes_per_line / 4 : 0; }

int ShmImage::bits_per_pixel() const { return image_ != nullptr ? image_->bits_per_pixel : 0; }

void ShmImage::Put(Drawable drawable, GC gc, int x, int y) {
  if (image_ == nullptr) return;
  const auto width = static_cast<unsigned>(image_->width);
  const auto height = static_cast<unsigned>(image_->height);
  if (shared_) {
    XShmPutImage(display_, drawable, gc, image_, 0, 0, x, y, width, height, False);
  } else {
    XPutImage(display_, drawable, gc, image_, 0, 0, x, y, width, height);
  }
  // The server has the pixels once it has answered: the image may change.
  XSync(display_, False);
}

}  // namespace zeltran
