// What the tests of the live wallpaper share, under whichever compositor
// or desktop: the program's parent with its status answers (SIGUSR1), the
// scene as --render --size draws it for a monitor's seed, screenshots read
// back and compared with it, a process's CPU share. Compositors that refuse
// root run as nobody, and so does the program on them, in a scratch folder
// nobody owns.
#pragma once

#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "presentation/geometry.h"
#include "process_support.h"

namespace zeltran::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const char* const kZeltran = ZELTRAN_BINARY_DIR "/src/app/zeltran";
inline constexpr uid_t kNobody = 65534;

inline bool AsRoot() { return geteuid() == 0; }

// `argv` as nobody when we are root, with exactly `environment`.
inline std::vector<std::string> AsUser(std::vector<std::string> argv) {
  if (!AsRoot()) return argv;
  std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                   "--clear-groups"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// A folder of our own (nobody's when we are root), removed when this goes.
class UserFolder {
 public:
  UserFolder() {
    char name[] = "/tmp/zeltran-wallpaper-XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    path_ = name;
    if (AsRoot() && chown(name, kNobody, kNobody) != 0) path_.clear();
    chmod(name, 0700);
  }
  ~UserFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  UserFolder(const UserFolder&) = delete;
  UserFolder& operator=(const UserFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs `argv` to its end; its standard output, or nullopt when it failed.
inline std::optional<std::string> Run(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& environment) {
  char name[] = "/tmp/zeltran-wallpaper-out-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return std::nullopt;
  close(fd);
  if (AsRoot()) chown(name, kNobody, kNobody);
  std::optional<int> code;
  {
    ChildProcess process(argv, environment, {}, {}, name);
    code = process.WaitForExit(30s);
  }
  std::string output = ReadFile(name);
  fs::remove(name);
  if (code != 0) return std::nullopt;
  return output;
}

// Every screenshot also goes to the build's wallpaper_shots/, to look at.
inline void KeepShot(const fs::path& path) {
  static int count = 0;
  const fs::path folder = fs::path(ZELTRAN_BINARY_DIR) / "wallpaper_shots";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  fs::copy_file(path, folder / (std::to_string(++count) + "-" + path.filename().string()),
                fs::copy_options::overwrite_existing, ignored);
}

// What SIGUSR1 makes each monitor's process say.
struct MonitorState {
  std::string output;
  pid_t pid = 0;
  PixelSize size;
  std::uint32_t seed = 0;
  int scene = 0;
  std::string stage;
  bool held = false;
  bool complete = false;
  std::uint64_t frames = 0;
};

inline std::vector<MonitorState> ParseStatus(const std::string& text) {
  std::vector<MonitorState> result;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    char output[128] = {};
    char stage[32] = {};
    char held[16] = {};
    char complete[16] = {};
    int pid = 0;
    MonitorState state;
    unsigned seed = 0;
    unsigned long long frames = 0;
    if (std::sscanf(line.c_str(),
                    "zeltran: wallpaper %127s (pid %d) %dx%d: seed 0x%8X, scene %d, %31[a-z], "
                    "%15[a-z], %15[a-z], %llu frames",
                    output, &pid, &state.size.width, &state.size.height, &seed, &state.scene, stage,
                    held, complete, &frames) != 10) {
      continue;
    }
    state.output = output;
    state.pid = pid;
    state.seed = seed;
    state.stage = stage;
    state.held = std::string(held) == "held";
    state.complete = std::string(complete) == "complete";
    state.frames = frames;
    result.push_back(state);
  }
  return result;
}

// The wallpaper's parent, with its standard output in a file.
class Wallpaper {
 public:
  Wallpaper(const fs::path& folder, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment)
      : out_(folder / "wallpaper.out"), err_(folder / "wallpaper.err") {
    std::vector<std::string> argv{kZeltran, "--wallpaper"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<ChildProcess>(AsUser(argv), environment, fs::path(), err_, out_);
  }
  ChildProcess& process() { return *process_; }
  // The monitors' processes: once there is one, the parent listens to
  // signals.
  std::vector<pid_t> Children() const {
    const std::string pid = std::to_string(process_->pid());
    std::istringstream list(ReadFile("/proc/" + pid + "/task/" + pid + "/children"));
    std::vector<pid_t> children;
    for (pid_t child = 0; list >> child;) children.push_back(child);
    return children;
  }
  std::string errors() const { return ReadFile(err_); }

  // Asks every monitor's process where it stands; the latest answer of each.
  std::map<std::string, MonitorState> Ask(std::size_t expected,
                                          std::chrono::milliseconds patience = 5s) {
    if (!WaitUntil([&] { return !Children().empty(); }, 20s)) return {};
    const std::size_t before = ReadFile(out_).size();
    process_->Signal(SIGUSR1);
    std::map<std::string, MonitorState> answers;
    WaitUntil(
        [&] {
          answers.clear();
          for (const MonitorState& status : ParseStatus(ReadFile(out_).substr(before))) {
            answers[status.output] = status;
          }
          return answers.size() >= expected;
        },
        patience);
    return answers;
  }
  // Asks until `done` holds for the answers (each of `expected` monitors).
  std::optional<std::map<std::string, MonitorState>> AskUntil(
      std::size_t expected,
      const std::function<bool(const std::map<std::string, MonitorState>&)>& done,
      std::chrono::milliseconds timeout) {
    std::optional<std::map<std::string, MonitorState>> found;
    WaitUntil(
        [&] {
          // Asked again soon: a process that has just started (or died)
          // may miss one question.
          auto answers = Ask(expected, 1s);
          if (answers.size() != expected || !done(answers)) return false;
          found = std::move(answers);
          return true;
        },
        timeout);
    return found;
  }

 private:
  fs::path out_;
  fs::path err_;
  std::unique_ptr<ChildProcess> process_;
};

// A PNG read whole: 8-bit RGB, or the indices of a palette image.
struct Image {
  PixelSize size;
  int channels = 0;  // 3: RGB, 1: indices
  std::vector<std::uint8_t> data;
  std::uint32_t Rgb(int x, int y) const {
    const std::uint8_t* p = &data[(static_cast<std::size_t>(y) * size.width + x) * 3];
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  }
  int Index(int x, int y) const { return data[static_cast<std::size_t>(y) * size.width + x]; }
};

inline std::optional<Image> ReadPng(const fs::path& path, bool indexed) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return std::nullopt;
  Image image;
  image.size = {static_cast<int>(png.width), static_cast<int>(png.height)};
  if (indexed) {
    if ((png.format & PNG_FORMAT_FLAG_COLORMAP) == 0) {
      png_image_free(&png);
      return std::nullopt;
    }
    // Keep the indices as they are: read the colour-map entries' numbers.
    png.format = PNG_FORMAT_RGB_COLORMAP;
    image.channels = 1;
    image.data.resize(PNG_IMAGE_SIZE(png));
    std::vector<std::uint8_t> colour_map(PNG_IMAGE_COLORMAP_SIZE(png));
    if (png_image_finish_read(&png, nullptr, image.data.data(), 0, colour_map.data()) == 0) {
      return std::nullopt;
    }
  } else {
    png.format = PNG_FORMAT_RGB;
    image.channels = 3;
    image.data.resize(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, image.data.data(), 0, nullptr) == 0) {
      return std::nullopt;
    }
  }
  return image;
}

// How much of `shot`'s area `area` shows `render` (indices) through some
// palette: for each index the colour most of its pixels have, and the share
// of pixels that have their index's colour. Skips `skip` (an area of the
// shot's own coordinates), where another window lies.
inline double Agreement(const Image& shot, PixelRect area, const Image& render,
                        PixelRect skip = {}) {
  std::map<int, std::map<std::uint32_t, int>> colours;
  int total = 0;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const int sx = area.x + x;
      const int sy = area.y + y;
      if (sx >= skip.x && sx < skip.x + skip.width && sy >= skip.y && sy < skip.y + skip.height) {
        continue;
      }
      ++colours[render.Index(x, y)][shot.Rgb(sx, sy)];
      ++total;
    }
  }
  int agreeing = 0;
  for (const auto& [index, counts] : colours) {
    int most = 0;
    for (const auto& [colour, count] : counts) most = std::max(most, count);
    agreeing += most;
  }
  return total > 0 ? static_cast<double>(agreeing) / total : 0.0;
}

