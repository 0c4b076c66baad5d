/*
 * Runs a small Wayland server on a thread inside the test process and changes its outputs under
 * connected clients: they appear, vanish, resize or stay hidden from one client. The public calls
 * don't touch Wayland objects themselves; each queues a function and writes to an eventfd, and the
 * display's event loop runs the queue in order on its own thread. Clients' requests arrive on that
 * same loop, where each shared-memory buffer they commit is recorded and released at once. Records
 * go back to the test through vectors under a mutex, which the accessors copy out. Outputs and
 * surfaces have no lock, so they may be touched only on the loop's thread, or before it starts and
 * after it is joined.
 */
#include "hostile_compositor.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "wlr-layer-shell-unstable-v1-server-protocol.h"

namespace zeltran::testing {
namespace {

// Used both for the socket that is bound and for the WAYLAND_DISPLAY handed to clients; the two
// must agree or no client finds the server.
constexpr const char* kSocketName = "wayland-hostile";

}  // namespace

struct HostileCompositor::State {
  // Globals and client resources hold raw pointers to an Output, so it has to stay at one address
  // and is marked removed rather than erased.
  struct Output {
    std::string name;
    std::int32_t scale = 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    wl_global* global = nullptr;
    // A one-shot request: the next client to connect clears it and is stored in hidden_from, which
    // is what the global filter compares.
    bool hide_from_next_client = false;
    wl_client* hidden_from = nullptr;
    bool removed = false;  // kept: clients' resources may still name it
  };
  struct Surface {
    State* state = nullptr;
    wl_resource* resource = nullptr;
    wl_resource* pending_buffer = nullptr;  // attached, not yet committed
    std::vector<wl_resource*> frames;       // asked for since the last commit
    std::int32_t scale = 1;
    wl_resource* layer_surface = nullptr;
    // A name and not a pointer: it outlives the output, so commits made after a removal still say
    // where the surface was placed.
    std::string output;
    // Set when a configure event is sent, not when the client acknowledges it.
    bool configured = false;
  };

  std::filesystem::path folder;
  wl_display* display = nullptr;
  wl_event_source* command_source = nullptr;
  int command_fd = -1;
  std::thread thread;
  // Has to be a member of State: ClientCreated works back from this listener's address to the
  // State around it.
  wl_listener client_created{};

  mutable std::mutex mutex;  // guards what follows
  // Filled by Post on any thread and emptied by the loop, oldest first.
  std::deque<std::function<void(State&)>> commands;
  std::vector<Commit> commits;
  std::vector<pid_t> clients;
  // Pids are only ever appended here and in clients, so both keep the whole history of the run.
  std::vector<pid_t> gone;

  // The loop's own (its thread only).
  std::list<Output> outputs;
  // A list, because each wl_surface resource keeps a pointer to its element, and adding or
  // removing other surfaces must not move it.
  std::list<Surface> surfaces;
  std::uint32_t serial = 1;

