#include "frontends/wallpaper/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frontends/wallpaper/signal_watch.h"
#include "frontends/wallpaper/wallpaper_error.h"
#include "frontends/wallpaper/wayland_display.h"
#include "frontends/wallpaper/x11_desktop.h"
#include "platform/exit_codes.h"

extern char** environ;

namespace zeltran {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kRestartWindow = std::chrono::minutes(1);
constexpr const char* kParentVariable = "ZELTRAN_WALLPAPER_PARENT=";
constexpr const char* kStatusVariable = "ZELTRAN_WALLPAPER_STATUS=";
// How long the children have to answer a status request.
constexpr auto kStatusTime = std::chrono::seconds(1);

// Used twice: as the set the parent's signalfd reads, and as the set whose dispositions are reset
// to default in a child.
sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&set, signal);
  return set;
}

struct Child {
  std::string output;
  pid_t pid = 0;                                 // 0: not running
  std::deque<SteadyClock::time_point> restarts;  // within the last minute
  std::optional<SteadyClock::time_point> restart_at;
  // Ended with 0: its monitor went (which the monitor list will say), or
  // it was ended from outside while its monitor stays.
  bool ended = false;
};

// Every live child, for the X11 connection's end, which comes through a
// handler that cannot reach the loop.
std::vector<pid_t>* live_children = nullptr;

// A child asked to end has a few seconds for it, then is killed.
constexpr auto kEndingTime = std::chrono::seconds(5);

// Asks all of them first and then waits for each in turn, so they shut down side by side and share
// one deadline: the wait is about five seconds in total, not per child. It also reaps them, so
// Reap does not see these pids again.
void EndChildren(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) kill(pid, SIGTERM);
  const auto deadline = SteadyClock::now() + kEndingTime;
  for (const pid_t pid : pids) {
    // 0 means still running. A pid that has already been reaped gives -1, which ends the wait as
    // well.
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
      if (SteadyClock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        break;
      }
      usleep(10'000);
    }
  }
}

// Takes no arguments so that it can be passed as the X11 gone hook; without a live Supervisor it
// does nothing.
void EndChildrenNow() {
  if (live_children != nullptr) EndChildren(*live_children);
}

class Supervisor {
 public:
  // `status_fd`: the pipe the children write their status lines to.
  Supervisor(const std::vector<std::string>& arguments, int status_fd)
      : arguments_(arguments), status_fd_(status_fd) {
    live_children = &pids_;
  }
  ~Supervisor() {
    EndAll();
    live_children = nullptr;
  }

  // Starts or ends children so that each of `outputs` has one.
  void Follow(const std::vector<std::string>& outputs) {
    // Monitors that went come first: their child is ended and reaped here, and erasing the entry
    // also drops any planned restart.
    for (auto it = children_.begin(); it != children_.end();) {
      if (std::find(outputs.begin(), outputs.end(), (*it)->output) == outputs.end()) {
        if ((*it)->pid != 0) {
          EndChildren({(*it)->pid});
          Forget((*it)->pid);
        }
        it = children_.erase(it);
      } else {
        ++it;
      }
    }
    for (const std::string& output : outputs) {
      // An entry without a running process still counts as known, so a child that exited with 0 is
      // not started again while its monitor stays. Because a new entry is added at once, a name
      // listed twice gets one child.
      const bool known = std::any_of(children_.begin(), children_.end(),
                                     [&](const auto& child) { return child->output == output; });
      if (known) continue;
      auto child = std::make_unique<Child>();
      child->output = output;
      Start(*child);
      children_.push_back(std::move(child));
    }
  }

