#include "frontends/wallpaper/sway_ipc.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace zeltran {
namespace {

using nlohmann::json;

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeaderSize = sizeof kMagic + 2 * sizeof(std::uint32_t);
// A tree is a few hundred kilobytes at most; anything larger is not sway.
constexpr std::uint32_t kLargestPayload = 64u << 20;

// The message types we send, and the events we hear (their high bit set).
constexpr std::uint32_t kSubscribe = 2;
constexpr std::uint32_t kGetTree = 4;
constexpr std::uint32_t kGetBarConfig = 6;
constexpr std::uint32_t kWorkspaceEvent = 0x80000000u;
constexpr std::uint32_t kOutputEvent = 0x80000001u;
constexpr std::uint32_t kWindowEvent = 0x80000003u;
constexpr std::uint32_t kBarConfigEvent = 0x80000004u;

// How long sway has to answer a request.
constexpr auto kAnswerTime = std::chrono::seconds(1);
// How often the tree is looked at again without an event: a window resized
// with the mouse, or new gaps, send none. Soon while covered, since a
// wallpaper asleep in sight is a fault; less often while it draws anyway.
constexpr auto kCoveredRecheck = std::chrono::seconds(2);
constexpr auto kShownRecheck = std::chrono::seconds(5);

struct Message {
  std::uint32_t type = 0;
  std::string payload;
};

std::string Header(std::uint32_t type, std::size_t length) {
  std::string header(kMagic, sizeof kMagic);
  const auto length32 = static_cast<std::uint32_t>(length);
  header.append(reinterpret_cast<const char*>(&length32), sizeof length32);
  header.append(reinterpret_cast<const char*>(&type), sizeof type);
  return header;
}

bool Send(int fd, std::uint32_t type, std::string_view payload) {
  std::string message = Header(type, payload.size());
  message.append(payload);
  std::size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The first whole message at the start of `data`, taken off it; nullopt
// while it is incomplete. Sets `bad` when what came is not sway's format.
std::optional<Message> TakeMessage(std::string& data, bool& bad) {
  if (data.size() < kHeaderSize) return std::nullopt;
  if (std::memcmp(data.data(), kMagic, sizeof kMagic) != 0) {
    bad = true;
    return std::nullopt;
  }
  std::uint32_t length = 0;
  Message message;
  std::memcpy(&length, data.data() + sizeof kMagic, sizeof length);
  std::memcpy(&message.type, data.data() + sizeof kMagic + sizeof length, sizeof message.type);
  if (length > kLargestPayload) {
    bad = true;
    return std::nullopt;
  }
  if (data.size() < kHeaderSize + length) return std::nullopt;
  message.payload = data.substr(kHeaderSize, length);
  data.erase(0, kHeaderSize + length);
  return message;
}

// Waits (at most kAnswerTime, set on the socket) for the next message of
// `type` on `fd`; events that come first go to `events`, when given.
std::optional<Message> Receive(int fd, std::uint32_t type, std::string& buffer) {
  for (;;) {
    bool bad = false;
    while (std::optional<Message> message = TakeMessage(buffer, bad)) {
      if (message->type == type) return message;
    }
    if (bad) return std::nullopt;
    char chunk[16384];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // closed, or no answer in time
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<Message> Ask(int fd, std::uint32_t type, std::string_view payload) {
  if (!Send(fd, type, payload)) return std::nullopt;
  std::string buffer;
  return Receive(fd, type, buffer);
}

int Connect(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  timeval timeout{};
  timeout.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kAnswerTime).count();
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return fd;
}

std::optional<pid_t> PeerProcess(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.pid;
}

// ---------------------------------------------------------------------------
// What covers an output, in the layout's coordinates.

struct Box {
  long x = 0;
  long y = 0;
  long width = 0;
  long height = 0;
  long right() const { return x + width; }
  long bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
};

Box BoxOf(const json& rect) {
  return {rect.at("x").get<long>(), rect.at("y").get<long>(), rect.at("width").get<long>(),
          rect.at("height").get<long>()};
}

// What a view shows: its title bar(s), its borders and its place. The
// tree does not say how big the client's surface is now (its `geometry` is
// the size the client first asked for), so the place counts as covered.
// `titles`: how many title bars sit above it (all of a stacked
// container's).
void AddView(const json& view, long titles, std::vector<Box>& covering) {
  const Box rect = BoxOf(view.at("rect"));
  const Box deco = BoxOf(view.at("deco_rect"));
  Box box = rect;
  box.y -= deco.height * titles;
  box.height += deco.height * titles;
  covering.push_back(box);
}

void AddViews(const json& node, const std::string& parent_layout, long siblings,
              std::vector<Box>& covering) {
  const auto visible = node.find("visible");
  if (visible != node.end() && visible->is_boolean() && visible->get<bool>()) {
    AddView(node, parent_layout == "stacked" ? siblings : 1, covering);
  }
  const std::string layout = node.value("layout", "");
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto list = node.find(children);
    if (list == node.end() || !list->is_array()) continue;
    for (const json& child : *list) {
      AddViews(child, children == std::string_view("nodes") ? layout : "",
               static_cast<long>(list->size()), covering);
    }
  }
}

bool Opaque(const json& colours, const char* name) {
  const auto colour = colours.find(name);
  if (colour == colours.end()) return true;  // not told: sway's default is opaque
  const std::string text = colour->get<std::string>();
  if (text.size() == 7) return true;  // #rrggbb
  return text.size() == 9 && (text.substr(7) == "ff" || text.substr(7) == "FF");
}

// Whether the bars reserving the strip at `position` ("top", "bottom") of
// `output` are all opaque docked swaybars without gaps (and there is one).
bool OpaqueBarsAt(const std::vector<json>& bars, const std::string& position,
                  std::string_view output) {
  bool found = false;
  for (const json& bar : bars) {
    if (bar.value("position", "") != position || bar.value("mode", "") != "dock") continue;
    if (const auto outputs = bar.find("outputs");
        outputs != bar.end() && outputs->is_array() && !outputs->empty()) {
      const bool here = std::any_of(outputs->begin(), outputs->end(), [&](const json& name) {
        return name == output || name == "*";
      });
      if (!here) continue;
    }
    if (const auto gaps = bar.find("gaps"); gaps != bar.end() && gaps->is_object()) {
      for (const auto& [side, gap] : gaps->items()) {
        if (gap.get<long>() != 0) return false;
      }
    }
    const auto colours = bar.find("colors");
    if (colours != bar.end() &&
        !(Opaque(*colours, "background") && Opaque(*colours, "focused_background"))) {
      return false;
    }
    found = true;
  }
  return found;
}

// Whether the boxes cover `area` whole: every cell of the grid their edges
// make inside it lies in one of them.
bool Covers(const std::vector<Box>& boxes, const Box& area) {
  std::vector<long> xs{area.x, area.right()};
  std::vector<long> ys{area.y, area.bottom()};
  for (const Box& box : boxes) {
    if (box.empty()) continue;
    for (const long x : {box.x, box.right()}) {
      if (x > area.x && x < area.right()) xs.push_back(x);
    }
    for (const long y : {box.y, box.bottom()}) {
      if (y > area.y && y < area.bottom()) ys.push_back(y);
    }
  }
  for (auto* edges : {&xs, &ys}) {
    std::sort(edges->begin(), edges->end());
    edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
  }
  for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      const bool inside = std::any_of(boxes.begin(), boxes.end(), [&](const Box& box) {
        return !box.empty() && box.x <= xs[i] && box.right() >= xs[i + 1] && box.y <= ys[j] &&
               box.bottom() >= ys[j + 1];
      });
      if (!inside) return false;
    }
  }
  return true;
}