  // Skips removed outputs, so a name can be used again: after a removal and a new AddOutput with
  // the same name, the new output is found.
  Output* FindOutput(const std::string& name) {
    for (Output& output : outputs) {
      if (output.name == name && !output.removed) return &output;
    }
    return nullptr;
  }
  // Gives null for a null resource and for an output already removed, which a client can still
  // name through a resource it bound earlier.
  Output* OutputOf(wl_resource* output_resource) {
    if (output_resource == nullptr) return nullptr;
    auto* output = static_cast<Output*>(wl_resource_get_user_data(output_resource));
    return output != nullptr && !output->removed ? output : nullptr;
  }
  // Sends the output's current size with a fresh serial, whatever size the client asked for. Does
  // nothing when the output is gone or the surface has no layer surface; configured then stays as
  // it was, so a later first commit tries again.
  void Configure(Surface& surface) {
    Output* output = FindOutput(surface.output);
    if (output == nullptr || surface.layer_surface == nullptr) return;
    zwlr_layer_surface_v1_send_configure(surface.layer_surface, serial++, output->width,
                                         output->height);
    surface.configured = true;
  }
  // Withdraws the global and tells each layer surface on this output that it is closed. The
  // surfaces themselves stay until their client destroys them. Callers pass only outputs not yet
  // removed, as a global must not be removed twice.
  void RemoveGlobal(Output& output) {
    if (output.global != nullptr) wl_global_remove(output.global);  // destroyed with the display
    output.removed = true;
    for (Surface& surface : surfaces) {
      if (surface.output == output.name && surface.layer_surface != nullptr) {
        zwlr_layer_surface_v1_send_closed(surface.layer_surface);
      }
    }
  }
};

namespace {

using State = HostileCompositor::State;

State::Surface& SurfaceOf(wl_resource* resource) {
  return *static_cast<State::Surface*>(wl_resource_get_user_data(resource));
}

void DestroyResource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

// wl_region: kept by nobody.
const struct wl_region_interface kRegion = {
    DestroyResource, [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {}};

// Handles a commit in order: the first configure if none was sent, then the attached buffer, then
// the frame callbacks. A commit without a buffer, such as the one that asks for the first
// configure, adds no record.
void SurfaceCommit(wl_client* client, wl_resource* resource) {
  State::Surface& surface = SurfaceOf(resource);
  State& state = *surface.state;
  if (surface.layer_surface != nullptr && !surface.configured) state.Configure(surface);
  if (surface.pending_buffer != nullptr) {
    // Null for a buffer that isn't shared memory; such a buffer is released below but leaves no
    // record.
    if (wl_shm_buffer* shm = wl_shm_buffer_get(surface.pending_buffer); shm != nullptr) {
      HostileCompositor::Commit commit;
      gid_t gid = 0;
      uid_t uid = 0;
      wl_client_get_credentials(client, &commit.client, &uid, &gid);
      commit.output = surface.output;
      commit.width = wl_shm_buffer_get_width(shm);
      commit.height = wl_shm_buffer_get_height(shm);
      commit.stride = wl_shm_buffer_get_stride(shm);
      commit.scale = surface.scale;
      const std::lock_guard lock(state.mutex);
      state.commits.push_back(commit);
    }
    // Taken in at once, as a compositor that copies it would.
    wl_buffer_send_release(surface.pending_buffer);
    // Cleared so that a later commit without a new attach neither records nor releases the same
    // buffer again.
    surface.pending_buffer = nullptr;
  }
  // Every frame is shown at once.
  for (wl_resource* frame : surface.frames) {
    wl_callback_send_done(frame, 0);
    wl_resource_destroy(frame);
  }
  // The callbacks were destroyed above, so keeping the pointers would make the next commit use
  // freed resources.
  surface.frames.clear();
}

// The entries are positional and must follow the protocol's request order. Requests with empty
// bodies are accepted and ignored. The buffer scale takes effect as soon as it is set, and a
// commit records the value in force at that moment.
const struct wl_surface_interface kSurface = {
    DestroyResource,
    [](wl_client*, wl_resource* resource, wl_resource* buffer, int32_t, int32_t) {
      SurfaceOf(resource).pending_buffer = buffer;
    },
    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    [](wl_client* client, wl_resource* resource, uint32_t id) {
      // Done at the commit that follows, in the same batch of requests.
      SurfaceOf(resource).frames.push_back(
          wl_resource_create(client, &wl_callback_interface, 1, id));
    },
    [](wl_client*, wl_resource*, wl_resource*) {},
    [](wl_client*, wl_resource*, wl_resource*) {},
    SurfaceCommit,
    [](wl_client*, wl_resource*, int32_t) {},
    [](wl_client*, wl_resource* resource, int32_t scale) { SurfaceOf(resource).scale = scale; },
    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    [](wl_client*, wl_resource*, int32_t, int32_t) {}};

// Runs whenever the resource goes, by request or because its client disconnected. Clearing the
// layer surface's pointer first keeps ForgetLayerSurface from reaching into the element erased
// here.
void DestroySurface(wl_resource* resource) {
  State::Surface& surface = SurfaceOf(resource);
  // Its layer surface may outlive it (a client that disconnects).
  if (surface.layer_surface != nullptr) wl_resource_set_user_data(surface.layer_surface, nullptr);
  surface.state->surfaces.remove_if([&](const State::Surface& s) { return &s == &surface; });
}

const struct wl_compositor_interface kCompositor = {
    [](wl_client* client, wl_resource* resource, uint32_t id) {
      State& state = *static_cast<State*>(wl_resource_get_user_data(resource));
      wl_resource* surface_resource =
          wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(resource), id);
      // The reference stays valid as the resource's user data because list elements don't move.
      State::Surface& surface = state.surfaces.emplace_back();
      surface.state = &state;
      surface.resource = surface_resource;
      wl_resource_set_implementation(surface_resource, &kSurface, &surface, DestroySurface);
    },
    [](wl_client* client, wl_resource* resource, uint32_t id) {
      wl_resource* region =
          wl_resource_create(client, &wl_region_interface, wl_resource_get_version(resource), id);
      wl_resource_set_implementation(region, &kRegion, nullptr, nullptr);
    }};

// Positional like kSurface. Size, anchor, margin and acknowledgement are all ignored, so a client
// gets the output's size even if it asked for another.
const struct zwlr_layer_surface_v1_interface kLayerSurface = {
    [](wl_client*, wl_resource*, uint32_t, uint32_t) {},
    [](wl_client*, wl_resource*, uint32_t) {},
    [](wl_client*, wl_resource*, int32_t) {},
    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    [](wl_client*, wl_resource*, uint32_t) {},
    [](wl_client*, wl_resource*, wl_resource*) {},
    [](wl_client*, wl_resource*, uint32_t) {},
    DestroyResource,
    [](wl_client*, wl_resource*, uint32_t) {}};

// A layer surface's resource holds its surface's wl_resource: the surface
// may go first.
void ForgetLayerSurface(wl_resource* resource) {
  // Null when the surface was destroyed first; otherwise the surface must drop its pointer, or a
  // later Configure would send to a freed resource.
  auto* surface_resource = static_cast<wl_resource*>(wl_resource_get_user_data(resource));
  if (surface_resource == nullptr) return;
  SurfaceOf(surface_resource).layer_surface = nullptr;
}

const struct zwlr_layer_shell_v1_interface kLayerShell = {
    [](wl_client* client, wl_resource* resource, uint32_t id, wl_resource* surface_resource,
       wl_resource* output_resource, uint32_t, const char*) {
      State& state = *static_cast<State*>(wl_resource_get_user_data(resource));
      wl_resource* layer = wl_resource_create(client, &zwlr_layer_surface_v1_interface,
                                              wl_resource_get_version(resource), id);
      State::Surface& surface = SurfaceOf(surface_resource);
      surface.layer_surface = layer;
      // Only a live output gives the surface its name. Without one the first commit finds no
      // output of that name and sends no configure.
      if (State::Output* output = state.OutputOf(output_resource); output != nullptr) {
        surface.output = output->name;
      }
      wl_resource_set_implementation(layer, &kLayerSurface, surface_resource, ForgetLayerSurface);
    },
    DestroyResource};

void OutputRelease(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
const struct wl_output_interface kOutputImplementation = {OutputRelease};

// Runs for each client that binds the output. The mode is always 640 x 480 at 60 Hz (60000 mHz),
// independent of the size sent in configure events.
void BindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
  auto* output = static_cast<State::Output*>(data);
  wl_resource* resource = wl_resource_create(client, &wl_output_interface, version, id);
  // Once the output is gone, a late bind gets a resource that names nothing.
  wl_resource_set_implementation(resource, &kOutputImplementation, output, nullptr);
  wl_output_send_geometry(resource, 0, 0, 300, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "hostile",
                          "compositor", WL_OUTPUT_TRANSFORM_NORMAL);
  wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED, 640, 480, 60000);
  // An event newer than the bound version must not be sent. A client that binds version 3 gets
  // scale and done but no name, which came with version 4.
  if (version >= WL_OUTPUT_SCALE_SINCE_VERSION) wl_output_send_scale(resource, output->scale);
  if (version >= WL_OUTPUT_NAME_SINCE_VERSION) wl_output_send_name(resource, output->name.c_str());
  if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(resource);
}

void BindCompositor(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* resource = wl_resource_create(client, &wl_compositor_interface, version, id);
  wl_resource_set_implementation(resource, &kCompositor, data, nullptr);
}

void BindLayerShell(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* resource = wl_resource_create(client, &zwlr_layer_shell_v1_interface, version, id);
  wl_resource_set_implementation(resource, &kLayerShell, data, nullptr);
}

// One per connection, allocated in ClientCreated and deleted by its own destroy listener. It keeps
// the pid so that the disconnect can be recorded.
struct ClientWatch {
  wl_listener destroyed{};
  State* state = nullptr;
  wl_client* client = nullptr;
  pid_t pid = 0;
};

// The display asks this for a client and a global; false keeps the global from that client, while
// others still see it.
bool GlobalVisible(const wl_client* client, const wl_global* global, void* data) {
  const auto& state = *static_cast<const State*>(data);
  for (const State::Output& output : state.outputs) {
    if (output.global == global && output.hidden_from == client) return false;
  }
  return true;
}

void ClientCreated(wl_listener* listener, void* data) {
  State* state = wl_container_of(listener, state, client_created);
  auto* client = static_cast<wl_client*>(data);
  auto* watch = new ClientWatch;
  watch->state = state;
  watch->client = client;
  uid_t uid = 0;
  gid_t gid = 0;
  wl_client_get_credentials(client, &watch->pid, &uid, &gid);
  watch->destroyed.notify = [](wl_listener* gone, void*) {
    ClientWatch* w = wl_container_of(gone, w, destroyed);
    {
      const std::lock_guard lock(w->state->mutex);
      w->state->gone.push_back(w->pid);
    }
    // An output hidden from this client is withdrawn when the client leaves, so the next client
    // doesn't find it either.
    for (State::Output& output : w->state->outputs) {
      if (output.hidden_from == w->client && !output.removed) w->state->RemoveGlobal(output);
    }
    // The listener lies inside the watch, so it has to leave the signal's list before the memory
    // is freed.
    wl_list_remove(&w->destroyed.link);
    delete w;
  };
  wl_client_add_destroy_listener(client, &watch->destroyed);
  {
    const std::lock_guard lock(state->mutex);
    state->clients.push_back(watch->pid);
  }
  // Done on connection, before the client's first request is read, so its first look at the
  // registry already lacks the output.
  for (State::Output& output : state->outputs) {
    if (!output.hide_from_next_client) continue;
    output.hide_from_next_client = false;
    output.hidden_from = client;
  }
}

}  // namespace

