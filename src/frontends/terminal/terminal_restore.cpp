#include "frontends/terminal/terminal_restore.h"

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "frontends/terminal/terminal_output.h"
#include "platform/exit_codes.h"

// timer_create(2): glibc before 2.41 names the thread of SIGEV_THREAD_ID only
// by its union member.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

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
// The terminal again, non-blocking, for the handlers' bounded writes (-1:
// standard output, which may wait).
int output_descriptor = -1;
// The end's time limit: a timer whose SIGALRM goes to the terminal's thread.
timer_t ending_timer{};
bool ending_timer_made = false;
volatile std::sig_atomic_t ending_limited = 0;
volatile std::sig_atomic_t ending_exit_code = kExitBreak;
std::atomic<bool> restored{false};
volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t suspend_pending = 0;
volatile std::sig_atomic_t continue_pending = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};
static_assert(std::size(kStopSignals) + std::size(kFatalSignals) + 3 <= 11);

// How long a handler's restore waits for the terminal to take it, and how
// long, once what the terminal had not taken is given up, for the room that
// makes.
constexpr std::int64_t kHandlerWriteNs = 500'000'000;
constexpr std::int64_t kAfterFlushNs = 200'000'000;

// CAN: ends an escape sequence that a write cut short, so that the restore
// is read as it stands. Outside a sequence terminals ignore it.
constexpr char kCancel = '\x18';

// The ordinary road's write: waits for the terminal, which the end's limit
// bounds.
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

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Writes what the terminal takes before `deadline_ns`; false when something
// was left (or the terminal has gone). Async-signal-safe.
bool WriteUntil(const char* bytes, std::size_t size, std::int64_t deadline_ns) {
  const int fd = output_descriptor >= 0 ? output_descriptor : STDOUT_FILENO;
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) {
      const std::int64_t left_ns = deadline_ns - NowNs();
      if (left_ns <= 0) return false;
      pollfd output{fd, POLLOUT, 0};
      poll(&output, 1, static_cast<int>((left_ns + 999'999) / 1'000'000));
      continue;
    }
    return false;
  }
  return true;
}

// The whole restore: CAN, then the published sequence.
bool WriteRestore(std::int64_t deadline_ns) {
  if (!WriteUntil(&kCancel, 1, deadline_ns)) return false;
  const int index = published.load();
  return index < 0 ||
         WriteUntil(full_sequences[index].bytes, full_sequences[index].size, deadline_ns);
}

void Wake(char why) {
  if (wake_descriptor >= 0) [[maybe_unused]]
    const ssize_t ignored = write(wake_descriptor, &why, 1);
}

// Async-signal-safe: atomics, gettid(), clock_gettime(), poll(), write(),
// tcflush() and tcsetattr() only. On another thread than the terminal's, a
// write under way there ends first (a frame's write never waits for the
// terminal; curses' short ones may), unless the terminal holds it past
// `deadline_ns`. A terminal that does not take the restore by then has what
// it has not taken of the frames before it given up, and gets the restore in
// their place.
void RestoreFromHandler(std::int64_t deadline_ns) {
  restoring.store(true);
  if (gettid() != terminal_thread) {
    while (writing.load() && NowNs() < deadline_ns) {
    }
  }
  if (!WriteRestore(deadline_ns)) {
    tcflush(STDOUT_FILENO, TCOFLUSH);
    WriteRestore(NowNs() + kAfterFlushNs);
  }
  if (modes_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
}

void LimitEndingFromNow(int exit_code) {
  if (ending_limited != 0 || !ending_timer_made) return;
  ending_limited = 1;
  ending_exit_code = exit_code;
  itimerspec limit{};
  limit.it_value.tv_sec = static_cast<time_t>(kEndingLimit.count() / 1000);
  limit.it_value.tv_nsec = static_cast<long>(kEndingLimit.count() % 1000 * 1'000'000);
  timer_settime(ending_timer, 0, &limit, nullptr);
}

extern "C" void OnEndingLimit(int) {
  // The ordinary road is done (only a last line on stderr is left): the
  // terminal has its restore, nothing may be given up.
  if (!restored.load()) RestoreFromHandler(NowNs());
  _exit(ending_exit_code);
}

extern "C" void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  if (stop_signal != 0) {
    RestoreFromHandler(NowNs() + kHandlerWriteNs);
    _exit(kExitBreak);
  }
  stop_signal = signal_number;
  LimitEndingFromNow(kExitBreak);
  Wake('s');
  errno = saved_errno;
}

extern "C" void OnFatalSignal(int signal_number) {
  RestoreFromHandler(NowNs() + kHandlerWriteNs);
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
  restored.store(false);
  ending_limited = 0;
  output_descriptor = OpenTerminalAgain();
  sigevent on_limit{};
  on_limit.sigev_notify = SIGEV_THREAD_ID;
  on_limit.sigev_signo = SIGALRM;
  on_limit.sigev_notify_thread_id = terminal_thread;
  ending_timer_made = timer_create(CLOCK_MONOTONIC, &on_limit, &ending_timer) == 0;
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
  sigaction(SIGCONT, &action, &previous_[i++]);
  const struct sigaction on_limit_action = Action(OnEndingLimit, 0);
  sigaction(SIGALRM, &on_limit_action, &previous_[i]);
}

TerminalRestore::~TerminalRestore() {
  int i = 0;
  for (const int signal_number : kStopSignals) sigaction(signal_number, &previous_[i++], nullptr);
  for (const int signal_number : kFatalSignals) sigaction(signal_number, &previous_[i++], nullptr);
  if (suspend_handled_) sigaction(SIGTSTP, &previous_[i], nullptr);
  ++i;
  sigaction(SIGCONT, &previous_[i++], nullptr);
  if (ending_timer_made) timer_delete(ending_timer);
  ending_timer_made = false;
  sigaction(SIGALRM, &previous_[i], nullptr);
  published.store(-1);
  wake_descriptor = -1;
  if (output_descriptor >= 0) close(output_descriptor);
  output_descriptor = -1;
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

void TerminalRestore::LimitEnding(int exit_code) { LimitEndingFromNow(exit_code); }

void TerminalRestore::Restored() { restored.store(true); }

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
