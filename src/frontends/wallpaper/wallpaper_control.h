// The running wallpaper's one place on its display, which is at once its
// lock and the way to talk to it: a listening socket in Linux's abstract
// namespace, named after the user and the display (the Wayland socket's
// path, or the X display), so that it goes with the process that holds it,
// however that ends, and a stale lock cannot be. A second wallpaper on the
// same display finds the name taken and names the process that holds it
// (its pid and command line, from the socket's peer credentials); a
// wallpaper of one monitor alone (--output NAME, started by a person) holds
// a name of that monitor's, and also stays off a display whose every
// monitor a wallpaper draws.
//
// The requests (`zeltran --wallpaper --status`, `--next-scene`, `--stop`)
// are one line each on a connection to the display's wallpaper, which
// answers with a line holding the exit code the asking program ends with,
// then the text it prints (on standard output for 0, else on standard
// error), and closes the connection. Only the user that runs the wallpaper
// (or root) is answered.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace zeltran {

// The display a wallpaper started now draws on.
struct WallpaperDisplay {
  std::string key;          // what tells displays apart: "wayland /run/user/1000/wayland-1"
  std::string description;  // for messages: "the Wayland display wayland-1"
};
// From WAYLAND_DISPLAY (with XDG_RUNTIME_DIR), else DISPLAY, as the
// wallpaper chooses between them; nullopt when neither is set.
std::optional<WallpaperDisplay> CurrentWallpaperDisplay();

// The name of the display's wallpaper, or (with `output`) of a wallpaper of
// that monitor alone.
std::string WallpaperLockName(const WallpaperDisplay& display, const std::string& output = "");

// The process holding a name.
struct LockHolder {
  pid_t pid = 0;
  std::string command_line;  // as it was started, without the program's name
};

// Who holds `name`, if anyone does.
std::optional<LockHolder> FindLockHolder(const std::string& name);

// The held name: its listening socket, for the holder's poll loop.
class WallpaperLock {
 public:
  // Takes `name`, or says who holds it. Throws WallpaperError when no
  // socket can be made.
  static std::variant<WallpaperLock, LockHolder> Take(const std::string& name);
  ~WallpaperLock();
  WallpaperLock(WallpaperLock&& other) noexcept;
  WallpaperLock& operator=(WallpaperLock&&) = delete;
  WallpaperLock(const WallpaperLock&) = delete;
  WallpaperLock& operator=(const WallpaperLock&) = delete;

  int fd() const { return fd_; }
  // A connection waiting to be taken, from this user or root, non-blocking;
  // -1 when none is (or it came from another user, and was closed).
  int Accept() const;

 private:
  explicit WallpaperLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// One request's connection on the holder's side: the line that asks, read
// as it comes, and the answer, sent once.
class ControlRequest {
 public:
  using Clock = std::chrono::steady_clock;
  // Takes `fd` (from Accept); a request must come within a second.
  explicit ControlRequest(int fd);
  ~ControlRequest();
  ControlRequest(const ControlRequest&) = delete;
  ControlRequest& operator=(const ControlRequest&) = delete;

  int fd() const { return fd_; }
  // Reads what arrived (call when fd() is readable). Returns the request
  // once its line is whole; nullopt before.
  std::optional<std::string> Read();
  // Sends the answer and closes the connection.
  void Answer(int exit_code, const std::string& text);
  bool answered() const { return fd_ < 0; }
  Clock::time_point deadline() const { return deadline_; }

 private:
  int fd_ = -1;
  std::string received_;
  Clock::time_point deadline_;
};

// Sends `request` to the display's wallpaper and prints its answer; returns
// the exit code to end with: the answer's, or 1 with one line on stderr
// when no wallpaper runs on the display. With `wait_for_end` (a stop), waits
// until the wallpaper has ended.
int AskWallpaper(const std::string& request, bool wait_for_end = false);

}  // namespace zeltran