HostileCompositor::HostileCompositor(const std::filesystem::path& folder)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.folder = folder;
  s.display = wl_display_create();
  if (s.display == nullptr) return;
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / kSocketName).string();
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // The display owns the listening socket only once all three calls succeed; until then it is
  // closed here. The null display then marks the server as not running.
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 || wl_display_add_socket_fd(s.display, listener) != 0) {
    close(listener);
    wl_display_destroy(s.display);
    s.display = nullptr;
    return;
  }
  wl_display_init_shm(s.display);
  wl_global_create(s.display, &wl_compositor_interface, 4, &s, BindCompositor);
  wl_global_create(s.display, &zwlr_layer_shell_v1_interface, 4, &s, BindLayerShell);
  // Filter and client listener are in place before the thread starts, so no client can connect
  // unseen.
  wl_display_set_global_filter(s.display, GlobalVisible, &s);
  s.client_created.notify = ClientCreated;
  wl_display_add_client_created_listener(s.display, &s.client_created);
  s.command_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s.command_source = wl_event_loop_add_fd(
      wl_display_get_event_loop(s.display), s.command_fd, WL_EVENT_READABLE,
      [](int fd, std::uint32_t, void* data) {
        // One wake-up may stand for several posts: three writes before the loop gets here are read
        // as a count of 3, and the swap takes all three commands. They run without the mutex, so
        // posting isn't held up and a command may take the lock itself.
        auto& state = *static_cast<State*>(data);
        std::uint64_t count = 0;
        (void)!read(fd, &count, sizeof count);
        std::deque<std::function<void(State&)>> commands;
        {
          const std::lock_guard lock(state.mutex);
          commands.swap(state.commands);
        }
        for (auto& command : commands) command(state);
        // Sends out the events the commands produced, even when one of them has just told the loop
        // to stop.
        wl_display_flush_clients(state.display);
        return 0;
      },
      &s);
  s.thread = std::thread([&s] { wl_display_run(s.display); });
}

