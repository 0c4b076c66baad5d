/*
 * Deletes registered files and ends the process when a signal arrives while at least one guard
 * exists. Registering claims a slot in a fixed table, copies the path in and marks it ready; the
 * handler goes by the slots' atomic states and takes no lock. Registering works without a guard,
 * but then no handler from here is installed to read the table.
 */
#include "export/interruption.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/exit_codes.h"

namespace zeltran {
namespace {

// A few slots are enough: an export has one file at a time.
constexpr int kSlots = 4;
constexpr int kFree = 0;
constexpr int kFilling = 1;
constexpr int kReady = 2;

// The handler reads the path only in kReady, and a registering thread writes it only after moving
// the state from kFree to kFilling.
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX] = {};
};
Slot slots[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<bool> stderr_is_terminal{false};

extern "C" void OnInterruption(int) {
  for (Slot& slot : slots) {
    if (slot.state.load() == kReady) ::unlink(slot.path);
  }
  static constexpr char kMessage[] = "zeltran: interrupted\n";
  // A progress line may be open on a terminal: the message starts a line of its own.
  if (stderr_is_terminal.load()) (void)!::write(STDERR_FILENO, "\n", 1);
  (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(kExitBreak);
}

struct SavedActions {
  struct sigaction signals[std::size(kSignals)];
  struct sigaction pipe;
};

}  // namespace

namespace interruption {

int RegisterTemporary(const char* path) noexcept {
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kFilling)) {
      // Still kFilling here, so a signal in mid-copy skips the half-written path.
      std::memcpy(slots[i].path, path, length + 1);
      slots[i].state.store(kReady);
      return i;
    }
  }
  return -1;
}

void ForgetTemporary(int slot) noexcept {
  if (slot >= 0 && slot < kSlots) slots[slot].state.store(kFree);
}

}  // namespace interruption

namespace {
SavedActions saved;
std::atomic<int> guards{0};
}  // namespace

InterruptionGuard::InterruptionGuard() {
  // fetch_add returns the earlier count, so only the guard that raises it from 0 saves and
  // replaces the handlers.
  if (guards.fetch_add(1) != 0) return;
  stderr_is_terminal.store(::isatty(STDERR_FILENO) == 1);
  struct sigaction action {};
  action.sa_handler = OnInterruption;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], nullptr, &saved.signals[i]);
    // A signal the program was started ignoring stays ignored.
    if (saved.signals[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &saved.pipe);
}

InterruptionGuard::~InterruptionGuard() {
  // Of two guards, the first to go sees 2 and returns; the second sees 1 and restores.
  if (guards.fetch_sub(1) != 1) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    ::sigaction(kSignals[i], &saved.signals[i], nullptr);
  }
  ::sigaction(SIGPIPE, &saved.pipe, nullptr);
}

}  // namespace zeltran
