// An X server of a test's own and the pixels it holds: what the tests of
// the window, the embedded front end and the X11 wallpaper share. Include it
// after the project's headers: Xlib's macros (None, Bool, Status) would
// break them.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/geometry.h"
#include "process_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zeltran::testing {

// The test's environment with some variables replaced (value) or removed
// (nullopt).
inline std::vector<std::string> Environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> result;
  // The desktop libraries that SDL loads (D-Bus, Mesa) keep allocations for
  // the life of the process, which LeakSanitizer would report as the window's
  // exit; leaks of our own code are checked by the headless tests and the soak.
  std::string asan_options = "detect_leaks=0";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    if (name == "ASAN_OPTIONS") {
      asan_options = std::string(text.substr(name.size() + 1)) + ":detect_leaks=0";
    } else if (changes.count(name) == 0) {
      result.emplace_back(text);
    }
  }
  if (changes.count("ASAN_OPTIONS") == 0) result.push_back("ASAN_OPTIONS=" + asan_options);
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// An X server of its own, gone when this goes. The server picks a free
// display number itself (-displayfd) and reports it once it accepts clients:
// tests that chose numbers themselves could pick the same one at once, and
// the loser's server then removes the winner's socket on its way out.
// `runner` starts the server (as `unshare --ipc`), `options` are Xvfb's own
// (as `-extension MIT-SHM`); its one screen is `screen` at 24 bits a pixel.
class XvfbServer {
 public:
  explicit XvfbServer(const std::vector<std::string>& runner = {},
                      const std::vector<std::string>& options = {},
                      PixelSize screen = {1280, 1024}) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), runner.begin(), runner.end());
    argv.insert(argv.end(),
                {"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                 std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24",
                 "-nolisten", "tcp",
                 // Without it the server resets whenever its last
                 // client leaves, as each xdotool that looks for
                 // the window before the program has connected
                 // does, and a reset refuses or drops a client
                 // coming in at that moment.
                 "-noreset"});
    argv.insert(argv.end(), options.begin(), options.end());
    server_ = std::make_unique<ChildProcess>(argv, Environment({}), std::filesystem::path(),
                                             std::filesystem::path());
    close(pipe_fds[1]);
    std::string number;
    pollfd ready{pipe_fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&ready, 1, 10'000) == 1 && read(pipe_fds[0], &c, 1) == 1 && c != '\n') {
      number.push_back(c);
    }
    close(pipe_fds[0]);
    if (number.empty() || !server_->Running()) {
      server_.reset();
      return;
    }
    display_ = ":" + number;
  }
  ~XvfbServer() { Kill(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return server_ != nullptr; }
  const std::string& display() const { return display_; }
  // Ends the server. Its files are left alone: after SIGTERM it removes them
  // itself, and after SIGKILL the next server reclaims the stale lock, while
  // removing them here could take the display from a server that has just
  // reclaimed the number.
  void Kill(int signal_number = SIGTERM) {
    if (!server_) return;
    server_->Signal(signal_number);
    if (!server_->WaitForExit(std::chrono::seconds(5))) {
      server_->Signal(SIGKILL);
      server_->WaitForExit(std::chrono::seconds(5));
    }
    server_.reset();
  }
  CommandResult Query(const std::string& xdotool_arguments) const {
    return RunCommand("DISPLAY=" + display_ + " xdotool " + xdotool_arguments,
                      TrailingNewlines::kDrop);
  }
  // SIGSTOP and SIGCONT: a server that stops answering for a while.
  void Signal(int signal_number) const {
    if (server_) server_->Signal(signal_number);
  }

 private:
  std::string display_;
  std::unique_ptr<ChildProcess> server_;
};

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t At(int x, int y) const {
    const std::size_t i = 3 * static_cast<std::size_t>(y * width + x);
    return static_cast<std::uint32_t>(rgb[i]) << 16 | static_cast<std::uint32_t>(rgb[i + 1]) << 8 |
           rgb[i + 2];
  }
};

// The top left `width` x `height` pixels of `drawable` as the X server holds
// them (24-bit TrueColor), read with XGetImage: it neither grabs the server
// nor waits for events, so it cannot deadlock with a client that is waiting
// for the server (ImageMagick's import could). Nullopt where the server has
// none to give (a window that is not shown, or has gone).
inline std::optional<RgbImage> GrabImage(Display* display, Drawable drawable, int width,
                                         int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  XImage* image = XGetImage(display, drawable, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  RgbImage rgb{width, height, {}};
  rgb.rgb.reserve(3 * static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      rgb.rgb.push_back(static_cast<std::uint8_t>(pixel >> 16));
      rgb.rgb.push_back(static_cast<std::uint8_t>(pixel >> 8));
      rgb.rgb.push_back(static_cast<std::uint8_t>(pixel));
    }
  }
  XDestroyImage(image);
  return rgb;
}

// The whole window's pixels (the root window's: the screen's), or nullopt
// once it has gone.
inline std::optional<RgbImage> GrabWindow(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  return GrabImage(display, window, attributes.width, attributes.height);
}

}  // namespace zeltran::testing
