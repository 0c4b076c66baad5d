#include "frontends/terminal/terminal_restore.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/exit_codes.h"

namespace zeltran {
namespace {

// Room for every slot's reset (240 of them at about 30 bytes) and the rest.
constexpr std::size_t kSequenceCapacity = 16384;

struct Sequence {
  char bytes[kSequenceCapacity];
  std::size_t size;
};

// Two sequences: the handler reads the published one while the terminal's
// thread fills the other. Only that thread publishes, and handlers for these
// signals run on it (the program's thread blocks them), so a handler never
// interrupts the filling of the sequence it reads.
Sequence full_sequences[2];
Sequence palette_sequences[2];
std::atomic<int> published{-1};
static_assert(std::atomic<int>::is_always_lock_free);

termios saved_modes{};
bool modes_saved = false;
int wake_descriptor = -1;
volatile std::sig_atomic_t stop_signal = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};
static_assert(std::size(kStopSignals) + std::size(kFatalSignals) <= 8);

void WriteAll(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, bytes, size);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return;  // the terminal has gone
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Async-signal-safe: write() and tcsetattr() only.
void RestoreFromHandler() {
  const int index = published.load();
  if (index >= 0) WriteAll(full_sequences[index].bytes, full_sequences[index].size);
  if (modes_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
}

extern "C" void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  if (stop_signal != 0) {
    RestoreFromHandler();
    _exit(kExitBreak);
  }
  stop_signal = signal_number;
  if (wake_descriptor >= 0) {
    const char wake = 's';
    [[maybe_unused]] const ssize_t ignored = write(wake_descriptor, &wake, 1);
  }
  errno = saved_errno;
}

extern "C" void OnFatalSignal(int signal_number) {
  RestoreFromHandler();
  // SA_RESETHAND has put the default action back: take it.
  raise(signal_number);
}

void Fill(Sequence& sequence, std::string_view bytes) {
  sequence.size = std::min(bytes.size(), kSequenceCapacity);
  std::memcpy(sequence.bytes, bytes.data(), sequence.size);
}

}  // namespace

sigset_t AsyncSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT}) {
    sigaddset(&set, signal_number);
  }
  return set;
}

TerminalRestore::TerminalRestore(int wake_fd) {
  modes_saved = tcgetattr(STDIN_FILENO, &saved_modes) == 0;
  wake_descriptor = wake_fd;
  stop_signal = 0;
  published.store(-1);
  int i = 0;
  for (const int signal_number : kStopSignals) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int other : kStopSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, &previous_[i++]);
  }
  for (const int signal_number : kFatalSignals) {
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal_number, &action, &previous_[i++]);
  }
}

TerminalRestore::~TerminalRestore() {
  int i = 0;
  for (const int signal_number : kStopSignals) sigaction(signal_number, &previous_[i++], nullptr);
  for (const int signal_number : kFatalSignals) sigaction(signal_number, &previous_[i++], nullptr);
  published.store(-1);
  wake_descriptor = -1;
}

void TerminalRestore::SetSequences(std::string_view full, std::string_view palette) {
  const int next = published.load() == 0 ? 1 : 0;
  Fill(full_sequences[next], full);
  Fill(palette_sequences[next], palette);
  published.store(next);
}

void TerminalRestore::RestoreAfterCurses() const {
  const int index = published.load();
  if (index >= 0) WriteAll(palette_sequences[index].bytes, palette_sequences[index].size);
  if (modes_saved) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_modes);
}

int TerminalRestore::StopSignal() const { return stop_signal; }

}  // namespace zeltran
