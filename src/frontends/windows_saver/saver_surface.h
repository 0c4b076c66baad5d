// A window of the saver's, as the surface of the kit's loop: a 32-bit DIB
// section painted and copied into the window with GDI, the window's
// messages and a wake-up event waited on together. Either inside a window
// another process made (the Screen Saver Settings' little monitor), ending
// with 0 when it is destroyed, which Windows does with its parent's; or
// over one monitor, topmost, for the running saver, ending with 0 on a key,
// a click, a move of the pointer beyond a few pixels, or when one of the
// saver's other processes has ended.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <vector>

#include "live/live_surface.h"

namespace zeltran {

class SaverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SaverSurface final : public LiveSurface {
 public:
  // Makes the window as a child of `parent`, covering its client area.
  // Throws SaverError when `parent` is not a window.
  explicit SaverSurface(HWND parent);
  // Makes the window over `monitor`; the run also ends when one of `peers`
  // (processes) ends. Throws SaverError.
  SaverSurface(RECT monitor, std::vector<HANDLE> peers);
  ~SaverSurface() override;
  SaverSurface(const SaverSurface&) = delete;
  SaverSurface& operator=(const SaverSurface&) = delete;

  HWND window() const { return window_; }

  PixelSize size() const override { return size_; }
  SurfaceTarget Acquire(PixelRect picture) override;
  void Present() override;
  bool damaged() const override { return damaged_; }
  void Wait(std::optional<Clock::time_point> until) override;
  void Wake() override { ::SetEvent(wake_); }
  std::optional<ProgramExit> TakeEvents(const LiveStatus& status) override;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void MakeBitmap();

  void MakeWindow(HWND parent, RECT place);

  HANDLE wake_ = nullptr;
  bool running_saver_ = false;
  std::vector<HANDLE> peers_;
  std::optional<POINT> pointer_start_;
  bool input_ = false;
  HWND parent_ = nullptr;
  HWND window_ = nullptr;
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_bitmap_ = nullptr;
  std::uint32_t* pixels_ = nullptr;
  PixelSize size_{};
  bool damaged_ = true;
  bool destroyed_ = false;
  bool resized_ = false;
};

}  // namespace zeltran
