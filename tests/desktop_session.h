// A real desktop shell for a test, headless: GNOME's or KDE Plasma's
// (KWin), run by desktop_session.py (which says how) as nobody when we are
// root, with its screenshots and, on GNOME, its window list.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"
#include "wallpaper_support.h"

namespace zeltran::testing {

inline const char* const kDesktopSession = ZELTRAN_SOURCE_DIR "/tests/desktop_session.py";
inline const char* const kPython = "/usr/bin/python3";

class DesktopSession {
 public:
  enum class Shell { kGnome, kKwin };

  // Whether the shell and what the harness needs (python3-gi) are here.
  static bool Testable(Shell shell) {
    return ToolInstalled(shell == Shell::kGnome ? "gnome-shell" : "kwin_wayland") &&
           RunCommand(std::string(kPython) + " -c 'from gi.repository import Gio'").ok;
  }

  // Starts the shell with the harness's `arguments` (--monitor WxH ... on
  // GNOME, --size WxH --outputs N on KWin) and waits until it is ready;
  // `prepare` first fills the session's home folder.
  DesktopSession(Shell shell, const std::vector<std::string>& arguments,
                 const std::function<void(const fs::path&)>& prepare = {}) {
    if (folder_.path().empty()) return;
    if (prepare) prepare(folder_.path());
    std::vector<std::string> argv{kPython, kDesktopSession,
                                  shell == Shell::kGnome ? "gnome" : "kwin",
                                  folder_.path().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (shell == Shell::kGnome) argv.insert(argv.end(), {"--shim", ZELTRAN_DESKTOP_SESSION_SHIM});
    harness_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{"PATH=/usr/bin:/bin"},
                                              fs::path(), folder_.path() / "harness.log");
    ready_ = WaitUntil(
                 [&] { return fs::exists(folder_.path() / "session.env") || !harness_->Running(); },
                 90s) &&
             fs::exists(folder_.path() / "session.env");
  }
  ~DesktopSession() {
    if (!harness_) return;
    harness_->Signal(SIGTERM);
    if (!harness_->WaitForExit(30s)) harness_->Signal(SIGKILL);
  }
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool ready() const { return ready_; }
  const fs::path& folder() const { return folder_.path(); }
  // What went wrong, when it did: the harness's and the shell's words.
  std::string Log() const {
    return ReadFile(folder_.path() / "harness.log") + ReadFile(folder_.path() / "shell.log");
  }

  // What a client of the shell gets.
  std::vector<std::string> ClientEnvironment() const {
    const std::string folder = folder_.path().string();
    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + folder,
                                         "XDG_RUNTIME_DIR=" + folder,
                                         "ASAN_OPTIONS=detect_leaks=0"};
    std::istringstream lines(ReadFile(folder_.path() / "session.env"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) environment.push_back(line);
    }
    return environment;
  }

  // A screenshot as the shell composes it: GNOME's whole stage, or one
  // KWin output's; kept in the build's wallpaper_shots/ to look at, unless
  // it is one of many taken while waiting.
  enum class Keep { kYes, kNo };
  std::optional<Image> Shot(const std::string& output = "", Keep keep = Keep::kYes) const {
    const fs::path path =
        folder_.path() / (output.empty() ? "shot.png" : "shot-" + output + ".png");
    std::vector<std::string> argv{kPython, kDesktopSession, "shot", folder_.path().string(),
                                  path.string()};
    if (!output.empty()) {
      argv.push_back("--output");
      argv.push_back(output);
    }
    if (!Run(argv, {"PATH=/usr/bin:/bin"})) return std::nullopt;
    if (keep == Keep::kYes) KeepShot(path);
    return ReadPng(path, false);
  }

  // GNOME: the windows its window list, dash and Alt-Tab show, a line each
  // (app id, title, wm class, between tabs).
  std::optional<std::string> Windows() const {
    return Run({kPython, kDesktopSession, "windows", folder_.path().string()},
               {"PATH=/usr/bin:/bin"});
  }

  // GNOME: only the monitors `connectors` on, side by side in that order.
  bool Monitors(const std::vector<std::string>& connectors) const {
    std::vector<std::string> argv{kPython, kDesktopSession, "monitors", folder_.path().string()};
    argv.insert(argv.end(), connectors.begin(), connectors.end());
    return Run(argv, {"PATH=/usr/bin:/bin"}).has_value();
  }

  // GNOME, started with --shield: the screen shield up (blank) or gone,
  // once the shell says it is.
  bool Shield(bool up) const {
    return Run({kPython, kDesktopSession, "shield", folder_.path().string(), up ? "on" : "off"},
               {"PATH=/usr/bin:/bin"})
        .has_value();
  }

 private:
  UserFolder folder_;
  std::unique_ptr<ChildProcess> harness_;
  bool ready_ = false;
};

}  // namespace zeltran::testing
