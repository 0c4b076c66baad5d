// A small Wayland compositor on libwayland-server for the wallpaper's tests,
// which says to its clients whatever a test wants it to: wl_compositor,
// wl_shm (libwayland's own), the layer shell and outputs with the names,
// scales and layer-surface sizes the test gives, however absurd. It shows
// nothing; it keeps what its clients commit. It runs on a thread of its
// own; every call here may come from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zeltran::testing {

class HostileCompositor {
 public:
  // A buffer a client committed to a layer surface.
  struct Commit {
    pid_t client = 0;
    std::string output;
    int width = 0;
    int height = 0;
    int stride = 0;
    int scale = 1;  // the surface's buffer scale
  };

  // Listens on `folder`/wayland-hostile (the clients' XDG_RUNTIME_DIR and
  // WAYLAND_DISPLAY).
  explicit HostileCompositor(const std::filesystem::path& folder);
  ~HostileCompositor();
  HostileCompositor(const HostileCompositor&) = delete;
  HostileCompositor& operator=(const HostileCompositor&) = delete;

  bool running() const;
  std::vector<std::string> ClientEnvironment() const;

  // An output of that name and scale, whose layer surfaces are configured
  // to `width` x `height`.
  void AddOutput(const std::string& name, std::int32_t scale, std::uint32_t width,
                 std::uint32_t height);
  void RemoveOutput(const std::string& name);
  // Hides the output from the next client that connects, and removes it
  // once that client has gone: to that client, an output gone before it
  // connected; to the others, one that goes a moment later.
  void HideOutputFromNextClient(const std::string& name);
  // Configures the layer surfaces of the output anew.
  void Reconfigure(const std::string& name, std::uint32_t width, std::uint32_t height);

  std::vector<Commit> commits() const;
  // The clients connected so far (their pids), and whether each is still.
  std::vector<pid_t> clients() const;
  bool connected(pid_t client) const;

  struct State;  // the loop's, in the source file

 private:
  void Post(std::function<void(State&)> command);
  std::unique_ptr<State> state_;
};

}  // namespace zeltran::testing