  // Takes every child that has ended, and plans its restart.
  void Reap() {
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid <= 0) return;
      Forget(pid);
      for (auto& child : children_) {
        if (child->pid != pid) continue;
        child->pid = 0;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
          child->ended = true;
          ended_ = true;
          continue;
        }
        PlanRestart(*child, WIFSIGNALED(status)
                                ? "signal " + std::to_string(WTERMSIG(status)) + " (" +
                                      strsignal(WTERMSIG(status)) + ")"
                                : "exit code " + std::to_string(WEXITSTATUS(status)));
      }
    }
  }

  // Whether a child has ended with 0 since the last call: the caller then
  // brings the monitor list up to date, Follows it and calls RestartEnded.
  bool TakeEnded() { return std::exchange(ended_, false); }
  // Plans the restart of each child that ended with 0 and whose monitor,
  // after Follow, is still there: silently, since nothing failed.
  void RestartEnded() {
    for (auto& child : children_) {
      if (!child->ended) continue;
      child->ended = false;
      PlanRestart(*child, std::nullopt);
    }
  }

  // Starts the children whose restart is due; returns when the next is.
  std::optional<SteadyClock::time_point> RestartDue() {
    std::optional<SteadyClock::time_point> next;
    const auto now = SteadyClock::now();
    for (auto& child : children_) {
      if (!child->restart_at) continue;
      if (*child->restart_at <= now) {
        child->restart_at.reset();
        // Counted when the restart is carried out, not when it is planned; the first start from
        // Follow does not count towards the limit.
        child->restarts.push_back(now);
        Start(*child);
      } else if (!next || *child->restart_at < *next) {
        next = child->restart_at;
      }
    }
    return next;
  }

  // Passes a signal on to every running child.
  void Signal(int signal) {
    for (const pid_t pid : pids_) kill(pid, signal);
  }

  // Every monitor's child, in the order the monitors came.
  const std::vector<std::unique_ptr<Child>>& children() const { return children_; }
  const std::vector<pid_t>& running() const { return pids_; }

  void EndAll() {
    EndChildrenNow();
    // With the pids cleared, a second call, such as the one from the destructor, finds nothing to
    // end.
    pids_.clear();
    for (auto& child : children_) child->pid = 0;
  }

 private:
  void Start(Child& child) {
    std::vector<std::string> arguments;
    arguments.push_back("zeltran");
    arguments.insert(arguments.end(), arguments_.begin(), arguments_.end());
    arguments.push_back("--output");
    arguments.push_back(child.output);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // SIGUSR1 and SIGUSR2 stay blocked into the child, which takes them
    // through its signalfd once it listens: a request right after the
    // start must not end it.
    sigset_t requests;
    sigemptyset(&requests);
    sigaddset(&requests, SIGUSR1);
    sigaddset(&requests, SIGUSR2);
    const sigset_t handled = HandledSignals();
    posix_spawnattr_setsigmask(&attributes, &requests);
    posix_spawnattr_setsigdefault(&attributes, &handled);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The child ends with us, however we end (see EndWithParent).
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, kParentVariable, std::strlen(kParentVariable)) != 0 &&
          std::strncmp(*entry, kStatusVariable, std::strlen(kStatusVariable)) != 0) {
        environment.emplace_back(*entry);
      }
    }
    environment.push_back(std::string(kParentVariable) + std::to_string(getpid()));
    environment.push_back(std::string(kStatusVariable) + std::to_string(status_fd_));
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int error =
        posix_spawn(&pid, "/proc/self/exe", nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
      std::fprintf(stderr, "zeltran: cannot start the wallpaper of %s: %s\n", child.output.c_str(),
                   std::strerror(error));
      PlanRestart(child, std::nullopt);
      return;
    }
    child.pid = pid;
    pids_.push_back(pid);
  }

  // Plans the next start of `child`, at most kRestartsPerMinute a minute,
  // with one line saying how it ended, if that is given.
  void PlanRestart(Child& child, const std::optional<std::string>& how) {
    const auto now = SteadyClock::now();
    while (!child.restarts.empty() && now - child.restarts.front() >= kRestartWindow) {
      child.restarts.pop_front();
    }
    auto at = now;
    if (static_cast<int>(child.restarts.size()) >= kRestartsPerMinute) {
      at = child.restarts.front() + kRestartWindow;
    }
    child.restart_at = at;
    if (!how) return;
    const auto wait = std::chrono::ceil<std::chrono::seconds>(at - now).count();
    if (wait <= 0) {
      std::fprintf(stderr, "zeltran: the wallpaper of %s ended with %s; starting it again\n",
                   child.output.c_str(), how->c_str());
    } else {
      std::fprintf(stderr,
                   "zeltran: the wallpaper of %s ended with %s; starting it again in %lld s\n",
                   child.output.c_str(), how->c_str(), static_cast<long long>(wait));
    }
  }

  void Forget(pid_t pid) { pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end()); }

  std::vector<std::string> arguments_;
  int status_fd_ = -1;
  std::vector<std::unique_ptr<Child>> children_;
  std::vector<pid_t> pids_;
  bool ended_ = false;  // a child ended with 0, not yet looked into
};

