// Run under Wine by the screensaver's tests: a window standing in for the
// little monitor of the Screen Saver Settings, for zeltran.scr /p HWND.
//
//   zeltran_host_window WIDTHxHEIGHT
//
// prints the window's handle (decimal) on a line of its own once it is
// shown, and "child" once a window of another's has come inside it; ends
// with 0 when the window is closed (Ctrl+C closes it).
#include <windows.h>

#include <cstdio>

namespace {

HWND host = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
  ::PostMessageW(host, WM_CLOSE, 0, 0);
  return TRUE;
}

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  static bool told = false;
  if (message == WM_TIMER && !told && ::GetWindow(window, GW_CHILD) != nullptr) {
    told = true;
    std::printf("child\n");
    std::fflush(stdout);
    return 0;
  }
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0;
  int height = 0;
  if (argc != 2 || std::sscanf(argv[1], "%dx%d", &width, &height) != 2) {
    std::fprintf(stderr, "usage: zeltran_host_window WIDTHxHEIGHT\n");
    return 2;
  }
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = Procedure;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  type.lpszClassName = L"ZeltranTestHost";
  ::RegisterClassExW(&type);
  HWND window = ::CreateWindowExW(0, type.lpszClassName, L"Preview host", WS_POPUP | WS_VISIBLE, 0,
                                  0, width, height, nullptr, nullptr, type.hInstance, nullptr);
  if (window == nullptr) return 1;
  host = window;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  ::SetTimer(window, 1, 20, nullptr);
  std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
  std::fflush(stdout);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}
