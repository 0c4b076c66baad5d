// What the tests of the real binary use to start and watch processes: a
// shell command's output, a child process killed and reaped when it goes,
// waiting on a condition, and quoting for the shell.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zeltran::testing {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `text` as one word for sh.
inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

inline bool ToolInstalled(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// stdout of a shell command (stderr dropped), and whether it succeeded.
struct CommandResult {
  bool ok = false;
  std::string output;
};
enum class TrailingNewlines { kKeep, kDrop };
inline CommandResult RunCommand(const std::string& command,
                                TrailingNewlines newlines = TrailingNewlines::kKeep) {
  CommandResult result;
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.ok = pclose(pipe) == 0;
  if (newlines == TrailingNewlines::kDrop) {
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
  }
  return result;
}

// The state letter /proc gives process `pid` ('R', 'S', 'T' when stopped,
// 'Z' when ended and not yet reaped); '\0' when there is no such process.
inline char ProcessState(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');  // the name may hold anything
  return name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : '\0';
}

// Whether `done` came true within `timeout`, looking every 20 ms.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A child process, killed and reaped when this goes if it is still running.
// It starts in `folder` (or where we are); its standard input is /dev/null,
// its standard error and output go to files written anew (or /dev/null).
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::filesystem::path& folder = {},
               const std::filesystem::path& stderr_path = {},
               const std::filesystem::path& stdout_path = {}) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null_fd = open("/dev/null", O_RDWR);
      const auto output = [null_fd](const std::filesystem::path& path) {
        return path.empty() ? null_fd : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      };
      dup2(null_fd, STDIN_FILENO);
      dup2(output(stdout_path), STDOUT_FILENO);
      dup2(output(stderr_path), STDERR_FILENO);
      if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
  }
  ~ChildProcess() {
    if (!exit_code_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number) const { kill(pid_, signal_number); }

  // The exit code (128 + n when killed by signal n), or nullopt if the
  // process is still running after `timeout`.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_code_) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return exit_code_;
  }
  bool Running() { return !WaitForExit(std::chrono::milliseconds(0)); }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace zeltran::testing
