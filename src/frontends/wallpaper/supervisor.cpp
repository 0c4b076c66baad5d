#include "frontends/wallpaper/supervisor.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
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

void EndChildren(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) kill(pid, SIGTERM);
  const auto deadline = SteadyClock::now() + kEndingTime;
  for (const pid_t pid : pids) {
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

void EndChildrenNow() {
  if (live_children != nullptr) EndChildren(*live_children);
}

class Supervisor {
 public:
  explicit Supervisor(const std::vector<std::string>& arguments) : arguments_(arguments) {
    live_children = &pids_;
  }
  ~Supervisor() {
    EndAll();
    live_children = nullptr;
  }

  // Starts or ends children so that each of `outputs` has one.
  void Follow(const std::vector<std::string>& outputs) {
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
        child->restarts.push_back(now);
        Start(*child);
      } else if (!next || *child->restart_at < *next) {
        next = child->restart_at;
      }
    }
    return next;
  }

  void Signal(int signal) {
    for (const pid_t pid : pids_) kill(pid, signal);
  }

  void EndAll() {
    EndChildrenNow();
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
    // SIGUSR1 stays blocked into the child, which takes it through its
    // signalfd once it listens: a status request right after the start
    // must not end it.
    sigset_t status_only;
    sigemptyset(&status_only);
    sigaddset(&status_only, SIGUSR1);
    const sigset_t handled = HandledSignals();
    posix_spawnattr_setsigmask(&attributes, &status_only);
    posix_spawnattr_setsigdefault(&attributes, &handled);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The child ends with us, however we end (see EndWithParent).
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, kParentVariable, std::strlen(kParentVariable)) != 0) {
        environment.emplace_back(*entry);
      }
    }
    environment.push_back(std::string(kParentVariable) + std::to_string(getpid()));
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
  std::vector<std::unique_ptr<Child>> children_;
  std::vector<pid_t> pids_;
  bool ended_ = false;  // a child ended with 0, not yet looked into
};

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

std::vector<std::string> OwnArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

int RunWallpaperSupervisor() {
  const std::vector<std::string> arguments = OwnArguments();
  std::optional<SignalWatch> signals;
  std::unique_ptr<WaylandDisplay> wayland;
  std::unique_ptr<X11Connection> x11;
  try {
    signals.emplace(HandledSignals());
    const char* wayland_name = std::getenv("WAYLAND_DISPLAY");
    if (wayland_name != nullptr && wayland_name[0] != '\0') {
      wayland = std::make_unique<WaylandDisplay>();
    } else {
      x11 = std::make_unique<X11Connection>();
      x11->WatchMonitors();
    }
  } catch (const WallpaperError& error) {
    std::fprintf(stderr, "zeltran: %s\n", error.what());
    return kExitError;
  }

  int exit_code = kExitOk;
  {
    Supervisor supervisor(arguments);
    X11Connection::SetGoneHook(EndChildrenNow);
    std::uint64_t seen_version = 0;
    supervisor.Follow(wayland ? WaylandOutputNames(*wayland) : X11MonitorNames(*x11));
    if (wayland) seen_version = wayland->outputs_version();
    bool running = true;
    while (running) {
      const auto restart = supervisor.RestartDue();
      int timeout = -1;
      if (restart) {
        timeout = static_cast<int>(std::max<std::int64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(*restart - SteadyClock::now()).count(),
            0));
      }
      if (wayland) wayland->Prepare();
      pollfd fds[2] = {{signals->fd(), POLLIN, 0},
                       {wayland ? wayland->fd() : x11->fd(), POLLIN, 0}};
      poll(fds, 2, timeout);

      while (const std::optional<int> signal = signals->Take()) {
        switch (*signal) {
          case SIGCHLD:
            supervisor.Reap();
            break;
          case SIGUSR1:
            supervisor.Signal(SIGUSR1);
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
    }
    supervisor.EndAll();
    X11Connection::SetGoneHook(nullptr);
  }
  return exit_code;
}

}  // namespace zeltran