// The names of the monitors, for a message: "A, B", or "none".
std::string MonitorList(const std::vector<std::unique_ptr<Child>>& children) {
  std::string list;
  for (const auto& child : children) list += (list.empty() ? "" : ", ") + child->output;
  return list.empty() ? "none" : list;
}

// The pid a status line names: "zeltran: wallpaper NAME (pid P) ...".
std::optional<pid_t> PidOfLine(std::string_view line) {
  const auto at = line.find(" (pid ");
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = line.data() + at + 6;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(first, line.data() + line.size(), pid);
  if (error != std::errc() || end == first) return std::nullopt;
  return pid;
}

// Status requests: the children are asked all at once (SIGUSR1) and answer
// on the pipe within kStatusTime; whoever asked meanwhile gets that round's
// answers. SIGUSR1 to the parent asks too, and its answers go to standard
// output as they come, as the children's own lines did before there was a
// parent.
class StatusDesk {
 public:
  explicit StatusDesk(int read_fd) : read_fd_(read_fd) {}

  int fd() const { return read_fd_; }

  // `request` null: asked by SIGUSR1. `output` empty: every monitor.
  void Ask(Supervisor& supervisor, std::unique_ptr<ControlRequest> request, std::string output) {
    if (!deadline_) {
      asked_ = supervisor.running();
      answers_.clear();
      for (const pid_t pid : asked_) kill(pid, SIGUSR1);
      deadline_ = SteadyClock::now() + kStatusTime;
    }
    if (request) {
      askers_.push_back({std::move(request), std::move(output)});
    } else {
      to_stdout_ = true;
    }
  }