// How many colours a shot shows, and how many indices a render has: a
// blank shot would agree with any render.
inline int DistinctColours(const Image& shot, PixelRect area) {
  std::map<std::uint32_t, int> colours;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) ++colours[shot.Rgb(x, y)];
  }
  return static_cast<int>(colours.size());
}

inline int DistinctIndices(const Image& render) {
  std::map<int, int> indices;
  for (int y = 0; y < render.size.height; ++y) {
    for (int x = 0; x < render.size.width; ++x) ++indices[render.Index(x, y)];
  }
  return static_cast<int>(indices.size());
}

// The first of the shots `grab` takes within `limit` that shows `render`
// in `area` (less `skip`): more than `least` of its pixels agree, and it
// shows two colours or more where the render has two indices or more. One
// shot cannot tell on its own: a blank one agrees with any render, and a
// scene whose visible registers are alike for a step (up to nine of its
// ten colours may be black) shows one colour then, though not at every
// step of the turn.
inline std::optional<Image> ShotOfRender(
    const std::function<std::optional<Image>()>& grab, PixelRect area, const Image& render,
    PixelRect skip = {}, double least = 0.995,
    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const int colours = std::min(2, DistinctIndices(render));
  std::optional<Image> found;
  WaitUntil(
      [&] {
        auto shot = grab();
        if (!shot || Agreement(*shot, area, render, skip) <= least ||
            DistinctColours(*shot, area) < colours) {
          return false;
        }
        found = std::move(shot);
        return true;
      },
      limit);
  return found;
}

