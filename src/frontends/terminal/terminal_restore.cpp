#include "frontends/terminal/terminal_restore.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// Two sequences: a handler reads the published one while the terminal's
// thread fills the other. Only that thread publishes, inside a write scope,
// and a handler on another thread waits for the scope to end, so no handler
// reads a sequence that is being filled.
Sequence full_sequences[2];
Sequence after_curses_sequences[2];
std::atomic<int> published{-1};

// The door between the terminal's writes and a fatal handler (sequentially
// consistent, so that one of the two always sees the other).
std::atomic<bool> restoring{false};
std::atomic<bool> writing{false};
pid_t terminal_thread = 0;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

termios saved_modes{};
bool modes_saved = false;
int wake_descriptor = -1;
volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t suspend_pending = 0;
volatile std::sig_atomic_t continue_pending = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};
static_assert(std::size(kStopSignals) + std::size(kFatalSignals) + 2 <= 10);

// CAN: ends an escape sequence that a write cut short, so that the restore
// is read as it stands. Outside a sequence terminals ignore it.
constexpr char kCancel = '\x18';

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

void Wake(char why) {
  if (wake_descriptor >= 0) [[maybe_unused]]
    const ssize_t ignored = write(wake_descriptor, &why, 1);
}

// Async-signal-safe: atomics, gettid(), write() and tcsetattr() only. On
// another thread than the terminal's, a write under way there ends first (a
// frame's write never waits for the terminal; curses' short ones may).
void RestoreFromHandler() {
  restoring.store(true);
  if (gettid() != terminal_thread) {
    while (writing.load()) {
    }
  }
  WriteAll(&kCancel, 1);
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
  Wake('s');
  errno = saved_errno;
}

extern "C" void OnFatalSignal(int signal_number) {
  RestoreFromHandler();
  // SA_RESETHAND has put the default action back: take it.
  raise(signal_number);
}

extern "C" void OnSuspendSignal(int) {
  const int saved_errno = errno;
  suspend_pending = 1;
  Wake('z');
  errno = saved_errno;
}

extern "C" void OnContinueSignal(int) {
  const int saved_errno = errno;
  continue_pending = 1;
  Wake('c');
  errno = saved_errno;
}

void Fill(Sequence& sequence, std::string_view bytes) {
  sequence.size = std::min(bytes.size(), kSequenceCapacity);
  std::memcpy(sequence.bytes, bytes.data(), sequence.size);
}

struct sigaction Action(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  return action;
}

}  // namespace

void BeginTerminalWrite() {
  writing.store(true);
  if (restoring.load()) {
    writing.store(false);
    for (;;) pause();
  }
}

void EndTerminalWrite() { writing.store(false); }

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
  terminal_thread = gettid();
  stop_signal = 0;
  suspend_pending = 0;
  continue_pending = 0;
  published.store(-1);
  restoring.store(false);
  int i = 0;
  for (const int signal_number : kStopSignals) {
    struct sigaction action = Action(OnStopSignal, SA_RESTART);
    for (const int other : kStopSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, &previous_[i++]);
  }
  for (const int signal_number : kFatalSignals) {
    const struct sigaction action = Action(OnFatalSignal, SA_RESETHAND | SA_NODEFER);
    sigaction(signal_number, &action, &previous_[i++]);
  }
  // A shell without job control starts us with SIGTSTP ignored: so be it.
  sigaction(SIGTSTP, nullptr, &previous_[i]);
  suspend_handled_ = previous_[i].sa_handler != SIG_IGN;
  if (suspend_handled_) {
    const struct sigaction action = Action(OnSuspendSignal, SA_RESTART);
    sigaction(SIGTSTP, &action, nullptr);
  }
  ++i;
  const struct sigaction action = Action(OnContinueSignal, SA_RESTART);
  sigaction(SIGCONT, &action, &previous_[i]);
}

TerminalRestore::~TerminalRestore() {
  int i = 0;
  for (const int signal_number : kStopSignals) sigaction(signal_number, &previous_[i++], nullptr);
  for (const int signal_number : kFatalSignals) sigaction(signal_number, &previous_[i++], nullptr);
  if (suspend_handled_) sigaction(SIGTSTP, &previous_[i], nullptr);
  ++i;
  sigaction(SIGCONT, &previous_[i], nullptr);
  published.store(-1);
  wake_descriptor = -1;
}

void TerminalRestore::SetSequences(std::string_view full, std::string_view after_curses) {
  const TerminalWriteScope scope;
  const int next = published.load() == 0 ? 1 : 0;
  Fill(full_sequences[next], full);
  Fill(after_curses_sequences[next], after_curses);
  published.store(next);
}

void TerminalRestore::RestoreAfterCurses() const {
  const TerminalWriteScope scope;
  const int index = published.load();
  if (index >= 0) {
    WriteAll(after_curses_sequences[index].bytes, after_curses_sequences[index].size);
  }
  if (modes_saved) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_modes);
}

int TerminalRestore::StopSignal() const { return stop_signal; }

bool TerminalRestore::TakeSuspend() {
  const bool pending = suspend_pending != 0;
  suspend_pending = 0;
  return pending;
}

bool TerminalRestore::TakeContinued() {
  const bool pending = continue_pending != 0;
  continue_pending = 0;
  return pending;
}

void TerminalRestore::StopProcess() {
  const struct sigaction default_action = Action(SIG_DFL, 0);
  struct sigaction ours {};
  sigaction(SIGTSTP, &default_action, &ours);
  // The whole process stops here, the program's thread with it, until a
  // SIGCONT; a stop the kernel discards (an orphaned process group) returns
  // at once.
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace zeltran