  // Takes the lines that arrived on the pipe.
  void Read() {
    for (;;) {
      char chunk[4096];
      const ssize_t n = read(read_fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      received_.append(chunk, static_cast<std::size_t>(n));
    }
    for (auto end = received_.find('\n'); end != std::string::npos; end = received_.find('\n')) {
      const std::string line = received_.substr(0, end + 1);
      received_.erase(0, end + 1);
      const std::optional<pid_t> pid = PidOfLine(line);
      if (!deadline_ || !pid || std::find(asked_.begin(), asked_.end(), *pid) == asked_.end()) {
        continue;  // late, or not asked
      }
      answers_[*pid] = line;
      if (to_stdout_) {
        [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
      }
    }
  }

  std::optional<SteadyClock::time_point> deadline() const { return deadline_; }

  // Answers everyone once every child asked has answered (or died), or the
  // time is up.
  void Finish(const Supervisor& supervisor, const std::string& heading) {
    if (!deadline_) return;
    const auto& running = supervisor.running();
    const bool all = std::all_of(asked_.begin(), asked_.end(), [&](pid_t pid) {
      return answers_.count(pid) > 0 ||
             std::find(running.begin(), running.end(), pid) == running.end();
    });
    if (!all && SteadyClock::now() < *deadline_) return;
    const auto now = SteadyClock::now();
    for (Asker& asker : askers_) {
      std::string text = heading;
      for (const auto& child : supervisor.children()) {
        if (!asker.output.empty() && child->output != asker.output) continue;
        const auto answer = answers_.find(child->pid);
        if (child->pid != 0 && answer != answers_.end()) {
          text += answer->second;
        } else if (child->pid != 0) {
          text += "zeltran: wallpaper " + child->output + " (pid " + std::to_string(child->pid) +
                  "): no answer\n";
        } else if (child->restart_at) {
          const auto wait = std::chrono::ceil<std::chrono::seconds>(*child->restart_at - now);
          text += "zeltran: wallpaper " + child->output + ": starting again in " +
                  std::to_string(std::max<std::int64_t>(wait.count(), 0)) + " s\n";
        } else {
          text += "zeltran: wallpaper " + child->output + ": not running\n";
        }
      }
      asker.request->Answer(kExitOk, text);
    }
    askers_.clear();
    to_stdout_ = false;
    deadline_.reset();
  }

 private:
  struct Asker {
    std::unique_ptr<ControlRequest> request;
    std::string output;
  };
  int read_fd_;
  std::string received_;
  std::optional<SteadyClock::time_point> deadline_;  // of the round under way
  std::vector<pid_t> asked_;
  std::map<pid_t, std::string> answers_;
  std::vector<Asker> askers_;
  bool to_stdout_ = false;
};

// What a request asks for, and of which monitor.
struct Request {
  std::string verb;
  std::string output;
};

Request ParseRequest(const std::string& line) {
  const auto space = line.find(' ');
  if (space == std::string::npos) return {line, ""};
  return {line.substr(0, space), line.substr(space + 1)};
}

// The pipe the children's status lines come through: the read end is the
// parent's alone, the write end is inherited.
struct StatusPipe {
  StatusPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw WallpaperError(std::string("cannot make the wallpaper's status pipe: ") +
                           std::strerror(errno));
    }
    read_fd = ends[0];
    write_fd = ends[1];
    // The children's writes block: a line is short, and written whole.
    fcntl(write_fd, F_SETFL, 0);
    fcntl(write_fd, F_SETFD, 0);
  }
  ~StatusPipe() {
    close(read_fd);
    close(write_fd);
  }
  StatusPipe(const StatusPipe&) = delete;
  StatusPipe& operator=(const StatusPipe&) = delete;
  int read_fd = -1;
  int write_fd = -1;
};

// One line for a name held by someone else, and how to end them.
void SayHeld(const LockHolder& holder, const WallpaperDisplay& display, const std::string& output) {
  const std::string what = output.empty() ? "a wallpaper" : "a wallpaper of " + output + " alone";
  if (holder.pid == 0) {
    std::fprintf(stderr, "zeltran: %s already runs on %s\n", what.c_str(),
                 display.description.c_str());
  } else if (output.empty()) {
    std::fprintf(stderr,
                 "zeltran: %s already runs on %s: pid %d, %s (zeltran --wallpaper --stop ends "
                 "it)\n",
                 what.c_str(), display.description.c_str(), static_cast<int>(holder.pid),
                 holder.command_line.c_str());
  } else {
    std::fprintf(stderr, "zeltran: %s already runs on %s: pid %d, %s (kill %d ends it)\n",
                 what.c_str(), display.description.c_str(), static_cast<int>(holder.pid),
                 holder.command_line.c_str(), static_cast<int>(holder.pid));
  }
}

std::vector<std::string> WaylandOutputNames(const WaylandDisplay& display) {
  std::vector<std::string> names;
  for (const WaylandOutput* output : display.ReadyOutputs()) names.push_back(output->name);
  return names;
}

std::vector<std::string> X11MonitorNames(const X11Connection& connection) {
  std::vector<std::string> names;
  for (const X11Monitor& monitor : connection.Monitors()) names.push_back(monitor.name);
  return names;
}

}  // namespace

bool StartedBySupervisor() {
  const char* parent = std::getenv("ZELTRAN_WALLPAPER_PARENT");
  if (parent == nullptr) return false;
  long pid = 0;
  const auto [end, error] = std::from_chars(parent, parent + std::strlen(parent), pid);
  return error == std::errc() && *end == '\0' && pid == static_cast<long>(getppid());
}

int StatusLineFd() {
  const char* text = std::getenv("ZELTRAN_WALLPAPER_STATUS");
  if (text == nullptr || !StartedBySupervisor()) return STDOUT_FILENO;
  int fd = -1;
  const auto [end, error] = std::from_chars(text, text + std::strlen(text), fd);
  struct stat info {};
  if (error != std::errc() || *end != '\0' || fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
    return STDOUT_FILENO;
  }
  return fd;
}

