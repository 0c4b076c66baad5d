// Windows: the console's control events stand for the signals. Ctrl+C,
// Ctrl+Break, closing the console window, logging off and shutting down end
// the process as the export stands, as a signal does elsewhere: while its
// file is not committed they remove the registered temporary files, write
// "zeltran: interrupted" and end with kExitBreak; once it is, they end with
// kExitOk and nothing more. The handler runs on a thread the system starts
// for it, so it may do anything a thread may; it decides holding the lock of
// FileChange, which every write to a temporary file holds too, so that no
// file is being made, written, renamed or closed when it looks. The files
// are kept as wide paths, converted when registered, so that it only closes,
// deletes and writes: it closes a file's handle before deleting it, so that
// the file goes at once (deleted while open it would stay until the system
// closes the process's handles, which Wine does only after the process has
// ended).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

#include "export/interruption.h"
#include "platform/exit_codes.h"

namespace zeltran {
namespace {

// A few slots are enough: an export has one file at a time.
constexpr int kSlots = 4;
constexpr int kFree = 0;
constexpr int kFilling = 1;
constexpr int kReady = 2;
// Windows' long paths go up to 32,767 UTF-16 units.
constexpr int kPathUnits = 32768;

struct Slot {
  std::atomic<int> state{kFree};
  HANDLE handle = nullptr;  // the open file, changed holding file_change
  wchar_t path[kPathUnits] = {};
};
Slot slots[kSlots];

// Held by FileChange, and for good by the handler that ends the process.
std::mutex file_change;
std::atomic<bool> committed{false};

std::atomic<bool> stderr_is_terminal{false};

void WriteToStandardError(const char* text, std::size_t size) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  // Every event that reaches a handler ends an export: Ctrl+C, Ctrl+Break,
  // the console closed, the session's end.
  file_change.lock();  // never let go: no file changes from here on
  // A progress line may be open on a terminal: what follows starts a line of its own.
  if (stderr_is_terminal.load()) WriteToStandardError("\n", 1);
  if (committed.load()) ::TerminateProcess(::GetCurrentProcess(), kExitOk);
  for (Slot& slot : slots) {
    if (slot.state.load() != kReady) continue;
    if (slot.handle != nullptr) ::CloseHandle(slot.handle);
    ::DeleteFileW(slot.path);
  }
  static constexpr char kMessage[] = "zeltran: interrupted\n";
  WriteToStandardError(kMessage, sizeof kMessage - 1);
  ::TerminateProcess(::GetCurrentProcess(), kExitBreak);
  return TRUE;
}

std::atomic<int> guards{0};

}  // namespace

namespace interruption {

int RegisterTemporary(const char* path) noexcept {
  const int length = static_cast<int>(std::strlen(path));
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kFilling)) {
      // UTF-8 in, UTF-16 kept; a path that does not fit is not remembered.
      const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, length,
                                              slots[i].path, kPathUnits - 1);
      if (length > 0 && units == 0) {
        slots[i].state.store(kFree);
        return -1;
      }
      slots[i].path[units] = L'\0';
      slots[i].handle = nullptr;
      slots[i].state.store(kReady);
      return i;
    }
  }
  return -1;
}

void ForgetTemporary(int slot) noexcept {
  if (slot >= 0 && slot < kSlots) slots[slot].state.store(kFree);
}

void SetTemporaryHandle(int slot, void* handle) noexcept {
  if (slot >= 0 && slot < kSlots) slots[slot].handle = handle;
}

FileChange::FileChange() { file_change.lock(); }
FileChange::~FileChange() { file_change.unlock(); }

void MarkCommitted() noexcept { committed.store(true); }

}  // namespace interruption

InterruptionGuard::InterruptionGuard() {
  if (guards.fetch_add(1) != 0) return;
  stderr_is_terminal.store(::_isatty(2) != 0);
  committed.store(false);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptionGuard::~InterruptionGuard() {
  if (guards.fetch_sub(1) != 1) return;
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

}  // namespace zeltran
