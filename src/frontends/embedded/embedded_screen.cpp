#include "frontends/embedded/embedded_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "frontends/embedded/embedded.h"
#include "live/x11/x11_errors.h"
#include "platform/one_line.h"
#include "presentation/frame_conversion.h"
#include "presentation/geometry.h"
#include "presentation/hires_picture.h"
#include "presentation/indexed_conversion.h"
#include "presentation/picture_scaler.h"
#include "presentation/text_renderer.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "live/x11/shm_image.h"

namespace zeltran {
namespace {

std::string Hex(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

// A mapped child of `window` that covers all of it (as the drawing area of
// a toolkit's top-level window does), if there is one.
std::optional<Window> CoveringChild(Display* display, Window window, PixelSize size) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> covering;
  for (unsigned int i = count; i-- > 0 && !covering;) {  // the topmost first
    XWindowAttributes child{};
    if (XGetWindowAttributes(display, children[i], &child) == 0) continue;
    if (child.map_state == IsViewable && child.c_class == InputOutput && child.x <= 0 &&
        child.y <= 0 && child.x + child.width >= size.width &&
        child.y + child.height >= size.height) {
      covering = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  return covering;
}

}  // namespace

struct EmbeddedScreen::State {
  // The largest picture drawn: an 8K monitor's 4:3 area (5760 x 4320) fits.
  static constexpr PixelSize kMaxPicture{8192, 8192};

  bool square_pixels = false;
  const BitmapFont* text_font = nullptr;
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  GC gc = nullptr;
  PixelSize size;                 // the window's
  std::optional<ShmImage> image;  // at the size of the picture's place in the window
  bool needs_redraw = true;
  PictureScaler scaler;
  // --hires only.
  std::unique_ptr<HiresPicture> hires;
  std::unique_ptr<IndexedConverter> converter;
  std::vector<std::uint32_t> text_pixels = std::vector<std::uint32_t>(kTextPicturePixels);

  // An image of `picture`'s size, black.
  void MakeImage(PixelSize picture) {
    if (!image->Resize(picture))
      throw EmbeddedError("cannot make an image of " + std::to_string(picture.width) + " x " +
                          std::to_string(picture.height) + " pixels");
  }

  // Where the picture of `mode` goes in the window. Past kMaxPicture the
  // picture keeps that size, centred, and the rest of the window is black: a
  // window can be far larger than any image worth keeping (32767 x 32767
  // would be a 4 GiB image, and Xlib cannot put one of 2 GiB or more).
  PixelRect PlaceOf(VideoMode mode) const {
    const PixelRect rect = hires && mode == VideoMode::kGraphics320x200
                               ? HiresPictureRect(size)
                               : PictureRect(PictureSize(mode), square_pixels, size);
    return FitWithin(rect, kMaxPicture);
  }

  // The window's black outside `rect`, drawn by the server.
  void FillBars(PixelRect rect) {
    XSetForeground(display, gc, 0);
    const PixelRect bars[] = {
        {0, 0, size.width, rect.y},
        {0, rect.y + rect.height, size.width, size.height - rect.y - rect.height},
        {0, rect.y, rect.x, rect.height},
        {rect.x + rect.width, rect.y, size.width - rect.x - rect.width, rect.height}};
    for (const PixelRect& bar : bars) {
      if (bar.width <= 0 || bar.height <= 0) continue;
      XFillRectangle(display, window, gc, bar.x, bar.y, static_cast<unsigned>(bar.width),
                     static_cast<unsigned>(bar.height));
    }
  }
};

EmbeddedScreen::EmbeddedScreen(std::optional<std::uint32_t> window, bool square_pixels, bool hires,
                               const BitmapFont& text_font)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.square_pixels = square_pixels;
  if (hires) {
    // The loop looks at the bands at least every few milliseconds; nothing
    // needs waking.
    s.hires = std::make_unique<HiresPicture>(HiresPicture::Execution::kBackground);
    s.converter = std::make_unique<IndexedConverter>();
  }
  s.text_font = &text_font;
  const char* display_name = std::getenv("DISPLAY");
  InstallX11ErrorHandlers(display_name);
  s.display = XOpenDisplay(nullptr);
  if (s.display == nullptr) {
    throw EmbeddedError(display_name == nullptr || display_name[0] == '\0'
                            ? std::string("no display available (DISPLAY is not set)")
                            : "cannot reach the X server at " + OneLine(display_name));
  }
  if (window) {
    s.window = *window;
  } else if (const char* named = std::getenv("XSCREENSAVER_WINDOW");
             named != nullptr && named[0] != '\0') {
    const auto id = ParseWindowId(named);
    if (!id) {
      XCloseDisplay(s.display);
      throw EmbeddedError("XSCREENSAVER_WINDOW is not a window id: '" + OneLine(named) + "'");
    }
    s.window = *id;
  } else {
    s.window = DefaultRootWindow(s.display);
  }
  WatchX11WindowId(s.window);

  XWindowAttributes attributes{};
  const Status found = XGetWindowAttributes(s.display, s.window, &attributes);
  XSync(s.display, False);
  std::string problem;
  if (found == 0 || WatchedX11WindowGone()) {
    problem = "there is no window " + Hex(s.window) + " on the display";
  } else if (attributes.c_class != InputOutput) {
    problem = "window " + Hex(s.window) + " takes no drawing (it is input-only)";
  } else if (attributes.visual->c_class != TrueColor || attributes.depth < 24 ||
             attributes.visual->red_mask != 0xFF0000 || attributes.visual->green_mask != 0xFF00 ||
             attributes.visual->blue_mask != 0xFF) {
    problem = "cannot draw into window " + Hex(s.window) +
              ": it is not 24-bit true colour (depth " + std::to_string(attributes.depth) + ")";
  }
  if (!problem.empty()) {
    XCloseDisplay(s.display);
    throw EmbeddedError(problem);
  }
  s.visual = attributes.visual;
  s.depth = attributes.depth;
  s.size = {attributes.width, attributes.height};
  if (window) {
    if (const auto child = CoveringChild(s.display, s.window, s.size)) {
      // Drawn all the same (the child may go), but a person would see nothing.
      std::fprintf(stderr,
                   "zeltran: window %s is covered by a window of its own, %s, so the picture "
                   "cannot be seen; give --window-id %s instead\n",
                   Hex(s.window).c_str(), Hex(*child).c_str(), Hex(*child).c_str());
    }
  }
  // Our own selection on another client's window: its owner's stays as it is.
  XSelectInput(s.display, s.window, StructureNotifyMask | ExposureMask);
  s.gc = XCreateGC(s.display, s.window, 0, nullptr);
  XSync(s.display, False);
  if (WatchedX11WindowGone()) {
    XCloseDisplay(s.display);
    throw EmbeddedError("window " + Hex(s.window) + " went away");
  }
  s.image.emplace(s.display, s.visual, s.depth);
  const PixelRect text_place = s.PlaceOf(VideoMode::kText80x25);
  s.MakeImage({std::max(text_place.width, 1), std::max(text_place.height, 1)});
  if (s.image->bits_per_pixel() != 32) {
    s.image.reset();
    XCloseDisplay(s.display);
    throw EmbeddedError("cannot draw into window " + Hex(s.window) + ": its pixels are not 32-bit");
  }
}

EmbeddedScreen::~EmbeddedScreen() {
  State& s = *state_;
  s.hires.reset();  // its workers first
  s.image.reset();
  if (s.gc != nullptr) XFreeGC(s.display, s.gc);
  XCloseDisplay(s.display);
  WatchX11WindowId(0);
}

std::uint32_t EmbeddedScreen::window_id() const {
  return static_cast<std::uint32_t>(state_->window);
}

int EmbeddedScreen::connection_fd() const { return ConnectionNumber(state_->display); }

bool EmbeddedScreen::needs_redraw() const { return state_->needs_redraw; }

bool EmbeddedScreen::HandleEvents() {
  State& s = *state_;
  while (XPending(s.display) > 0) {
    XEvent event;
    XNextEvent(s.display, &event);
    switch (event.type) {
      case DestroyNotify:
        if (event.xdestroywindow.window == s.window) return false;
        break;
      case ConfigureNotify:
        if (event.xconfigure.window == s.window) {
          s.size = {event.xconfigure.width, event.xconfigure.height};
          s.needs_redraw = true;
        }
        break;
      case Expose:
        s.needs_redraw = true;
        break;
      default:
        break;
    }
  }
  return !WatchedX11WindowGone();
}

bool EmbeddedScreen::UpdateHires(const PostedFrame& frame) {
  State& s = *state_;
  if (!s.hires) return false;
  const PixelRect rect = s.PlaceOf(VideoMode::kGraphics320x200);
  if (rect.width > 0 && rect.height > 0) s.hires->Resize({rect.width, rect.height});
  if (frame.snapshot.mode != VideoMode::kGraphics320x200) return false;
  return s.hires->Update(frame.rows);
}

void EmbeddedScreen::Show(const AdapterSnapshot& snapshot, std::uint64_t blink_frame) {
  State& s = *state_;
  const PixelRect rect = s.PlaceOf(snapshot.mode);
  if (rect.width <= 0 || rect.height <= 0) return;
  if (!(PixelSize{rect.width, rect.height} == s.image->size())) {
    s.MakeImage({rect.width, rect.height});
  }
  // The bars with every picture: the window's owner may paint over them at
  // any time (xlogo repaints its background after a resize, and on a busy
  // machine it may do so after this program has drawn), and no event tells
  // when. Four rectangles filled by the server cost next to nothing.
  s.FillBars(rect);
  s.needs_redraw = false;
  const bool hires = s.hires && snapshot.mode == VideoMode::kGraphics320x200;
  const int pitch = s.image->pitch();
  std::uint32_t* pixels = s.image->pixels();
  const ScaleTarget target = ScaleTargetIn(pixels, pitch, {0, 0, rect.width, rect.height});
  if (hires) {
    s.hires->TakeChangedRows();
    s.converter->Convert(s.hires->pixels(), s.hires->size(), ArgbPaletteFromDac(snapshot.dac),
                         {pixels, {rect.width, rect.height}, pitch});
  } else if (snapshot.mode == VideoMode::kGraphics320x200) {
    s.scaler.ScaleIndexed(snapshot.framebuffer, ArgbPaletteFromDac(snapshot.dac),
                          kGraphicsPictureSize, target);
  } else {
    RenderTextScreen(snapshot.text, snapshot.cursor_column, snapshot.cursor_row, blink_frame,
                     *s.text_font, s.text_pixels);
    s.scaler.Scale(s.text_pixels, kTextPictureSize, target);
  }
  s.image->Put(s.window, s.gc, rect.x, rect.y);
}

}  // namespace zeltran