// The share of pixels of `area` whose colour differs between two shots.
inline double Changed(const Image& a, const Image& b, PixelRect area) {
  int changed = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) changed += a.Rgb(x, y) != b.Rgb(x, y);
  }
  return static_cast<double>(changed) / (static_cast<double>(area.width) * area.height);
}

// The scene as --render --size draws it, for the seed and scene a monitor
// reports.
inline std::optional<Image> Render(const fs::path& folder, const MonitorState& status) {
  const fs::path path = folder / ("render-" + status.output + ".png");
  char seed[16];
  std::snprintf(seed, sizeof seed, "0x%08X", status.seed);
  const std::vector<std::string> argv{
      kZeltran,
      "--render",
      path.string(),
      "--seed",
      seed,
      "--scene",
      std::to_string(status.scene),
      "--size",
      std::to_string(status.size.width) + "x" + std::to_string(status.size.height)};
  ChildProcess render(argv, {"PATH=/usr/bin:/bin"});
  if (render.WaitForExit(60s) != 0) return std::nullopt;
  return ReadPng(path, true);
}

// CPU time of a process so far, in clock ticks.
inline long CpuTicks(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// The share of a core `pid` used over `span`.
inline double CpuShare(pid_t pid, std::chrono::milliseconds span) {
  const long before = CpuTicks(pid);
  std::this_thread::sleep_for(span);
  const long after = CpuTicks(pid);
  return static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
         std::chrono::duration<double>(span).count();
}

inline bool ProcessGone(pid_t pid) {
  const char state = ProcessState(pid);
  return state == '\0' || state == 'Z';
}

inline bool AllRotatingAndComplete(const std::map<std::string, MonitorState>& answers) {
  return std::all_of(answers.begin(), answers.end(), [](const auto& entry) {
    return entry.second.stage == "rotating" && entry.second.complete;
  });
}

// `render`'s indices scaled to `size` nearest-neighbour, as the window's own
// scaler scales the 320 x 200 screen: each pixel takes the source pixel under
// its centre, and a centre right on the line between two the one after it
// (OpenGL takes the one before).
inline Image Upscaled(const Image& render, PixelSize size) {
  Image scaled{size, 1,
               std::vector<std::uint8_t>(static_cast<std::size_t>(size.width) *
                                         static_cast<std::size_t>(size.height))};
  const auto under = [](int target, int target_count, int source_count) {
    return static_cast<int>((2LL * target + 1) * source_count / (2LL * target_count));
  };
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      scaled.data[static_cast<std::size_t>(y) * size.width + x] =
          static_cast<std::uint8_t>(render.Index(under(x, size.width, render.size.width),
                                                 under(y, size.height, render.size.height)));
    }
  }
  return scaled;
}

inline bool SavePng(const Image& image, const fs::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.size.width);
  png.height = static_cast<png_uint_32>(image.size.height);
  png.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&png, path.c_str(), 0, image.data.data(), 0, nullptr) != 0;
}

}  // namespace zeltran::testing