// The stop is posted so that it runs on the loop's thread, after the commands queued earlier. Only
// after the join may this thread touch Wayland state. Clients are destroyed before the display, as
// their destroy listeners still use State and its outputs.
HostileCompositor::~HostileCompositor() {
  State& s = *state_;
  if (s.display == nullptr) return;
  Post([](State& state) { wl_display_terminate(state.display); });
  s.thread.join();
  wl_display_destroy_clients(s.display);
  wl_event_source_remove(s.command_source);
  close(s.command_fd);
  wl_display_destroy(s.display);
}

bool HostileCompositor::running() const { return state_->display != nullptr; }

// Points a client process at this server's socket and turns off leak detection in a client built
// with AddressSanitizer.
std::vector<std::string> HostileCompositor::ClientEnvironment() const {
  return {"XDG_RUNTIME_DIR=" + state_->folder.string(),
          std::string("WAYLAND_DISPLAY=") + kSocketName, "PATH=/usr/bin:/bin",
          "ASAN_OPTIONS=detect_leaks=0"};
}

// Returns before the command has run, so a test has to wait for its effect. The command is queued
// before the write; the other way round, the loop could wake to an empty queue and leave it
// waiting.
void HostileCompositor::Post(std::function<void(State&)> command) {
  {
    const std::lock_guard lock(state_->mutex);
    state_->commands.push_back(std::move(command));
  }
  const std::uint64_t one = 1;
  (void)!write(state_->command_fd, &one, sizeof one);
}

