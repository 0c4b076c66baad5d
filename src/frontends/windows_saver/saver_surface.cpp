/*
 * Owns the saver's window, the bitmap behind it and the event that wakes its loop. Procedure
 * mostly notes what happened in flags; TakeEvents pumps the messages, then reads the flags and
 * rebuilds the bitmap or ends the run. A frame goes from Acquire, which lends out the bitmap's
 * pixels, to Present, which copies them to the window. Those pixels last only until the next
 * MakeBitmap, so a target from Acquire must not be kept across TakeEvents.
 */
#include "frontends/windows_saver/saver_surface.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace zeltran {
namespace {

constexpr wchar_t kClassName[] = L"ZeltranSaverPicture";

// The static makes registration happen once a process. The procedure comes in as a parameter
// because SaverSurface::Procedure is private and cannot be named here.
void RegisterClassOnce(WNDPROC procedure) {
  static const bool registered = [procedure] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.hCursor = nullptr;  // a saver shows no pointer
    type.hbrBackground = nullptr;
    type.lpszClassName = kClassName;
    return ::RegisterClassExW(&type) != 0;
  }();
  (void)registered;
}

PixelSize ClientSize(HWND window) {
  RECT rect{};
  ::GetClientRect(window, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

// How far the pointer may move before the saver ends: a table's knock or a
// mouse's jitter is not a person.
constexpr int kPointerSlack = 4;
// How often the running saver looks at the pointer.
constexpr auto kPointerLook = std::chrono::milliseconds(50);

SaverSurface::SaverSurface(HWND parent) : parent_(parent) {
  if (!::IsWindow(parent)) throw SaverError("no window to draw into");
  RECT client{};
  ::GetClientRect(parent, &client);
  MakeWindow(parent, client);
}

SaverSurface::SaverSurface(RECT monitor, std::vector<HANDLE> peers)
    : running_saver_(true), peers_(std::move(peers)) {
  MakeWindow(nullptr, monitor);
  ::SetForegroundWindow(window_);
  ::SetFocus(window_);
}

void SaverSurface::MakeWindow(HWND parent, RECT place) {
  // Auto-reset and initially unset: a Wake that comes before the Wait still ends it, and is then
  // used up.
  wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  RegisterClassOnce(&SaverSurface::Procedure);
  // Inside another's window: disabled, so that its keys and mouse stay the
  // other's.
  const DWORD style =
      parent != nullptr ? WS_CHILD | WS_VISIBLE | WS_DISABLED : WS_POPUP | WS_VISIBLE;
  const DWORD extended = parent != nullptr ? 0 : WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
  // Procedure gets `this` from the creation message and already runs before window_ is set, so its
  // handlers must not rely on window_.
  window_ = ::CreateWindowExW(extended, kClassName, L"ZELTRAN", style, place.left, place.top,
                              place.right - place.left, place.bottom - place.top, parent, nullptr,
                              ::GetModuleHandleW(nullptr), this);
  // The destructor does not run when a constructor throws, so the event is closed by hand.
  if (window_ == nullptr) {
    ::CloseHandle(wake_);
    throw SaverError(parent != nullptr ? "cannot make a window in the one given"
                                       : "cannot make a window over the monitor");
  }
  MakeBitmap();
}

SaverSurface::~SaverSurface() {
  // A bitmap cannot be deleted while a DC has it selected, so the DC's own one goes back first.
  if (memory_ != nullptr) {
    ::SelectObject(memory_, previous_bitmap_);
    ::DeleteDC(memory_);
  }
  if (bitmap_ != nullptr) ::DeleteObject(bitmap_);
  // DestroyWindow calls Procedure on this object once more, so its members must still be alive
  // here.
  if (!destroyed_ && window_ != nullptr) ::DestroyWindow(window_);
  ::CloseHandle(wake_);
}

void SaverSurface::MakeBitmap() {
  size_ = ClientSize(window_);
  if (memory_ != nullptr) {
    ::SelectObject(memory_, previous_bitmap_);
    ::DeleteDC(memory_);
    memory_ = nullptr;
  }
  if (bitmap_ != nullptr) ::DeleteObject(bitmap_);
  bitmap_ = nullptr;
  pixels_ = nullptr;
  // A window without area has no bitmap: pixels_ stays null and the size is 0 by 0 until a later
  // resize.
  if (size_.width <= 0 || size_.height <= 0) {
    size_ = {};
    return;
  }
  // Top-down 32 bits a pixel: the painter's XRGB words as they are.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size_.width;
  // A negative height puts row 0 at the top. Rows of 32-bit pixels need no padding, so a row is
  // exactly size_.width words, as Acquire hands out.
  info.bmiHeader.biHeight = -size_.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_ = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap_ == nullptr) throw SaverError("no memory for a picture of the window's size");
  pixels_ = static_cast<std::uint32_t*>(bits);
  memory_ = ::CreateCompatibleDC(nullptr);
  previous_bitmap_ = ::SelectObject(memory_, bitmap_);
  damaged_ = true;
}

// The whole picture is lent, whatever part is asked for. The last value stays false from a new
// bitmap or a WM_PAINT until the next Present.
SurfaceTarget SaverSurface::Acquire(PixelRect) {
  ::GdiFlush();  // GDI is done with the bitmap before it is painted again
  return {pixels_, size_.width, {0, 0, size_.width, size_.height}, !damaged_};
}

void SaverSurface::Present() {
  if (HDC target = ::GetDC(window_); target != nullptr) {
    ::BitBlt(target, 0, 0, size_.width, size_.height, memory_, 0, 0, SRCCOPY);
    ::ReleaseDC(window_, target);
  }
  damaged_ = false;
}

void SaverSurface::Wait(std::optional<Clock::time_point> until) {
  // The running saver looks at the pointer now and then.
  if (running_saver_ && (!until || *until > Clock::now() + kPointerLook)) {
    until = Clock::now() + kPointerLook;
  }
  DWORD timeout = INFINITE;
  if (until) {
    // Rounds up, so 0.4 ms left waits 1 ms rather than spinning with 0. A deadline already past
    // gives 0, and one more than a minute away returns early, which the caller must expect.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
    timeout = static_cast<DWORD>(std::clamp<long long>(left, 0, 60'000));
  }
  ::MsgWaitForMultipleObjectsEx(1, &wake_, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

std::optional<ProgramExit> SaverSurface::TakeEvents(const LiveStatus&) {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (running_saver_) {
    POINT pointer{};
    if (::GetCursorPos(&pointer)) {
      // The first position seen stays the reference. From x = 100, 104 is still within the slack
      // and 105 ends the run; slow drift adds up too.
      if (!pointer_start_) pointer_start_ = pointer;
      input_ = input_ || std::abs(pointer.x - pointer_start_->x) > kPointerSlack ||
               std::abs(pointer.y - pointer_start_->y) > kPointerSlack;
    }
    for (HANDLE peer : peers_) {
      if (::WaitForSingleObject(peer, 0) == WAIT_OBJECT_0) input_ = true;
    }
    if (input_ || destroyed_) return ProgramExit{0, ""};
    if (resized_) {
      resized_ = false;
      MakeBitmap();
    }
    return std::nullopt;
  }
  // The parent may have gone without our window hearing of it yet.
  if (destroyed_ || !::IsWindow(parent_)) return ProgramExit{0, ""};
  // The window follows its parent's size.
  const PixelSize parent = ClientSize(parent_);
  if (parent.width != size_.width || parent.height != size_.height) {
    ::MoveWindow(window_, 0, 0, parent.width, parent.height, FALSE);
    resized_ = true;
  }
  if (resized_) {
    resized_ = false;
    MakeBitmap();
  }
  return std::nullopt;
}

LRESULT CALLBACK SaverSurface::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Null for messages that come before WM_NCCREATE; those get the default handling.
  auto* surface = reinterpret_cast<SaverSurface*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (surface != nullptr) {
    switch (message) {
      case WM_PAINT: {
        // Begin and end mark the area as painted; without them Windows would keep sending
        // WM_PAINT. The picture itself comes with the next Present.
        PAINTSTRUCT paint;
        ::BeginPaint(window, &paint);
        ::EndPaint(window, &paint);
        surface->damaged_ = true;
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;
      case WM_SIZE:
        surface->resized_ = true;
        return 0;
      case WM_DESTROY:
        surface->destroyed_ = true;
        return 0;
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
      case WM_XBUTTONDOWN:
        surface->input_ = true;
        return 0;
      case WM_SETCURSOR:
        if (surface->running_saver_) {
          ::SetCursor(nullptr);
          return TRUE;
        }
        break;
      // Windows uses the low four bits itself, so they are masked off: 0xF142 becomes 0xF140,
      // which is SC_SCREENSAVE.
      case WM_SYSCOMMAND:
        // No other screensaver, nor the monitor's power saving, over this one.
        if (surface->running_saver_ && (wparam & 0xFFF0) == SC_SCREENSAVE) return 0;
        break;
      default:
        break;
    }
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace zeltran
