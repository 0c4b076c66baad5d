/*
 * Claims and looks up the abstract socket that stands for a running wallpaper, and speaks a
 * one-line protocol over it from both ends. On the holder's side WallpaperLock::Take binds and
 * listens, Accept filters by user, and a ControlRequest gathers the line and sends the reply. On
 * the asking side AskWallpaper connects, sends its line and reads until the holder closes, so the
 * close marks the end of an answer. Both sides must derive the same name through
 * CurrentWallpaperDisplay and WallpaperLockName, or they do not find each other.
 */
#include "frontends/wallpaper/wallpaper_control.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "frontends/wallpaper/wallpaper_error.h"
#include "platform/exit_codes.h"

namespace zeltran {
namespace {

// The longest request line; anything longer is not one of ours.
constexpr std::size_t kLongestRequest = 256;
// Only recorded as deadline(): neither Read nor Answer checks it, so the loop that polls the
// connection has to.
constexpr auto kRequestTime = std::chrono::seconds(1);
// How long an asking program waits for the answer (a status waits for
// every monitor's, a second at most each round), and for a stop.
constexpr auto kAnswerTime = std::chrono::seconds(5);
constexpr auto kEndTime = std::chrono::seconds(10);

// Unset and empty look the same to callers, so an empty WAYLAND_DISPLAY falls through to DISPLAY.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// An abstract socket's address: a name after a NUL byte, no file.
socklen_t AbstractAddress(const std::string& name, sockaddr_un& address) {
  // The zeroing also supplies the NUL at sun_path[0] that makes the name abstract; the copy below
  // starts one byte later.
  address = {};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  // The length is part of an abstract name: 20 characters give the path's offset + 21. Passing
  // sizeof address instead would make the trailing zeros part of the name.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// The kernel records these credentials, not the peer's own words: for a connecting socket they are
// the listener's, for an accepted one the connecting process's.
std::optional<ucred> PeerOf(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials;
}

// The arguments in /proc end in NUL bytes, and the first is replaced by the plain program name:
// "/usr/bin/zeltran", "--wallpaper" becomes "zeltran --wallpaper". If the file cannot be read,
// "zeltran" alone is left.
std::string CommandLineOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string line = "zeltran";
  bool first = true;
  for (std::string argument; std::getline(file, argument, '\0');) {
    if (first) {
      first = false;
      continue;
    }
    line += ' ';
    line += argument;
  }
  return line;
}

// FNV-1a, 64 bits: a display's key too long for a socket's name.
std::string Digest(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

// Returns a blocking descriptor that the caller must close, or -1 whatever the reason for failing.
int Connect(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name, address);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<WallpaperDisplay> CurrentWallpaperDisplay() {
  const std::string wayland = Environment("WAYLAND_DISPLAY");
  if (!wayland.empty()) {
    std::string path = wayland;
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (path.front() != '/' && !runtime.empty()) path = runtime + "/" + wayland;
    return WallpaperDisplay{"wayland " + path, "the Wayland display " + wayland};
  }
  const std::string x11 = Environment("DISPLAY");
  if (x11.empty()) return std::nullopt;
  // host:number.screen, the screen 0 unless given; "unix" is the local host.
  std::string key = x11;
  // Different spellings of one display must give one key: ":0", "unix:0" and ":0.0" all become
  // ":0.0". The last colon is the one that counts, since a host may contain colons itself.
  if (const auto colon = key.rfind(':'); colon != std::string::npos) {
    std::string host = key.substr(0, colon);
    std::string number = key.substr(colon + 1);
    if (host == "unix") host.clear();
    if (number.find('.') == std::string::npos) number += ".0";
    key = host + ":" + number;
  }
  return WallpaperDisplay{"x11 " + key, "the X display " + x11};
}

// The effective user id keeps two users on one display apart. For user 1000 the prefix takes 23
// bytes, so a display and output of more than 84 are replaced by their 16-digit digest, which
// AbstractAddress then need not cut.
std::string WallpaperLockName(const WallpaperDisplay& display, const std::string& output) {
  std::string what = display.key;
  if (!output.empty()) what += " output " + output;
  const std::string prefix = "zeltran-wallpaper " + std::to_string(geteuid()) + " ";
  // An abstract name has 107 bytes.
  if (prefix.size() + what.size() > sizeof(sockaddr_un{}.sun_path) - 1) what = Digest(what);
  return prefix + what;
}

// The probe is a real connection closed without a request, which the holder's Read sees as end of
// file.
std::optional<LockHolder> FindLockHolder(const std::string& name) {
  const int fd = Connect(name);
  if (fd < 0) return std::nullopt;
  const std::optional<ucred> peer = PeerOf(fd);
  close(fd);
  if (!peer) return std::nullopt;
  return LockHolder{peer->pid, CommandLineOf(peer->pid)};
}

std::variant<WallpaperLock, LockHolder> WallpaperLock::Take(const std::string& name) {
  // Twice: a holder that ends between our bind and our look frees it.
  for (int attempt = 0;; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      throw WallpaperError(std::string("cannot make the wallpaper's socket: ") +
                           std::strerror(errno));
    }
    sockaddr_un address;
    const socklen_t length = AbstractAddress(name, address);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0) {
      return WallpaperLock(fd);
    }
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close(fd);
    if (error != EADDRINUSE) {
      throw WallpaperError(std::string("cannot make the wallpaper's socket: ") +
                           std::strerror(error));
    }
    if (std::optional<LockHolder> holder = FindLockHolder(name)) return *holder;
    // The name was in use twice, yet nobody could be identified: the caller gets pid 0 and an
    // empty command line, which still means the lock was not taken.
    if (attempt == 1) return LockHolder{};
  }
}

WallpaperLock::~WallpaperLock() {
  if (fd_ >= 0) close(fd_);
}

// The source gives up the descriptor; otherwise its destructor would close the socket and free the
// name under the new owner.
WallpaperLock::WallpaperLock(WallpaperLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

int WallpaperLock::Accept() const {
  const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return -1;
  const std::optional<ucred> peer = PeerOf(fd);
  if (!peer || (peer->uid != geteuid() && peer->uid != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

ControlRequest::ControlRequest(int fd) : fd_(fd), deadline_(Clock::now() + kRequestTime) {}

ControlRequest::~ControlRequest() {
  if (fd_ >= 0) close(fd_);
}

// Drains the socket until it would block, keeping partial input between calls: "sta", then
// "tus\n", returns "status". A nullopt may also mean the connection is finished, which answered()
// tells. End of file drops even a whole line, so an asker must keep its sending side open until
// answered.
std::optional<std::string> ControlRequest::Read() {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    char chunk[kLongestRequest];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // Gone before asking (a second wallpaper looking who holds the name).
      close(fd_);
      fd_ = -1;
      return std::nullopt;
    }
    received_.append(chunk, static_cast<std::size_t>(n));
    if (received_.size() > kLongestRequest) {
      Answer(kExitUsage, "zeltran: the wallpaper takes no such request\n");
      return std::nullopt;
    }
  }
  const auto end = received_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  return received_.substr(0, end);
}

void ControlRequest::Answer(int exit_code, const std::string& text) {
  // Makes a second answer, or one after Read closed the connection, do nothing.
  if (fd_ < 0) return;
  const std::string answer = std::to_string(exit_code) + "\n" + text;
  // A few lines: the socket's buffer takes them at once; an asker that
  // does not read loses them.
  std::size_t sent = 0;
  while (sent < answer.size()) {
    // Without MSG_NOSIGNAL, an asker that has already gone would raise SIGPIPE and end the
    // wallpaper.
    const ssize_t n = send(fd_, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  close(fd_);
  fd_ = -1;
}

int AskWallpaper(const std::string& request, bool wait_for_end) {
  const std::optional<WallpaperDisplay> display = CurrentWallpaperDisplay();
  if (!display) {
    std::fprintf(stderr,
                 "zeltran: no display available (neither WAYLAND_DISPLAY nor DISPLAY is set)\n");
    return kExitError;
  }
  const std::string name = WallpaperLockName(*display);
  const int fd = Connect(name);
  if (fd < 0) {
    std::fprintf(stderr, "zeltran: no wallpaper runs on %s\n", display->description.c_str());
    return kExitError;
  }
  timeval timeout{};
  timeout.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kAnswerTime).count();
  // The limit applies to each recv, not to the whole answer; when it expires, recv fails and the
  // loop ends with what has arrived.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const std::string line = request + "\n";
  std::string answer;
  if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    for (;;) {
      char chunk[4096];
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  const auto end = answer.find('\n');
  int exit_code = -1;
  if (end != std::string::npos) {
    // The whole first line must be a number: "0" is accepted, "0x" leaves characters over and
    // counts as no answer.
    const auto [last, error] = std::from_chars(answer.data(), answer.data() + end, exit_code);
    if (error != std::errc() || last != answer.data() + end) exit_code = -1;
  }
  if (exit_code < 0) {
    std::fprintf(stderr, "zeltran: the wallpaper on %s did not answer\n",
                 display->description.c_str());
    return kExitError;
  }
  // A newline was found if this is reached, since without one exit_code stays -1 and the function
  // has returned.
  const std::string text = answer.substr(end + 1);
  std::fputs(text.c_str(), exit_code == kExitOk ? stdout : stderr);
  if (exit_code != kExitOk || !wait_for_end) return exit_code;
  const auto deadline = std::chrono::steady_clock::now() + kEndTime;
  // The holder answers before it ends, so the name is probed every 20 ms until nobody holds it.
  while (FindLockHolder(name)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "zeltran: the wallpaper on %s has not ended\n",
                   display->description.c_str());
      return kExitError;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return kExitOk;
}

}  // namespace zeltran
