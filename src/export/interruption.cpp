#include "export/interruption.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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

// Held by FileChange, and for good by the thread that ends the process.
std::mutex file_change;
std::atomic<bool> committed{false};

// A signal taken by a thread that does not block them (one that was
// running before the guard), handed on to the watching thread.
std::atomic<int> stray_signal{0};
std::atomic<int> wake_fd{-1};

extern "C" void HandOn(int signal_number) {
  const int saved_errno = errno;
  stray_signal.store(signal_number);
  const std::uint64_t one = 1;
  (void)!::write(wake_fd.load(), &one, sizeof one);
  errno = saved_errno;
}

// Ends the process as the export stands: with 0 once its file is
// committed, else removing what it left and with the break's code.
[[noreturn]] void EndInterrupted(bool stderr_is_terminal) {
  file_change.lock();  // never let go: no file changes from here on
  // A progress line may be open on a terminal: what follows starts a line of its own.
  if (stderr_is_terminal) (void)!::write(STDERR_FILENO, "\n", 1);
  if (committed.load()) ::_exit(kExitOk);
  for (Slot& slot : slots) {
    if (slot.state.load() == kReady) ::unlink(slot.path);
  }
  static constexpr char kMessage[] = "zeltran: interrupted\n";
  (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(kExitBreak);
}

// Whether a signal of the set is waiting in `signal_fd` (read without waiting).
bool TakeSignal(int signal_fd) {
  signalfd_siginfo info{};
  return ::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) ||
         stray_signal.exchange(0) != 0;
}

struct Watch {
  sigset_t signals;
  sigset_t previous_mask;
  struct sigaction previous[std::size(kSignals)];
  bool handed[std::size(kSignals)] = {};
  struct sigaction previous_pipe;
  int signal_fd = -1;
  bool stderr_is_terminal = false;
  std::atomic<bool> ending{false};
  std::thread watcher;
};
Watch* watch = nullptr;
int guards = 0;  // on the one thread that makes and ends them

void WatchSignals(Watch& w) {
  pollfd fds[2] = {{w.signal_fd, POLLIN, 0}, {wake_fd.load(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (TakeSignal(w.signal_fd)) EndInterrupted(w.stderr_is_terminal);
    if (w.ending.load()) return;
    std::uint64_t count = 0;
    (void)!::read(wake_fd.load(), &count, sizeof count);
  }
}

[[noreturn]] void FailToWatch(const char* what) {
  throw std::system_error(errno, std::generic_category(),
                          std::string("cannot watch for interruptions: ") + what);
}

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

FileChange::FileChange() { file_change.lock(); }
FileChange::~FileChange() { file_change.unlock(); }

void MarkCommitted() noexcept { committed.store(true); }

}  // namespace interruption

InterruptionGuard::InterruptionGuard() {
  if (guards++ != 0) return;
  auto w = std::make_unique<Watch>();
  w->stderr_is_terminal = ::isatty(STDERR_FILENO) == 1;
  committed.store(false);
  stray_signal.store(0);
  sigemptyset(&w->signals);
  for (const int signal_number : kSignals) {
    struct sigaction current {};
    ::sigaction(signal_number, nullptr, &current);
    // A signal the program was started ignoring stays ignored.
    if (current.sa_handler != SIG_IGN) sigaddset(&w->signals, signal_number);
  }
  try {
    // Blocked before any thread of the export starts: they all inherit it.
    pthread_sigmask(SIG_BLOCK, &w->signals, &w->previous_mask);
    w->signal_fd = ::signalfd(-1, &w->signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (w->signal_fd < 0) FailToWatch("signalfd");
    wake_fd.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_fd.load() < 0) FailToWatch("eventfd");
    struct sigaction hand_on {};
    hand_on.sa_handler = HandOn;
    hand_on.sa_flags = SA_RESTART;
    sigfillset(&hand_on.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      if (sigismember(&w->signals, kSignals[i]) != 1) continue;
      ::sigaction(kSignals[i], &hand_on, &w->previous[i]);
      w->handed[i] = true;
    }
    w->watcher = std::thread(WatchSignals, std::ref(*w));
  } catch (...) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      if (w->handed[i]) ::sigaction(kSignals[i], &w->previous[i], nullptr);
    }
    if (w->signal_fd >= 0) ::close(w->signal_fd);
    if (wake_fd.load() >= 0) ::close(wake_fd.exchange(-1));
    pthread_sigmask(SIG_SETMASK, &w->previous_mask, nullptr);
    guards = 0;
    throw;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &w->previous_pipe);
  watch = w.release();
}

InterruptionGuard::~InterruptionGuard() {
  if (--guards != 0) return;
  Watch& w = *watch;
  w.ending.store(true);
  const std::uint64_t one = 1;
  (void)!::write(wake_fd.load(), &one, sizeof one);
  w.watcher.join();
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (w.handed[i]) ::sigaction(kSignals[i], &w.previous[i], nullptr);
  }
  ::sigaction(SIGPIPE, &w.previous_pipe, nullptr);
  // A signal that came while the watcher ended: the export is over, and
  // what it decides is what ends the process now.
  if (TakeSignal(w.signal_fd) && !committed.load()) EndInterrupted(w.stderr_is_terminal);
  ::close(w.signal_fd);
  ::close(wake_fd.exchange(-1));
  pthread_sigmask(SIG_SETMASK, &w.previous_mask, nullptr);
  delete watch;
  watch = nullptr;
}

}  // namespace zeltran