std::optional<WallpaperLock> TakeLoneMonitorLock(const std::string& output) {
  const std::optional<WallpaperDisplay> display = CurrentWallpaperDisplay();
  if (!display) return std::nullopt;  // the monitor's process says why
  try {
    if (const std::optional<LockHolder> whole = FindLockHolder(WallpaperLockName(*display))) {
      SayHeld(*whole, *display, "");
      return std::nullopt;
    }
    auto taken = WallpaperLock::Take(WallpaperLockName(*display, output));
    if (auto* holder = std::get_if<LockHolder>(&taken)) {
      SayHeld(*holder, *display, output);
      return std::nullopt;
    }
    return std::move(std::get<WallpaperLock>(taken));
  } catch (const WallpaperError& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
    return std::nullopt;
  }
}

int RunWallpaperSupervisor(const std::vector<std::string>& arguments) {
  std::optional<SignalWatch> signals;
  std::unique_ptr<WaylandDisplay> wayland;
  std::unique_ptr<X11Connection> x11;
  std::optional<WallpaperLock> lock;
  std::optional<StatusPipe> status_pipe;
  std::optional<WallpaperDisplay> display;
  try {
    signals.emplace(HandledSignals());
    const char* wayland_name = std::getenv("WAYLAND_DISPLAY");
    if (wayland_name != nullptr && wayland_name[0] != '\0') {
      wayland = std::make_unique<WaylandDisplay>();
    } else {
      x11 = std::make_unique<X11Connection>();
      x11->WatchMonitors();
    }
    // One wallpaper a display: a second one says who draws there.
    display = CurrentWallpaperDisplay();
    if (!display) throw WallpaperError("no display available");
    auto taken = WallpaperLock::Take(WallpaperLockName(*display));
    if (auto* holder = std::get_if<LockHolder>(&taken)) {
      SayHeld(*holder, *display, "");
      return kExitError;
    }
    lock.emplace(std::move(std::get<WallpaperLock>(taken)));
    for (const std::string& output :
         wayland ? WaylandOutputNames(*wayland) : X11MonitorNames(*x11)) {
      if (const auto alone = FindLockHolder(WallpaperLockName(*display, output))) {
        SayHeld(*alone, *display, output);
        return kExitError;
      }
    }
    status_pipe.emplace();
  } catch (const WallpaperError& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
    return kExitError;
  }

  int exit_code = kExitOk;
  {
    Supervisor supervisor(arguments, status_pipe->write_fd);
    StatusDesk status(status_pipe->read_fd);
    std::vector<std::unique_ptr<ControlRequest>> requests;  // being read
    X11Connection::SetGoneHook(EndChildrenNow);
    std::uint64_t seen_version = 0;
    supervisor.Follow(wayland ? WaylandOutputNames(*wayland) : X11MonitorNames(*x11));
    if (wayland) seen_version = wayland->outputs_version();
    bool running = true;
    const auto heading = [&] {
      const std::size_t count = supervisor.children().size();
      return "zeltran: the wallpaper (pid " + std::to_string(getpid()) + ") on " +
             display->description + ": " + std::to_string(count) +
             (count == 1 ? " monitor\n" : " monitors\n");
    };
    // A whole request line: answered now, or (a status) once the children have.
    const auto handle = [&](std::unique_ptr<ControlRequest> request, const std::string& line) {
      const Request asked = ParseRequest(line);
      const auto& children = supervisor.children();
      const bool known = asked.output.empty() ||
                         std::any_of(children.begin(), children.end(), [&](const auto& child) {
                           return child->output == asked.output;
                         });
      if (asked.verb == kStopRequest && asked.output.empty()) {
        request->Answer(kExitOk, "");
        running = false;
      } else if (asked.verb != kStatusRequest && asked.verb != kNextSceneRequest) {
        request->Answer(kExitUsage, "zeltran: the wallpaper takes no such request: " + line + "\n");
      } else if (!known) {
        request->Answer(kExitError, "zeltran: the wallpaper on " + display->description +
                                        " has no monitor " + asked.output +
                                        " (its monitors: " + MonitorList(children) + ")\n");
      } else if (asked.verb == kStatusRequest) {
        status.Ask(supervisor, std::move(request), asked.output);
      } else {
        for (const auto& child : children) {
          if (child->pid != 0 && (asked.output.empty() || child->output == asked.output)) {
            kill(child->pid, SIGUSR2);
          }
        }
        request->Answer(kExitOk, "");
      }
    };
    while (running) {
      // Asleep until a restart is due, a status round or a request is out
      // of time, or something arrives.
      std::optional<SteadyClock::time_point> wake_at = supervisor.RestartDue();
      const auto earliest = [&wake_at](std::optional<SteadyClock::time_point> at) {
        if (at && (!wake_at || *at < *wake_at)) wake_at = at;
      };
      earliest(status.deadline());
      for (const auto& request : requests) earliest(request->deadline());
      int timeout = -1;
      if (wake_at) {
        timeout = static_cast<int>(std::max<std::int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(*wake_at - SteadyClock::now()).count(),
            0));
      }
      if (wayland) wayland->Prepare();
      std::vector<pollfd> fds = {{signals->fd(), POLLIN, 0},
                                 {wayland ? wayland->fd() : x11->fd(), POLLIN, 0},
                                 {lock->fd(), POLLIN, 0},
                                 {status.fd(), POLLIN, 0}};
      for (const auto& request : requests) fds.push_back({request->fd(), POLLIN, 0});
      poll(fds.data(), fds.size(), timeout);

      while (const std::optional<int> signal = signals->Take()) {
        switch (*signal) {
          case SIGCHLD:
            supervisor.Reap();
            break;
          case SIGUSR1:
            status.Ask(supervisor, nullptr, "");
            break;
          default:
            running = false;
            break;
        }
      }
      // The compositor's connection is over: the session has ended, or it failed.
      const auto connection_ended = [&] {
        const std::string why = wayland->error();
        if (!why.empty()) {
          std::fprintf(stderr, "zeltran: the Wayland compositor ended the connection: %s\n",
                       why.c_str());
          exit_code = kExitError;
        }
        running = false;
      };
      if (wayland) {
        if (!wayland->Finish((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)) {
          connection_ended();
        } else if (wayland->outputs_version() != seen_version) {
          seen_version = wayland->outputs_version();
          supervisor.Follow(WaylandOutputNames(*wayland));
        }
      } else if ((fds[1].revents & POLLIN) != 0 && x11->TakeMonitorEvents()) {
        supervisor.Follow(X11MonitorNames(*x11));
      }
      // A child ended with 0: its monitor went, which the display may not
      // have told us yet, or the child was ended while its monitor stays.
      // The display's answer now says which.
      if (running && supervisor.TakeEnded()) {
        if (!wayland) {
          supervisor.Follow(X11MonitorNames(*x11));
        } else if (!wayland->Roundtrip()) {
          connection_ended();
        } else {
          seen_version = wayland->outputs_version();
          supervisor.Follow(WaylandOutputNames(*wayland));
        }
        if (running) supervisor.RestartEnded();
      }

      // Requests: new connections, lines that came, and those out of time.
      for (int fd = lock->Accept(); fd >= 0; fd = lock->Accept()) {
        requests.push_back(std::make_unique<ControlRequest>(fd));
      }
      const auto now = SteadyClock::now();
      for (auto it = requests.begin(); it != requests.end();) {
        std::optional<std::string> line = (*it)->Read();
        if (line) {
          std::unique_ptr<ControlRequest> request = std::move(*it);
          it = requests.erase(it);
          handle(std::move(request), *line);
        } else if ((*it)->answered() || now >= (*it)->deadline()) {
          it = requests.erase(it);
        } else {
          ++it;
        }
      }
      status.Read();
      status.Finish(supervisor, heading());
    }
    supervisor.EndAll();
    X11Connection::SetGoneHook(nullptr);
  }
  return exit_code;
}

}  // namespace zeltran