const json* FindOutput(const json& tree, std::string_view name) {
  const auto outputs = tree.find("nodes");
  if (outputs == tree.end() || !outputs->is_array()) return nullptr;
  for (const json& output : *outputs) {
    if (output.value("type", "") == "output" && output.value("name", "") == name) return &output;
  }
  return nullptr;
}

}  // namespace

bool SwayOutputCovered(std::string_view tree_text, const std::vector<std::string>& bar_texts,
                       std::string_view name) {
  try {
    const json tree = json::parse(tree_text);
    const json* output = FindOutput(tree, name);
    if (output == nullptr) return false;
    // Turned off: nothing of it can be seen.
    if (!output->value("active", true) || !output->value("dpms", true)) return true;
    const Box area = BoxOf(output->at("rect"));
    if (area.empty()) return false;

    std::vector<Box> covering;
    AddViews(tree, "", 1, covering);

    // The strips a bar reserves, when the workspace touches both sides (no
    // gaps) and opaque swaybars fill them.
    const std::string current = output->value("current_workspace", "");
    for (const json& workspace : output->value("nodes", json::array())) {
      if (workspace.value("type", "") != "workspace" || workspace.value("name", "") != current) {
        continue;
      }
      const Box inside = BoxOf(workspace.at("rect"));
      if (inside.x != area.x || inside.right() != area.right()) break;
      std::vector<json> bars;
      for (const std::string& text : bar_texts) bars.push_back(json::parse(text));
      if (inside.y > area.y && OpaqueBarsAt(bars, "top", name)) {
        covering.push_back({area.x, area.y, area.width, inside.y - area.y});
      }
      if (inside.bottom() < area.bottom() && OpaqueBarsAt(bars, "bottom", name)) {
        covering.push_back({area.x, inside.bottom(), area.width, area.bottom() - inside.bottom()});
      }
      break;
    }
    return Covers(covering, area);
  } catch (const json::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------

std::unique_ptr<SwayCoverage> SwayCoverage::Open(int wayland_fd, std::string output) {
  const char* path = std::getenv("SWAYSOCK");
  if (path == nullptr || path[0] == '\0') return nullptr;
  const std::optional<pid_t> compositor = PeerProcess(wayland_fd);
  const int events = Connect(path);
  if (events < 0) return nullptr;
  const int requests = Connect(path);
  if (requests < 0 || !compositor || PeerProcess(events) != compositor) {
    close(events);
    if (requests >= 0) close(requests);
    return nullptr;
  }
  std::unique_ptr<SwayCoverage> coverage(new SwayCoverage(events, requests, std::move(output)));
  // sway 1.7 has no output events (a later one does): without them, the
  // workspace events that an output's coming and going brings.
  bool subscribed = false;
  for (const char* events_asked : {R"(["window", "workspace", "output", "barconfig_update"])",
                                   R"(["window", "workspace", "barconfig_update"])"}) {
    const std::optional<Message> answer = Ask(events, kSubscribe, events_asked);
    if (!answer) return nullptr;
    try {
      subscribed = json::parse(answer->payload).value("success", false);
    } catch (const json::exception&) {
      return nullptr;
    }
    if (subscribed) break;
  }
  if (!subscribed) return nullptr;
  coverage->Look(Clock::now());
  return coverage;
}

SwayCoverage::SwayCoverage(int events, int requests, std::string output)
    : events_(events), requests_(requests), output_(std::move(output)) {}

SwayCoverage::~SwayCoverage() {
  close(events_);
  close(requests_);
}

bool SwayCoverage::Matters(std::uint32_t type, std::string_view payload) {
  if (type != kWindowEvent && type != kWorkspaceEvent && type != kOutputEvent &&
      type != kBarConfigEvent) {
    return false;
  }
  try {
    const std::string change = json::parse(payload).value("change", "");
    // A new title, mark or urgency moves nothing.
    return !(change == "title" || change == "mark" || change == "urgent");
  } catch (const json::exception&) {
    return true;
  }
}

void SwayCoverage::Update(Clock::time_point now) {
  if (!connected_) return;
  bool look = false;
  for (;;) {
    char chunk[16384];
    const ssize_t n = recv(events_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      connected_ = false;  // sway has gone, or closed us
      covered_since_.reset();
      return;
    }
    received_.append(chunk, static_cast<std::size_t>(n));
  }
  bool bad = false;
  while (const std::optional<Message> message = TakeMessage(received_, bad)) {
    look = look || Matters(message->type, message->payload);
  }
  if (bad) {
    connected_ = false;
    covered_since_.reset();
    return;
  }
  if (const auto recheck = RecheckAt(); recheck && now >= *recheck) look = true;
  if (look) Look(now);
}

std::optional<SwayCoverage::Clock::time_point> SwayCoverage::RecheckAt() const {
  if (!connected_) return std::nullopt;
  return last_look_ + (covered_since_ ? kCoveredRecheck : kShownRecheck);
}

void SwayCoverage::Look(Clock::time_point now) {
  last_look_ = now;
  const std::optional<Message> tree = Ask(requests_, kGetTree, "");
  std::vector<std::string> bars;
  bool answered = tree.has_value();
  if (answered) {
    const std::optional<Message> ids = Ask(requests_, kGetBarConfig, "");
    answered = ids.has_value();
    try {
      for (const json& id : answered ? json::parse(ids->payload) : json::array()) {
        const std::optional<Message> bar = Ask(requests_, kGetBarConfig, id.get<std::string>());
        if (bar) bars.push_back(bar->payload);
      }
    } catch (const json::exception&) {
      bars.clear();
    }
  }
  if (!answered) {
    connected_ = false;
    covered_since_.reset();
    return;
  }
  const bool covered = SwayOutputCovered(tree->payload, bars, output_);
  if (covered && !covered_since_) covered_since_ = now;
  if (!covered) covered_since_.reset();
}

}  // namespace zeltran