void HostileCompositor::AddOutput(const std::string& name, std::int32_t scale, std::uint32_t width,
                                  std::uint32_t height) {
  // Captures by value, here and in the calls below: the caller's string may be gone by the time
  // the loop runs this.
  Post([=](State& state) {
    State::Output& output = state.outputs.emplace_back();
    output.name = name;
    output.scale = scale;
    output.width = width;
    output.height = height;
    output.global = wl_global_create(state.display, &wl_output_interface, 4, &output, BindOutput);
  });
}

void HostileCompositor::RemoveOutput(const std::string& name) {
  Post([=](State& state) {
    if (State::Output* output = state.FindOutput(name)) state.RemoveGlobal(*output);
  });
}

void HostileCompositor::HideOutputFromNextClient(const std::string& name) {
  Post([=](State& state) {
    if (State::Output* output = state.FindOutput(name)) output->hide_from_next_client = true;
  });
}

// Stores the new size, so surfaces placed later get it too, and sends a configure at once to those
// already on the output. The scale stays unchanged.
void HostileCompositor::Reconfigure(const std::string& name, std::uint32_t width,
                                    std::uint32_t height) {
  Post([=](State& state) {
    State::Output* output = state.FindOutput(name);
    if (output == nullptr) return;
    output->width = width;
    output->height = height;
    for (State::Surface& surface : state.surfaces) {
      if (surface.output == name) state.Configure(surface);
    }
  });
}

std::vector<HostileCompositor::Commit> HostileCompositor::commits() const {
  const std::lock_guard lock(state_->mutex);
  return state_->commits;
}

std::vector<pid_t> HostileCompositor::clients() const {
  const std::lock_guard lock(state_->mutex);
  return state_->clients;
}

// True once the pid has connected and while none of its connections has ended. A pid never seen
// gives false, just like one that has left.
bool HostileCompositor::connected(pid_t client) const {
  const std::lock_guard lock(state_->mutex);
  return std::find(state_->clients.begin(), state_->clients.end(), client) !=
             state_->clients.end() &&
         std::find(state_->gone.begin(), state_->gone.end(), client) == state_->gone.end();
}

}  // namespace zeltran::testing
